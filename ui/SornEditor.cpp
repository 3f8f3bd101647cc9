/*
 * Builds the plugin window and passes control between the processor and its panels. Child widgets
 * reach the processor through small callbacks set in the constructor, while actions coming from
 * the processor enter through routeUiAction(). One timer polls state for display, and
 * computeLayout() is the single source of geometry for resized(), paint() and the CPU repaint. The
 * settings popup and the learn overlay exist only while open, so code that touches them tests for
 * null first. Their own close requests are posted to the message loop, never carried out inside
 * their handlers.
 */
#include "ui/SornEditor.h"

#include "engine/SornProcessor.h"
#include "midi/MidiAction.h"
#include "ui/LinkStatus.h"
#include "ui/SettingsPanel.h"
#include "ui/Theme.h"
#include "ui/WidgetHelpers.h"

namespace
{
    const juce::Colour cpuWarningColour { 0xffff3030 };

    /** What the CPU meter shows of a load: its whole percent and whether it warns. */
    std::pair<int, bool> getCpuShown (float load) { return { juce::roundToInt (load * 100.0f), load > 0.8f }; }
}

// The processor's editor is this window; it is defined here so that the engine
// needs no user-interface header.
juce::AudioProcessorEditor* SornProcessor::createEditor()
{
    return new SornEditor (*this);
}

//==============================================================================
SornEditor::SornEditor (SornProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p),
      deckA (p, 0),
      deckB (p, 1),
      mixer (p),
      browser (p),
      autoDjBar (p)
{
    setLookAndFeel (&lookAndFeel);

    // The children were built before they had a parent, so their value boxes
    // and labels are in JUCE's default look until they are told of this one.
    for (auto* child : std::initializer_list<juce::Component*> { &deckA, &mixer, &deckB, &browser, &autoDjBar })
        ql::addAndShowInParentLook (*this, *child);

    // These lambdas outlive the constructor. They refer to the processor itself, not to the
    // parameter, so they stay valid for as long as the processor lives.
    mixer.gainReductionSource = [&p] { return p.limiter.gainReductionDb.load(); };
    browser.onLoadTrack = [&p] (int deck, const juce::File& file) { p.loadTrackIntoDeck (deck, file); };

    linkToggle.setClickingTogglesState (true);
    linkToggle.setWantsKeyboardFocus (false);
    linkToggle.onClick = [this] { linkToggled(); };
    ql::addAndShowInParentLook (*this, linkToggle);
    // The processor can already be linked when an editor is rebuilt, so the toggle is set here and
    // doesn't wait for a timer tick.
    updateLinkStatus();

    processor.uiActionCallback = [this] (int action, int deck) { routeUiAction (action, deck); };

    gearButton.onClick = [this] { toggleSettingsPopup(); };
    ql::addAndShowInParentLook (*this, gearButton);

    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    // setSize() calls resized() at once, so it comes after the children have been added and the
    // limits set. The popup and the overlay are still null during that call.
    setSize (startWidth, startHeight);

    setWantsKeyboardFocus (true);
    startTimer (timerIntervalMs);
}

SornEditor::~SornEditor()
{
    // Everything that could call into this object is unhooked before the members go. The processor
    // lives on, so a callback left in place would hold a dangling `this`, and an armed learn would
    // stay armed with no window to show it.
    stopTimer();
    processor.uiActionCallback = nullptr;
    processor.midiMapper.cancelLearn();
    learnOverlay.reset();
    // The look is a member and is destroyed before the Component base class, so the base must let
    // go of its pointer to it first.
    setLookAndFeel (nullptr);
}

