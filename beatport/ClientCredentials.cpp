#include "beatport/Client.h"

#include "beatport/ClientCore.h"
#include "platform/Folders.h"

namespace ql::beatport
{
    namespace
    {
        constexpr const char* secretEntry = "client_secret";
        constexpr const char* tokenEntry = "access_token";

        bool writeFileAtomically (const juce::File& file, const juce::String& text)
        {
            // replaceWithText writes a temporary sibling and renames it over the
            // file, so a failed write never leaves half a file behind.
            return file.replaceWithText (text, false, false, "\r\n");
        }
    }

    juce::File Client::getCredentialsFile()
    {
        return getSettingsFolder().getChildFile ("beatport.json");
    }

    Client::Credentials Client::parseCredentials (const juce::String& json)
    {
        const auto parsed = parseBoundedJson (json);

        Credentials credentials;

        if (! isJsonObject (parsed))
            return credentials;

        credentials.clientId = getScalarText (getProperty (parsed, "client_id"));
        credentials.clientSecret = getScalarText (getProperty (parsed, secretEntry));
        credentials.accessToken = getScalarText (getProperty (parsed, tokenEntry));
        return credentials;
    }

    juce::String Client::credentialsToJson (const Credentials& credentials)
    {
        // The secret and the token never go into the file: they live in the keyring.
        auto object = std::make_unique<juce::DynamicObject>();
        object->setProperty ("client_id", credentials.clientId);
        return juce::JSON::toString (juce::var (object.release()), true);
    }

    Client::Credentials loadCredentialsWith (platform::SecretStore& secrets)
    {
        const auto file = Client::getCredentialsFile();
        const auto fromFile = Client::parseCredentials (file.existsAsFile() ? file.loadFileAsString() : juce::String());

        auto credentials = fromFile;
        credentials.clientSecret = secrets.read (secretEntry);
        credentials.accessToken = secrets.read (tokenEntry);

        if (fromFile.clientSecret.isEmpty() && fromFile.accessToken.isEmpty())
            return credentials;

        // An older file still holds secrets in the clear: move them into the keyring.
        // The file loses them only once the keyring has every one of them; were it
        // rewritten after a failed write, the only copy of the secret would be gone.
        bool stored = true;

        if (fromFile.clientSecret.isNotEmpty())
        {
            credentials.clientSecret = fromFile.clientSecret;
            stored = secrets.write (secretEntry, fromFile.clientSecret) && stored;
        }

        if (fromFile.accessToken.isNotEmpty())
        {
            credentials.accessToken = fromFile.accessToken;
            stored = secrets.write (tokenEntry, fromFile.accessToken) && stored;
        }

        if (stored)
            writeFileAtomically (file, Client::credentialsToJson (credentials));

        return credentials;
    }

    bool saveCredentialsWith (const Client::Credentials& credentials, platform::SecretStore& secrets)
    {
        const auto file = Client::getCredentialsFile();

        if (credentials.clientId.isEmpty() && credentials.accessToken.isEmpty())
        {
            file.deleteFile();
            const auto secretGone = secrets.remove (secretEntry);
            const auto tokenGone = secrets.remove (tokenEntry);

            // A removal that left a secret behind in the keyring is no removal.
            return ! file.exists() && secretGone && tokenGone;
        }

        if (! platform::ensureFolderExists (file.getParentDirectory()))
            return false;

        const auto fileWritten = writeFileAtomically (file, Client::credentialsToJson (credentials));
        const auto secretWritten = secrets.write (secretEntry, credentials.clientSecret);
        const auto tokenWritten = secrets.write (tokenEntry, credentials.accessToken);
        return fileWritten && secretWritten && tokenWritten;
    }
}
