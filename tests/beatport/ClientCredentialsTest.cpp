/*
 * Checks where the client's credentials end up: the id in a JSON file, the secret and the access
 * token in the system keyring. The fixture runs against a private keyring or stops it to act out a
 * system without one, and afterwards searches the keyring's folder for a recognisable canary
 * secret. A test calls useKeyring first, then saves, loads or plants a file and compares the
 * record, the raw file text and the stored secrets. The JSON format is tested separately without a
 * keyring.
 */
#include "platform/SecretStore.h"
#include "support/SecretServiceSandbox.h"
#include "support/StoreTestFixture.h"

using ql::beatport::Client;
using ql::test::canarySecret;
using ql::test::SecretServiceSandbox;

namespace
{
    /** Credentials against the private keyring, or with no Secret Service at all. */
    class ClientCredentialsTest : public ql::test::StoreTest
    {
    protected:
        // Returns void because the ASSERT macros leave the function with a plain return.
        void useKeyring (bool running)
        {
            auto& sandbox = SecretServiceSandbox::get();
            // The bus must be up in both cases: having no Secret Service means a bus on which no
            // keyring runs, not a missing bus.
            ASSERT_TRUE (sandbox.isBusRunning());

            if (running)
                ASSERT_TRUE (sandbox.startKeyring());
            else
                sandbox.stopKeyring();

            // An empty file marks that there is no keyring folder to search in TearDown.
            keyringFolder = running ? sandbox.getKeyringFolder() : juce::File();
        }

        void TearDown() override
        {
            // The canary must not be readable even in the keyring's own files. The search comes
            // before the keyring and the base fixture are shut down.
            if (keyringFolder != juce::File())
                expectNoCanaryUnder (keyringFolder);

            // Stopped after each test, so that the next one gets only the keyring state it asks
            // for.
            SecretServiceSandbox::get().stopKeyring();
            StoreTest::TearDown();
        }

        // The raw text, not the parsed record, so that a test sees exactly what was written to
        // disk.
        juce::String fileText() const { return Client::getCredentialsFile().loadFileAsString(); }

        juce::File keyringFolder;
    };
}

TEST (ClientCredentialsJson, readsTrimmedScalarsAndWritesTheIdAlone)
{
    struct Case { const char* json; Client::Credentials expected; };
    const Case cases[] {
        { R"({"client_id":"  id  ","client_secret":"s","access_token":""})", { "id", "s", "" } },
        { R"({"client_id":12})", { "12", "", "" } },
        { R"({"client_id":{"a":1},"client_secret":["x"],"access_token":"t"})", { "", "", "t" } },
        { R"(["client_id"])", {} },
        { "not json", {} },
        { "", {} },
    };

    // A number is taken as its text, while an object or array counts as empty without spoiling the
    // fields beside it. Input that is not a JSON object gives an empty record.
    for (const auto& c : cases)
        EXPECT_EQ (Client::parseCredentials (c.json), c.expected) << c.json;

    // The canary stands in for both the secret and the token, so one search covers both. The
    // quotes in the id must be escaped for it to survive the round trip.
    const auto json = Client::credentialsToJson ({ "my \"id\"", canarySecret, canarySecret });
    EXPECT_FALSE (json.contains (canarySecret));
    EXPECT_FALSE (json.containsAnyOf ("\r\n"));
    EXPECT_EQ (Client::parseCredentials (json), (Client::Credentials { "my \"id\"", "", "" }));
}

TEST_F (ClientCredentialsTest, savedCredentialsComeBackWithTheSecretOnlyInTheKeyring)
{
    useKeyring (true);

    ASSERT_TRUE (Client::saveCredentials ({ "my-id", canarySecret, {} }));
    EXPECT_EQ (Client::getCredentialsFile(), settingsFolder().getChildFile ("beatport.json"));
    // Compared as a whole, so an additional field, even an empty one, would fail.
    EXPECT_EQ (fileText(), R"({"client_id": "my-id"})");
    EXPECT_EQ (Client::loadCredentials(), (Client::Credentials { "my-id", canarySecret, "" }));

    // A token alone is a usable record and is kept.
    ASSERT_TRUE (Client::saveCredentials ({ {}, {}, canarySecret }));
    EXPECT_EQ (Client::loadCredentials(), (Client::Credentials { "", "", canarySecret }));

    // No id and no token: everything goes, whatever the secret says.
    ASSERT_TRUE (Client::saveCredentials ({ {}, canarySecret, {} }));
    // The file has to be removed, not left behind with an empty id.
    EXPECT_FALSE (Client::getCredentialsFile().exists());
    EXPECT_EQ (ql::platform::SecretStore().read ("client_secret"), "");
    // The save before this one put a token into the keyring, so this shows that it was deleted and
    // not just left out of the record.
    EXPECT_EQ (ql::platform::SecretStore().read ("access_token"), "");
    EXPECT_EQ (Client::loadCredentials(), Client::Credentials {});
}