//==============================================================================
SornEditor::Layout SornEditor::computeLayout (int w, int h)
{
    // Worked example for 1500 x 900: the gear starts at x 1458, the Link toggle spans 1278 to
    // 1374, and the Auto DJ bar spans 250 to 1262, which leaves 16 pixels before the toggle.
    Layout l;
    l.gear = { w - 42, 8, 26, 26 };
    const auto gx = l.gear.getX();
    l.linkToggle = { gx - 180, 8, 96, 26 };
    l.autoDjBar = { 250, 7, juce::jmax (gx - 180 - 250 - 16, 400), 28 };

    const auto contentWidth = w > 16 ? w - 16 : 0;
    const auto h0 = juce::jmax (h, 0);
    const auto top = juce::jmin (h0, (int) topBarHeight);
    // Each height is taken out of what remains, so neither `rest` nor the browser's height drops
    // below 0 in a very low window. At height 900 this leaves 900 - 42 - 8 = 850.
    auto rest = h0 - top;
    rest -= juce::jmin (rest, 8);

    // The decks grow slowly with the window and the browser takes the remainder. With 850 left, t
    // is 119 and the decks are 453 high; at the minimum height t is held at 110, giving 444, and
    // at the maximum it is held at 180, giving 514.
    const auto t = juce::jlimit (110, 180, (int) (rest * 0.14));
    const auto deckHeight = juce::jmin (juce::jmax (t + 334, 436), rest);

    // The 326 kept back is the 310 pixel mixer plus a gap of 8 on either side. At width 1500 each
    // deck is (1484 - 326) / 2 = 579 wide, deck A ends at 587, the mixer spans 595 to 905 and deck
    // B starts at 913.
    const auto half = (contentWidth - 326) / 2;
    const auto a = juce::jmin (contentWidth, half);
    const auto b = juce::jmin (contentWidth - a, half);

    l.deckA = { 8, top, a, deckHeight };
    l.deckB = { contentWidth - b + 8, top, b, deckHeight };
    l.mixer = { a + 16, top, juce::jmax (contentWidth - a - b - 16, 0), juce::jmax (deckHeight, 0) };

    const auto g2 = juce::jmin (rest - deckHeight, 8);
    l.browser = { 8, top + deckHeight + g2, contentWidth, rest - deckHeight - g2 };

    const auto v = juce::jmax (0, juce::jmin (h, (int) topBarHeight));
    auto x = juce::jmax (w - 32, 0);
    x -= juce::jmin (x, 34);
    const auto cpuWidth = juce::jmin (x, 64);
    // At width 1500 the cell spans 1386 to 1450, between the Link toggle and the gear.
    l.cpuText = { x - cpuWidth + 16, 0, cpuWidth, v };
    return l;
}

void SornEditor::resized()
{
    const auto l = computeLayout (getWidth(), getHeight());

    if (settingsPopup != nullptr)
        settingsPopup->setBounds (getLocalBounds());

    // The gear has to be placed before the popup is given its anchor, since the anchor is read
    // back from the gear's bounds.
    gearButton.setBounds (l.gear);

    if (settingsPopup != nullptr)
    {
        settingsPopup->setAnchor (gearButton.getBounds());
        // setBounds() above lays the popup out only when its size changes, and does so with the
        // old anchor, so the layout is run again with the new one.
        settingsPopup->resized();
    }

    linkToggle.setBounds (l.linkToggle);
    deckA.setBounds (l.deckA);
    deckB.setBounds (l.deckB);
    mixer.setBounds (l.mixer);
    browser.setBounds (l.browser);
    autoDjBar.setBounds (l.autoDjBar);
    layoutLearnOverlay();
}

void SornEditor::paint (juce::Graphics& g)
{
    g.fillAll (ql::theme::window);

    const auto logo = ql::createTextPath ("SORN", 20.0f, 16.0f, 30.0f);
    // The glow goes down first so that the sharp logo covers its middle.
    ql::drawGlow (g, logo, ql::theme::logoGlow);
    g.setColour (ql::theme::logo);
    g.fillPath (logo);

    const auto area = computeLayout (getWidth(), getHeight()).cpuText;
    g.setFont (ql::makeUiFont (10.5f));
    const auto [percent, warns] = getCpuShown (cpuLoad);
    g.setColour (warns ? cpuWarningColour : ql::theme::textDim);
    g.drawText ("CPU " + juce::String (percent) + "%", area, juce::Justification::centredRight, true);
}

