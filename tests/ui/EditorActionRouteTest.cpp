/*
 * Sends the Auto DJ action to the processor twice and checks that the open editor turns it into a
 * start and then a stop. The playlist comes from the editor's bar, and the bar's button has to
 * follow the running state.
 */
#include <gtest/gtest.h>

#include "engine/SornProcessor.h"
#include "midi/MidiAction.h"
#include "support/AudioFiles.h"
#include "ui/SornEditor.h"

#include "browser/BrowserTestSupport.h"

namespace
{
    // A mapped Auto DJ control reaches the window's own route: it starts the
    // Auto DJ on the playlist the bar shows, and stops it again, as the button does.
    TEST (EditorActionRoute, theMappedAutoDjActionTogglesTheAutoDjThroughTheBar)
    {
        ql::test::ScopedConfigHome configHome;
        SornProcessor processor;
        const auto folder = juce::File::createTempFile ("editor-route");
        ASSERT_TRUE (folder.createDirectory());
        const auto opener = folder.getChildFile ("Opener.wav");
        juce::AudioBuffer<float> tone (2, 44100);
        tone.clear();
        ASSERT_TRUE (ql::test::writeAudioFile (opener, tone, 44100.0));

        processor.collection.createPlaylist ("Warm up");
        // The second playlist, so that starting on the first one by default would not pass.
        const auto main = processor.collection.createPlaylist ("Main set");
        processor.collection.addToPlaylist (main, { opener.getFullPathName() });

        {
            SornEditor editor (processor);
            editor.autoDjBar.refresh();
            // JUCE keeps id 0 for "nothing selected", so ids are the playlist index plus one.
            editor.autoDjBar.playlistCombo.setSelectedId (main + 1, juce::dontSendNotification);

            processor.handleDeckAction (ql::MidiAction::autoDj, 0, true);
            EXPECT_TRUE (processor.autoDj.isRunning());
            EXPECT_EQ (processor.autoDj.playlistIndex, main);
            EXPECT_TRUE (editor.autoDjBar.autoDjButton.getToggleState());

            processor.handleDeckAction (ql::MidiAction::autoDj, 0, true);
            EXPECT_FALSE (processor.autoDj.isRunning());
            EXPECT_FALSE (editor.autoDjBar.autoDjButton.getToggleState());
        }

        // Runs after the editor is gone, and stops the Auto DJ before its track's folder is
        // deleted.
        processor.autoDj.stop();
        folder.deleteRecursively();
    }
}
