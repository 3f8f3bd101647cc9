/*
 * Exercises the secret store against a keyring that the sandbox starts and stops. Both tests get
 * the sandbox by reference from the same accessor, so each sets the keyring state it needs first
 * and does not rely on what ran before.
 */
#include "platform/SecretStore.h"
#include "support/SecretServiceSandbox.h"

#include <gtest/gtest.h>

using ql::platform::SecretStore;
using ql::test::SecretServiceSandbox;

TEST (SecretStore, keepsReplacesAndRemovesEntriesInTheSecretService)
{
    auto& sandbox = SecretServiceSandbox::get();
    ASSERT_TRUE (sandbox.startKeyring());

    SecretStore store;
    EXPECT_EQ (store.read ("client_secret"), "");

    EXPECT_TRUE (store.write ("client_secret", "first"));
    EXPECT_TRUE (store.write ("access_token", "token"));
    // The literal is split after \xa9 because the "c" that follows is a hex digit and would
    // otherwise be read as part of the escape.
    EXPECT_TRUE (store.write ("client_secret", juce::String::fromUTF8 ("s\xc3\xa9" "cond")));
    EXPECT_EQ (store.read ("client_secret"), juce::String::fromUTF8 ("s\xc3\xa9" "cond"));
    EXPECT_EQ (SecretStore().read ("access_token"), "token") << "entries outlive the store object";

    EXPECT_TRUE (store.write ("access_token", {})) << "an empty value removes the entry";
    EXPECT_EQ (store.read ("access_token"), "");
    EXPECT_TRUE (store.remove ("client_secret"));
    EXPECT_TRUE (store.remove ("client_secret")) << "removing what is gone succeeds";
    EXPECT_EQ (store.read ("client_secret"), "");

    ASSERT_TRUE (store.write ("client_secret", "kept"));
    // Cancelling affects this object alone: it then refuses writes and reads nothing, while a new
    // store still finds "kept", so the entry itself was not touched.
    store.cancel();
    EXPECT_FALSE (store.write ("client_secret", "after cancel"));
    EXPECT_EQ (store.read ("client_secret"), "");
    EXPECT_EQ (SecretStore().read ("client_secret"), "kept");

    sandbox.stopKeyring();
}

TEST (SecretStore, withoutAServiceWritesFailAndReadsAreEmpty)
{
    auto& sandbox = SecretServiceSandbox::get();
    ASSERT_TRUE (sandbox.isBusRunning());
    // The bus has to be up and just the keyring gone, so the calls below meet a missing service
    // and not a missing bus.
    sandbox.stopKeyring();

    SecretStore store;
    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_FALSE (store.write ("client_secret", "nowhere to go"));
    EXPECT_EQ (store.read ("client_secret"), "");
    EXPECT_FALSE (store.remove ("client_secret"));
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 5000u) << "an absent service answers at once";
}
