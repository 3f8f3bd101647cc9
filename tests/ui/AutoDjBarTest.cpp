/*
 * Drives the Auto DJ bar as a user would and checks what it writes into the processor's autoDj and
 * what it shows in return. BarRig holds the processor and a bar built on it; its helpers change
 * the playlists and refresh the bar, or click a button and let the message loop deliver the click.
 * Playlists are counted from 0 in the collection and in autoDj, but from 1 as item ids in the
 * playlist combo. The last test needs no processor: it paints the status text into an image and
 * looks for bright pixels.
 */
#include <gtest/gtest.h>

#include "autodj/AutoDj.h"
#include "engine/SornProcessor.h"
#include "support/AudioFiles.h"
#include "support/MessageLoop.h"
#include "browser/BrowserTestSupport.h"
#include "ui/AutoDjBar.h"

namespace
{
    using ql::AutoDj;
    using ql::AutoDjBar;

    struct BarRig
    {
        BarRig()
        {
            // The layout test counts on this size; its expected bounds add up to 1000 by 30.
            bar.setSize (1000, 30);
            bar.refresh();
        }

        // Returns the new playlist's index in the collection. The refresh comes last, so the bar
        // already shows the playlist and its entries when this returns.
        int addPlaylist (const juce::String& name, const juce::StringArray& entries)
        {
            const auto index = processor.collection.createPlaylist (name);
            processor.collection.addToPlaylist (index, entries);
            bar.refresh();
            return index;
        }

        void click (juce::Button& button)
        {
            // triggerClick only posts the click as a message. Without running the loop for a
            // moment, the handler would not have run when the test goes on to its checks.
            button.triggerClick();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        }

        // Members are built in this order and destroyed in reverse: the config home is in place
        // before the processor exists and outlives it, and the bar goes before the processor it
        // refers to.
        ql::test::ScopedConfigHome home;
        SornProcessor processor;
        AutoDjBar bar { processor };
    };

    TEST (AutoDjBar, laysOutItsControlsLeftToRight)
    {
        BarRig rig;
        auto& bar = rig.bar;
        // Widths are fixed and run from the left, the combos inset by 2 pixels above and below
        // with 5 pixels between neighbours: 90 + 130 + 5 = 225, where the length combo starts. The
        // status takes the rest: 1000 - 586 = 414.
        EXPECT_EQ (bar.autoDjButton.getBounds(), juce::Rectangle<int> (0, 0, 84, 30));
        EXPECT_EQ (bar.playlistCombo.getBounds(), juce::Rectangle<int> (90, 2, 130, 26));
        EXPECT_EQ (bar.lengthCombo.getBounds(), juce::Rectangle<int> (225, 2, 84, 26));
        EXPECT_EQ (bar.orderCombo.getBounds(), juce::Rectangle<int> (314, 2, 92, 26));
        EXPECT_EQ (bar.transitionCombo.getBounds(), juce::Rectangle<int> (411, 2, 104, 26));
        EXPECT_EQ (bar.skipButton.getBounds(), juce::Rectangle<int> (520, 0, 56, 30));
        EXPECT_EQ (bar.status.getBounds(), juce::Rectangle<int> (586, 0, 414, 30));

        // Narrower than the controls: each takes what is left.
        bar.setSize (200, 30);
        // The playlist combo starts at 90, so 200 - 90 = 110 remain for it, and the controls after
        // it get nothing.
        EXPECT_EQ (bar.playlistCombo.getWidth(), 110);
        EXPECT_EQ (bar.skipButton.getWidth(), 0);
    }

    TEST (AutoDjBar, startsWithTheAutoDjsSettingsAndWritesChangesBack)
    {
        BarRig rig;
        auto& bar = rig.bar;
        auto& dj = rig.processor.autoDj;
        EXPECT_EQ (bar.lengthCombo.getText(), "16 BARS");
        EXPECT_EQ (bar.orderCombo.getText(), "IN ORDER");
        EXPECT_EQ (bar.transitionCombo.getText(), "AUTO MIX");
        EXPECT_EQ (bar.transitionCombo.getItemText (0), "AUTO MIX");
        EXPECT_EQ (bar.orderCombo.getNumItems(), 5);

        // The length combo uses the number of bars itself as item id. Synchronous notification
        // runs the change handler before the call returns, so autoDj can be read straight away.
        bar.lengthCombo.setSelectedId (32, juce::sendNotificationSync);
        bar.orderCombo.setSelectedId (4, juce::sendNotificationSync);
        bar.transitionCombo.setSelectedId (3, juce::sendNotificationSync);
        EXPECT_EQ (dj.bars, 32);
        EXPECT_EQ (dj.order, ql::autoDjJourney);
        EXPECT_EQ (dj.transition, ql::transitionEchoOut);
    }

    TEST (AutoDjBar, explainsWhyAutoDjCannotStart)
    {
        BarRig rig;
        auto& bar = rig.bar;
        EXPECT_EQ (bar.playlistCombo.getText(), "");
        EXPECT_EQ (bar.playlistCombo.getNumItems(), 0);

        // With no playlist at all the message differs from the one for an empty playlist, which is
        // tried next.
        rig.click (bar.autoDjButton);
        EXPECT_EQ (bar.status.getText(), "Make a playlist first");
        EXPECT_FALSE (rig.processor.autoDj.isRunning());

        rig.addPlaylist ("Empty", {});
        // The first playlist added becomes the selected one without a choice by the user.
        EXPECT_EQ (bar.playlistCombo.getText(), "Empty");
        rig.click (bar.autoDjButton);
        EXPECT_EQ (bar.status.getText(), "The playlist is empty");
        // A refused start must not leave the button lit, although it was clicked.
        EXPECT_FALSE (bar.autoDjButton.getToggleState());
    }