//==============================================================================
void SornEditor::timerCallback()
{
    if (learnOverlay != nullptr)
        learnOverlay->refresh();

    deckA.refresh();
    deckB.refresh();
    mixer.updateMeters();

    // Tested before the increment, so the very first tick runs this block; the two tests below
    // come after it and first pass on the 6th and 30th ticks. At 16 ms a tick the periods are
    // about 48, 96 and 480 ms.
    if (tickCount % 3 == 0)
    {
        autoDjBar.refresh();
        updateLinkStatus();
    }

    ++tickCount;

    if (tickCount % 6 == 0)
        browser.refresh();

    if (tickCount % 30 == 0)
    {
        const auto load = processor.loadMeasurer.getLoadAsProportion();
        const auto shownBefore = getCpuShown (cpuLoad);
        // A NaN would pass through the limits unchanged and then reach the rounding to an integer,
        // so a load that isn't finite counts as 0.
        cpuLoad = (float) juce::jlimit (0.0, 1.0, std::isfinite (load) ? load : 0.0);

        // Only the text's cell, and only when the text or its colour changed: the
        // whole top bar would repaint the glowing logo and the Auto DJ bar too.
        if (getCpuShown (cpuLoad) != shownBefore)
            repaint (computeLayout (getWidth(), getHeight()).cpuText);
    }
}

bool SornEditor::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();

    if (key.getKeyCode() == juce::KeyPress::escapeKey && learnOverlay != nullptr
        && ! (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown()))
    {
        // The first Escape lets go of an armed learn, the next one leaves learn mode.
        if (processor.midiMapper.isLearnArmed())
            processor.midiMapper.cancelLearn();
        else
            setLearnMode (false);

        // setLearnMode (false) has just deleted the overlay in the second case, hence the new null
        // test.
        if (learnOverlay != nullptr)
            learnOverlay->refresh();

        return true;
    }

    if (mods.isShiftDown())
    {
        if (key.getKeyCode() == juce::KeyPress::leftKey)
        {
            browser.loadSelectedOnDeck (0);
            return true;
        }

        if (key.getKeyCode() == juce::KeyPress::rightKey)
        {
            browser.loadSelectedOnDeck (1);
            return true;
        }
    }

    return false;
}

void SornEditor::routeUiAction (int action, int deck)
{
    switch (action)
    {
        // The deck number comes from outside the window, so it is forced to 0 or 1: -1 loads deck
        // A and 5 loads deck B.
        case ql::MidiAction::load:       browser.loadSelectedOnDeck (juce::jlimit (0, 1, deck)); break;
        case ql::MidiAction::browseUp:   browser.moveSelection (-1); break;
        case ql::MidiAction::browseDown: browser.moveSelection (1); break;
        case ql::MidiAction::autoDj:     autoDjBar.toggleAutoDj(); break;
        default:                         break;
    }
}

//==============================================================================
void SornEditor::setLearnMode (bool on)
{
    if (on == (learnOverlay != nullptr))
        return;

    if (! on)
    {
        closeLearnOverlay();
        return;
    }

    learnOverlay = std::make_unique<ql::LearnOverlay> (processor.midiMapper);

    // The overlay asks to close from inside its own click handler, so it is
    // deleted only once that handler has returned.
    learnOverlay->onClose = [safeThis = juce::Component::SafePointer<SornEditor> (this)]
    {
        juce::MessageManager::callAsync ([safeThis]
        {
            if (safeThis != nullptr)
                safeThis->closeLearnOverlay();
        });
    };

    ql::addAndShowInParentLook (*this, *learnOverlay);
    learnOverlay->toFront (false);
    // The overlay must already exist here, because setWaveformsDimmed() also hands it the list of
    // views that dim themselves.
    setWaveformsDimmed (true);
    layoutLearnOverlay();
    refreshLearnTargets();
    grabKeyboardFocus();
}

