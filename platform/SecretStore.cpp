#include "platform/SecretStore.h"

#include <libsecret/secret.h>

#include <atomic>

namespace ql::platform
{
    namespace
    {
        const SecretSchema& getSchema()
        {
            // The schema's name keeps our entries apart from every other program's;
            // without SECRET_SCHEMA_DONT_MATCH_NAME a lookup only finds our own.
            static const SecretSchema schema {
                "com.orbell.Sorn.Secret",
                SECRET_SCHEMA_NONE,
                { { "name", SECRET_SCHEMA_ATTRIBUTE_STRING },
                  { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING } },
                0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr
            };

            return schema;
        }

        /** GDBus makes its session-bus connection kill the whole process with SIGTERM
            when the bus goes away. A DJ program must not stop playing because the
            desktop's bus restarted, so that is switched off before libsecret takes
            the shared connection. */
        void keepProcessAliveWhenTheBusCloses()
        {
            static std::atomic<bool> done { false };

            if (done)
                return;

            if (auto* bus = g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, nullptr))
            {
                g_dbus_connection_set_exit_on_close (bus, FALSE);
                g_object_unref (bus);
                done = true;
            }
        }

        void clearError (GError*& error)
        {
            if (error != nullptr)
                g_error_free (error);

            error = nullptr;
        }
    }

    struct SecretStore::Impl
    {
        GCancellable* cancellable = g_cancellable_new();

        ~Impl() { g_object_unref (cancellable); }
    };

    SecretStore::SecretStore() : impl (std::make_unique<Impl>()) {}
    SecretStore::~SecretStore() = default;

    void SecretStore::cancel()
    {
        g_cancellable_cancel (impl->cancellable);
    }

    bool SecretStore::write (const juce::String& name, const juce::String& value)
    {
        if (value.isEmpty())
            return remove (name);

        if (g_cancellable_is_cancelled (impl->cancellable))
            return false;

        keepProcessAliveWhenTheBusCloses();

        GError* error = nullptr;
        const auto label = "Sorn " + name;
        const auto stored = secret_password_store_sync (&getSchema(), SECRET_COLLECTION_DEFAULT,
                                                        label.toRawUTF8(), value.toRawUTF8(),
                                                        impl->cancellable, &error,
                                                        "name", name.toRawUTF8(), nullptr);
        clearError (error);
        return stored != FALSE;
    }

    juce::String SecretStore::read (const juce::String& name)
    {
        if (g_cancellable_is_cancelled (impl->cancellable))
            return {};

        keepProcessAliveWhenTheBusCloses();

        GError* error = nullptr;
        gchar* found = secret_password_lookup_sync (&getSchema(), impl->cancellable, &error,
                                                    "name", name.toRawUTF8(), nullptr);
        clearError (error);

        if (found == nullptr)
            return {};

        const auto value = juce::String::fromUTF8 (found);
        secret_password_free (found); // wipes the copy before freeing it
        return value;
    }

    bool SecretStore::remove (const juce::String& name)
    {
        if (g_cancellable_is_cancelled (impl->cancellable))
            return false;

        keepProcessAliveWhenTheBusCloses();

        GError* error = nullptr;
        secret_password_clear_sync (&getSchema(), impl->cancellable, &error,
                                    "name", name.toRawUTF8(), nullptr);

        // clear returns FALSE both for "nothing matched" and for a failure; only the
        // error tells them apart, and an entry that never existed is gone all the same.
        const auto ok = (error == nullptr);
        clearError (error);
        return ok;
    }
}