    TEST (AutoDjBar, togglesAutoDjAndShowsItsStatus)
    {
        BarRig rig;
        auto& bar = rig.bar;
        auto& dj = rig.processor.autoDj;
        // createTempFile only picks an unused path and creates nothing, so the path can be made a
        // folder.
        const auto folder = juce::File::createTempFile ("autodj-bar");
        folder.createDirectory();
        // Not written to disk. It fills the first playlist, so a start on the wrong playlist would
        // not show "Loading Opener" below.
        const auto missing = folder.getChildFile ("Gone.wav");

        rig.addPlaylist ("Warm up", { missing.getFullPathName() });
        rig.addPlaylist ("Main set", { folder.getChildFile ("Opener.wav").getFullPathName() });
        juce::AudioBuffer<float> tone (2, 44100);
        tone.clear();
        ASSERT_TRUE (ql::test::writeAudioFile (folder.getChildFile ("Opener.wav"), tone, 44100.0));
        // Id 2 is playlist index 1. No notification is sent here, so autoDj having index 1 and 8
        // bars after the click shows that starting reads the combos itself.
        bar.playlistCombo.setSelectedId (2, juce::dontSendNotification);
        bar.lengthCombo.setSelectedId (8, juce::dontSendNotification);

        rig.click (bar.autoDjButton);
        EXPECT_TRUE (dj.isRunning());
        EXPECT_EQ (dj.playlistIndex, 1);
        EXPECT_EQ (dj.bars, 8);
        EXPECT_TRUE (bar.autoDjButton.getToggleState());
        EXPECT_FALSE (bar.playlistCombo.isEnabled());
        EXPECT_FALSE (bar.skipButton.isEnabled());
        EXPECT_EQ (bar.status.getText(), "Loading Opener");

        // Renaming and adding playlists keeps the running one selected.
        rig.processor.collection.renamePlaylist (0, "Warm-up");
        rig.addPlaylist ("Encore", {});
        EXPECT_EQ (bar.playlistCombo.getText(), "Main set");
        EXPECT_EQ (bar.playlistCombo.getItemText (0), "Warm-up");
        EXPECT_EQ (bar.playlistCombo.getNumItems(), 3);

        rig.click (bar.autoDjButton);
        EXPECT_FALSE (dj.isRunning());
        EXPECT_FALSE (bar.autoDjButton.getToggleState());
        EXPECT_TRUE (bar.playlistCombo.isEnabled());
        EXPECT_EQ (bar.status.getText(), "");

        // The mapped action does the same as the button.
        rig.processor.uiActionCallback = [&bar] (int action, int) { if (action == ql::MidiAction::autoDj) bar.toggleAutoDj(); };
        rig.processor.handleDeckAction (ql::MidiAction::autoDj, 0, true);
        EXPECT_TRUE (dj.isRunning());
        // The lambda refers to the bar, which is destroyed before the processor, so it is removed
        // while both still exist.
        rig.processor.uiActionCallback = nullptr;

        rig.processor.autoDj.stop();
        folder.deleteRecursively();
    }

    TEST (AutoDjBar, statusShowsTwoLinesStackedAndJoinsThemInItsTooltip)
    {
        AutoDjBar::StatusText status;
        status.setBounds (0, 0, 300, 30);
        status.setText ("Next: Second Song\nBASS SWAP  in 0:32");
        EXPECT_EQ (status.getTooltip(), "Next: Second Song  /  BASS SWAP  in 0:32");

        const auto image = status.createComponentSnapshot (status.getLocalBounds(), true, 1.0f);
        // Counts bright pixels in rows from up to, but not including, to, so (0, 15) and (15, 30)
        // split the 30 rows without overlap.
        const auto litRows = [&image] (int from, int to)
        {
            int lit = 0;
            for (int y = from; y < to; ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                    lit += image.getPixelAt (x, y).getBrightness() > 0.5f ? 1 : 0;
            return lit;
        };

        // Both halves must hold text; two lines drawn over each other in the middle or cut off
        // would leave too little in one of them.
        EXPECT_GT (litRows (0, 15), 20);
        EXPECT_GT (litRows (15, 30), 20);

        // A single line sits in the middle.
        status.setText ("Last track");
        const auto single = status.createComponentSnapshot (status.getLocalBounds(), true, 1.0f);
        int top = 30, bottom = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < single.getWidth(); ++x)
                if (single.getPixelAt (x, y).getBrightness() > 0.5f)
                {
                    top = std::min (top, y);
                    bottom = std::max (bottom, y);
                }
        EXPECT_NEAR ((top + bottom) * 0.5, 15.0, 3.0);
        EXPECT_EQ (status.getTooltip(), "Last track");

        juce::File (SORN_TEST_ARTEFACTS_DIR).getChildFile ("autodj").createDirectory();
        juce::PNGImageFormat png;
        juce::FileOutputStream out (juce::File (SORN_TEST_ARTEFACTS_DIR).getChildFile ("autodj").getChildFile ("status-two-lines.png"));
        // FileOutputStream appends to a file that is already there, so it is rewound and cut to
        // nothing before the image is written.
        out.setPosition (0);
        out.truncate();
        png.writeImageToStream (image, out);
    }
}
