#pragma once

#include "beatport/Client.h"
#include "support/LoopbackHttpServer.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <map>
#include <memory>
#include <optional>

namespace ql::test
{
    /** A secret that must never show up in a file, a log line or an error text. */
    inline constexpr const char* canarySecret = "CANARY-s3cr3t-7f1e9a";

    /** Records everything written through juce::Logger. */
    class RecordingLogger : public juce::Logger
    {
    public:
        void logMessage (const juce::String& message) override { lines.add (message); }
        juce::StringArray lines;
    };

    /** Gives each test its own home and settings folder, and its own log, and at the
        end searches every file the test left there, and the log, for the canary. */
    class StoreTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            root = juce::File::createTempFile ("sorn-store-test");
            ASSERT_TRUE (root.createDirectory());

            // JUCE finds the config folder from HOME (~/.config), not XDG_CONFIG_HOME.
            for (const auto* name : { "HOME", "XDG_CONFIG_HOME" })
                if (const char* old = std::getenv (name))
                    savedEnvironment[name] = std::string (old);

            ::setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);
            ::setenv ("XDG_CONFIG_HOME", root.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
            ASSERT_EQ (beatport::Client::getSettingsFolder(), settingsFolder());
            juce::Logger::setCurrentLogger (&logger);
        }

        void TearDown() override
        {
            juce::Logger::setCurrentLogger (nullptr);

            for (const auto& line : logger.lines)
                EXPECT_FALSE (line.contains (canarySecret)) << line;

            expectNoCanaryUnder (root);

            for (const auto* name : { "HOME", "XDG_CONFIG_HOME" })
            {
                const auto saved = savedEnvironment.find (name);

                if (saved != savedEnvironment.end())
                    ::setenv (name, saved->second.c_str(), 1);
                else
                    ::unsetenv (name);
            }

            root.deleteRecursively();
        }

        static void expectNoCanaryUnder (const juce::File& folder)
        {
            for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
            {
                juce::MemoryBlock data;
                entry.getFile().loadFileAsData (data);
                EXPECT_FALSE (data.toString().contains (canarySecret)) << entry.getFile().getFullPathName();
            }
        }

        /** Pumps the message loop until the predicate holds or the time is up. */
        template <typename Predicate>
        static bool pumpUntil (Predicate done, int timeoutMs = 10000)
        {
            return ql::test::pumpUntil (done, timeoutMs);
        }

        static beatport::Client::Limits shortLimits()
        {
            beatport::Client::Limits limits;
            limits.requestTimeoutMs = 1500;
            limits.previewTimeoutMs = 1500;
            limits.maxReplyBytes = 64 * 1024;
            limits.maxPreviewBytes = 1024 * 1024;
            return limits;
        }

        juce::File settingsFolder() const { return root.getChildFile (".config").getChildFile ("Orbell").getChildFile ("Sorn"); }

        juce::File root;
        std::map<std::string, std::string> savedEnvironment;
        RecordingLogger logger;
    };
}