TEST_F (ClientCredentialsTest, olderFileWithTheSecretIsTakenOverByTheKeyring)
{
    useKeyring (true);

    // Nothing has been saved yet in this test, so it creates the folder for the planted file
    // itself.
    ASSERT_TRUE (settingsFolder().createDirectory());
    ASSERT_TRUE (Client::getCredentialsFile().replaceWithText (
        juce::String (R"({"client_id":"  old-id ","client_secret":")") + canarySecret + R"(","access_token":""})"));

    // Loading alone does the move: it trims the id, stores the secret in the keyring and rewrites
    // the file without it, as the next two checks show.
    EXPECT_EQ (Client::loadCredentials(), (Client::Credentials { "old-id", canarySecret, "" }));
    EXPECT_EQ (fileText(), R"({"client_id": "old-id"})");
    EXPECT_EQ (ql::platform::SecretStore().read ("client_secret"), canarySecret);

    // Loading again finds the same record without the file's help.
    EXPECT_EQ (Client::loadCredentials(), (Client::Credentials { "old-id", canarySecret, "" }));
}

TEST_F (ClientCredentialsTest, withoutASecretServiceSavingFailsAndAnOlderFileKeepsItsSecret)
{
    useKeyring (false);

    // The save is only half done: false reports the lost secret although the id has reached the
    // file.
    EXPECT_FALSE (Client::saveCredentials ({ "my-id", "other-secret", {} }));
    EXPECT_EQ (fileText(), R"({"client_id": "my-id"})") << "the id is kept, the secret goes nowhere";
    EXPECT_EQ (Client::loadCredentials(), (Client::Credentials { "my-id", "", "" }));

    // Saving an empty record means deleting the stored secrets, and that cannot be done without
    // the keyring.
    EXPECT_FALSE (Client::saveCredentials ({})) << "the keyring may still hold an old secret";

    // Taking over an older file must not lose its secret when the keyring is absent.
    const auto old = juce::String (R"({"client_id":"id","client_secret":")") + canarySecret + "\"}";
    ASSERT_TRUE (settingsFolder().createDirectory());
    ASSERT_TRUE (Client::getCredentialsFile().replaceWithText (old));

    EXPECT_EQ (Client::loadCredentials(), (Client::Credentials { "id", canarySecret, "" }));
    // The file must be unchanged to the character, spacing included, since it is still the only
    // place that holds the secret.
    EXPECT_EQ (fileText(), old);

    // The test put the canary there itself; nothing else may hold it.
    ASSERT_TRUE (Client::getCredentialsFile().deleteFile());
}

TEST_F (ClientCredentialsTest, backgroundCallsDeliverOnTheMessageThread)
{
    useKeyring (true);
    Client client ("https://127.0.0.1:1", shortLimits());

    // Empty until the callback has run, which tells a save that failed from one that has not
    // reported yet.
    std::optional<bool> saved;
    client.saveCredentialsInBackground ({ "bg-id", canarySecret, {} }, [&] (bool ok)
    {
        EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
        saved = ok;
    });
    // Pumps the message loop instead of blocking, since the callback arrives on this very thread.
    // It writes to locals by reference, so the test must not go on before it has run.
    ASSERT_TRUE (pumpUntil ([&] { return saved.has_value(); }));
    EXPECT_TRUE (*saved);

    std::optional<Client::Credentials> loaded;
    client.loadCredentialsInBackground ([&] (Client::Credentials c) { loaded = c; });
    ASSERT_TRUE (pumpUntil ([&] { return loaded.has_value(); }));
    EXPECT_EQ (*loaded, (Client::Credentials { "bg-id", canarySecret, "" }));

    // The loaded record is passed to the client explicitly before the client is asked for it.
    client.setCredentials (*loaded);
    EXPECT_TRUE (client.hasCredentials());
    EXPECT_EQ (client.getCredentials(), *loaded);
}
