#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "browser/BrowserPanel.h"
#include "ui/AutoDjBar.h"
#include "ui/DeckPanel.h"
#include "ui/GearButton.h"
#include "ui/LearnOverlay.h"
#include "ui/MixerPanel.h"
#include "ui/SettingsPopup.h"
#include "ui/ZyLookAndFeel.h"

class SornProcessor;

/** The main window: two deck panels around the mixer, the browser below them,
    and a top bar with the logo, the Auto DJ bar, the "Link" toggle, the CPU
    meter and the settings gear.

    One 16 ms timer drives every periodic refresh of the children; slower work is
    spread over every 3rd, 6th and 30th tick. The editor holds no model state and
    may be destroyed and rebuilt while the processor lives. Message thread only. */
class SornEditor : public juce::AudioProcessorEditor,
                   public juce::DragAndDropContainer,
                   private juce::Timer
{
public:
    explicit SornEditor (SornProcessor& processor);
    ~SornEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    /** Shift+Left loads the browser's selection onto deck A and Shift+Right onto
        deck B, whatever else is held; every other key goes on to the parent. */
    bool keyPressed (const juce::KeyPress&) override;

    /** Carries out a user-interface action that the deck action dispatcher passes
        on: load (the browser's selection onto the deck), browseUp and browseDown
        (the browser's selection); other numbers do nothing. */
    void routeUiAction (int action, int deck);

    /** Turns MIDI learn mode on (the overlay over the whole window, its targets
        collected once, the keyboard focus on the editor so that Escape arrives) or
        off (any armed learn cancelled, the overlay deleted). Nothing happens when
        the mode is already as asked. */
    void setLearnMode (bool on);

    /** The click handler of the "Link" toggle: joins or leaves the tempo link,
        and tells the user when joining failed. */
    void linkToggled();

    /** The toggle's text, state, colour and tooltip from the link's status. */
    void updateLinkStatus();

    /** The click handler of the gear: opens the settings popup below it, or
        closes the one that is open. */
    void toggleSettingsPopup();

    /** The rectangles of the window's parts for a size: the deck panels, the
        mixer, the browser, the Auto DJ bar, the "Link" toggle, the gear and the
        CPU text. Pure. */
    struct Layout
    {
        juce::Rectangle<int> deckA, deckB, mixer, browser, autoDjBar, linkToggle, gear, cpuText;
    };
    static Layout computeLayout (int width, int height);

    static constexpr int minWidth = 1280, minHeight = 800, maxWidth = 2560, maxHeight = 1600;
    static constexpr int startWidth = 1500, startHeight = 900;
    static constexpr int topBarHeight = 42;
    static constexpr int timerIntervalMs = 16;

    int getTickCount() const noexcept { return tickCount; }
    float getCpuLoad() const noexcept { return cpuLoad; }

    /** The timer's work, public so that a benchmark can time one tick. */
    void timerCallback() override;

private:
    SornProcessor& processor;

public:
    // Children, in construction order (destroyed in reverse).
    ql::ZyLookAndFeel lookAndFeel;
    juce::TooltipWindow tooltipWindow { this, 700 };
    ql::DeckPanel deckA, deckB;
    ql::MixerPanel mixer;
    ql::BrowserPanel browser;
    ql::AutoDjBar autoDjBar;
    juce::ToggleButton linkToggle { "Link" };
    /** Null while learn mode is off. */
    std::unique_ptr<ql::LearnOverlay> learnOverlay;

private:
    void refreshLearnTargets();
    void layoutLearnOverlay();
    void closeLearnOverlay();
    void setWaveformsDimmed (bool dimmed);

    int32_t tickCount = 0;
    float cpuLoad = 0.0f;

public:
    ql::GearButton gearButton;
    /** Null while closed; a child covering the whole window while open. */
    std::unique_ptr<ql::SettingsPopup> settingsPopup;

private:
    // Posted steps: the popup asks for them from inside its own handlers.
    void closeSettingsPopup();
    void openLearnFromSettings();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SornEditor)
};