void SornEditor::refreshLearnTargets()
{
    if (learnOverlay == nullptr)
        return;

    learnOverlay->setTargets (ql::collectMidiLearnTargets (*this, learnOverlay.get()));
    learnOverlay->repaint();
}

void SornEditor::layoutLearnOverlay()
{
    if (learnOverlay == nullptr)
        return;

    const auto w = getWidth(), h = getHeight();
    const auto m = juce::jmin (w - 40, 760);
    learnOverlay->setBounds (0, 0, w, h);
    learnOverlay->bannerBounds = { w / 2 - m / 2, h - 60, m, 38 };
}

void SornEditor::closeLearnOverlay()
{
    // Makes a second close harmless, for example when two posted requests arrive one after the
    // other.
    if (learnOverlay == nullptr)
        return;

    processor.midiMapper.cancelLearn();
    learnOverlay.reset();
    setWaveformsDimmed (false);
}

void SornEditor::setWaveformsDimmed (bool dimmed)
{
    // The waveforms draw themselves under the overlay's dim, so the overlay does
    // not blend it over their 60 repaints a second.
    std::vector<juce::Component::SafePointer<juce::Component>> views;

    for (auto* deck : { &deckA, &deckB })
    {
        deck->overview.setDimmed (dimmed);
        deck->scrolling.setDimmed (dimmed);
        views.push_back (&deck->overview);
        views.push_back (&deck->scrolling);
    }

    if (learnOverlay != nullptr)
        learnOverlay->setSelfDimming (dimmed ? std::move (views) : decltype (views)());
}

void SornEditor::linkToggled()
{
    const auto on = linkToggle.getToggleState();

    // The button has already flipped its state when this runs. The call comes first in the
    // condition so that it is made for leaving as well as joining, but only a failed join is
    // reported.
    if (! processor.setLinkEnabled (on) && on)
    {
        // Sent without notification, as otherwise setting the toggle back could run this handler
        // again.
        linkToggle.setToggleState (false, juce::dontSendNotification);
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Link",
                                                "Could not join the network: "
                                                    + ql::getLinkErrorText (processor.linkHolder.getLink()),
                                                "OK", this); // the window's look, over the window
    }

    updateLinkStatus();
}

void SornEditor::updateLinkStatus()
{
    ql::applyLinkStatus (linkToggle, ql::readLinkStatus (processor.linkHolder));
}

//==============================================================================
void SornEditor::toggleSettingsPopup()
{
    if (settingsPopup != nullptr)
    {
        // Deleting at once is fine here: the click belongs to the gear, so no popup handler is
        // running.
        settingsPopup.reset();
        return;
    }

    juce::Component::SafePointer<SornEditor> safeThis (this);

    auto panel = std::make_unique<ql::SettingsPanel> (processor);
    panel->onMidiLearn = [safeThis]
    {
        juce::MessageManager::callAsync ([safeThis]
        {
            if (safeThis != nullptr)
                safeThis->openLearnFromSettings();
        });
    };

    settingsPopup = std::make_unique<ql::SettingsPopup> (std::move (panel), gearButton.getBounds());
    settingsPopup->onClose = [safeThis]
    {
        juce::MessageManager::callAsync ([safeThis]
        {
            if (safeThis != nullptr)
                safeThis->closeSettingsPopup();
        });
    };

    ql::addAndShowInParentLook (*this, *settingsPopup);
    settingsPopup->setBounds (getLocalBounds());

    // The gear stays above the popup, so a second click on it closes the popup.
    gearButton.toFront (false);
    settingsPopup->grabKeyboardFocus();
}

void SornEditor::closeSettingsPopup()
{
    settingsPopup.reset();
}

void SornEditor::openLearnFromSettings()
{
    // The popup goes first, so it is no longer a child of the window when learn mode collects its
    // targets.
    settingsPopup.reset();
    setLearnMode (true);
}
