/*
 * Checks what a mapped message does: processMidi looks its control up in the bindings given to
 * setState, then either changes a parameter's raw value within the block or queues an action for
 * the message thread. Parameter tests mostly render a whole block through a processor, while tests
 * of consumed messages and most tests of actions call processMidi directly to see what stays in
 * the buffer. Listener calls and actions arrive only when the message loop is pumped, so those
 * tests feed or render first, then pump, then compare. The last two tests cover the action target
 * strings on their own, without a processor.
 */
#include <gtest/gtest.h>

#include "midi/MidiMapper.h"
#include "MidiTestSupport.h"

using ql::MidiBindingMode;
using ql::MidiMapper;
using ql::test::ActionRecord;
using ql::test::makeBuffer;
using ql::test::makeMidiMap;
using ql::test::pumpUntil;
using juce::MidiMessage;

namespace
{
    void setParameter (SornProcessor& processor, const juce::String& id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        // value is in the parameter's own units, but setValueNotifyingHost expects 0 to 1, so it
        // is converted first: for filter_b, -1 goes out as 0.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    float readParameter (SornProcessor& processor, const juce::String& id)
    {
        // The raw value is in real units and is updated by the mapper during the block, so it can
        // be read without pumping the message loop.
        return processor.getRawParameter (id)->load();
    }

    // A mapper of its own on a real processor's parameters, with a listener the
    // test reads.
    struct ActionFixture
    {
        // Member order matters: the mapper is built from the processor's parameters and its
        // callback writes to events, so it comes last and is destroyed first. It is separate from
        // processor.midiMapper, so tests have to feed this one directly rather than render the
        // processor.
        SornProcessor processor;
        std::vector<ActionRecord> events;
        MidiMapper mapper { processor.parameters, [this] (int action, int deck, bool pressed)
                            {
                                EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
                                events.push_back ({ action, deck, pressed });
                            } };
    };
}

//==============================================================================
TEST (MidiMapper, notesAndControllersDriveParametersInEveryMode)
{
    const auto cc = [] (int ch, int num, int value) { return MidiMessage::controllerEvent (ch, num, value); };
    const auto on = [] (int ch, int num, int velocity) { return MidiMessage::noteOn (ch, num, (juce::uint8) velocity); };
    const auto off = [] (int ch, int num) { return MidiMessage::noteOff (ch, num); };

    struct Case
    {
        const char* what;
        MidiMessage message;
        ql::test::BindingRow binding;
        const char* parameter;
        float before, after;
    };

    // Absolute controllers map value / 127 onto the range, whereas a note on goes to the top even
    // at velocity 100, and its release to the bottom. For toggle and momentary bindings a
    // controller counts as pressed from 64 up, so 63 is ignored or releases. For filter_b, 2 * 64
    // / 127 - 1 is 0.00787, which is further than the 1e-4 tolerance from 0.008: the row passes
    // only if the value is also rounded to the parameter's step.
    const Case cases[] = {
        { "controller 127 sets the top", cc (1, 7, 127), { false, 1, 7, "fader_a", MidiBindingMode::absolute, 0 }, "fader_a", 0.0f, 1.0f },
        { "channel 16, controller 127", cc (16, 127, 0), { false, 16, 127, "xfader", MidiBindingMode::absolute, 0 }, "xfader", 0.5f, 0.0f },
        { "controller 64 is just above the middle", cc (5, 10, 64), { false, 5, 10, "filter_b", MidiBindingMode::absolute, 0 }, "filter_b", -1.0f, 0.008f },
        { "note on sets the top", on (2, 60, 100), { true, 2, 60, "killLow_a", MidiBindingMode::absolute, 0 }, "killLow_a", 0.0f, 1.0f },
        { "note off sets the bottom", off (2, 60), { true, 2, 60, "killLow_a", MidiBindingMode::absolute, 0 }, "killLow_a", 1.0f, 0.0f },
        { "note on of velocity 0 is a note off", on (2, 60, 0), { true, 2, 60, "killLow_a", MidiBindingMode::absolute, 0 }, "killLow_a", 1.0f, 0.0f },
        { "toggle on flips off to on", on (10, 36, 90), { true, 10, 36, "keylock_a", MidiBindingMode::toggle, 0 }, "keylock_a", 0.0f, 1.0f },
        { "toggle on flips on to off", on (10, 36, 90), { true, 10, 36, "keylock_a", MidiBindingMode::toggle, 0 }, "keylock_a", 1.0f, 0.0f },
        { "toggle ignores the note off", off (10, 36), { true, 10, 36, "keylock_a", MidiBindingMode::toggle, 0 }, "keylock_a", 1.0f, 1.0f },
        { "toggle ignores controller 63", cc (1, 20, 63), { false, 1, 20, "fxOn_b", MidiBindingMode::toggle, 0 }, "fxOn_b", 0.0f, 0.0f },
        { "toggle flips on controller 64", cc (1, 20, 64), { false, 1, 20, "fxOn_b", MidiBindingMode::toggle, 0 }, "fxOn_b", 0.0f, 1.0f },
        { "set value picks the choice", cc (3, 20, 127), { false, 3, 20, "fxType_b", MidiBindingMode::setValue, 3.0f }, "fxType_b", 0.0f, 3.0f },
        { "set value of a float snaps to its step", on (1, 1, 1), { true, 1, 1, "gain_a", MidiBindingMode::setValue, 3.004f }, "gain_a", 0.0f, 3.0f },
        { "set value ignores the release", off (3, 20), { true, 3, 20, "tempoRange_a", MidiBindingMode::setValue, 3.0f }, "tempoRange_a", 1.0f, 1.0f },
        { "momentary press", on (4, 50, 1), { true, 4, 50, "cue_b", MidiBindingMode::momentary, 0 }, "cue_b", 0.0f, 1.0f },
        { "momentary release", off (4, 50), { true, 4, 50, "cue_b", MidiBindingMode::momentary, 0 }, "cue_b", 1.0f, 0.0f },
        { "momentary controller 63 releases", cc (4, 50, 63), { false, 4, 50, "cue_b", MidiBindingMode::momentary, 0 }, "cue_b", 1.0f, 0.0f },
        { "trigger leaves a parameter alone", cc (1, 7, 127), { false, 1, 7, "fader_a", MidiBindingMode::trigger, 0 }, "fader_a", 0.25f, 0.25f },
        { "an unknown mode does nothing", cc (1, 7, 127), { false, 1, 7, "fader_a", 9, 0 }, "fader_a", 0.25f, 0.25f },
        { "another channel does not match", cc (2, 7, 127), { false, 1, 7, "fader_a", MidiBindingMode::absolute, 0 }, "fader_a", 0.25f, 0.25f },
        { "a note does not match a controller", cc (1, 7, 127), { true, 1, 7, "fader_a", MidiBindingMode::absolute, 0 }, "fader_a", 0.25f, 0.25f },
        { "an unknown target does nothing", cc (1, 7, 127), { false, 1, 7, "fader_c", MidiBindingMode::absolute, 0 }, "fader_a", 0.25f, 0.25f },
    };

    SornProcessor processor;
    processor.prepareToPlay (44100.0, 256);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        processor.midiMapper.setState (makeMidiMap ({ c.binding }));
        setParameter (processor, c.parameter, c.before);
        // Makes sure the start value was really reached, without which a row that expects no
        // change would prove nothing.
        ASSERT_FLOAT_EQ (readParameter (processor, c.parameter), c.before);

        auto midi = makeBuffer ({ c.message });
        ql::test::renderBlock (processor, midi);

        // The engine's value changes within the block, before any timer runs.
        EXPECT_NEAR (readParameter (processor, c.parameter), c.after, 1.0e-4f);
        // This holds for rows that match no binding as well, so it says nothing about the mapper
        // alone; what processMidi itself leaves in the buffer is tested further down.
        EXPECT_TRUE (midi.isEmpty());
    }
}

TEST (MidiMapper, everyChannelReachesOnlyItsOwnBindings)
{
    SornProcessor processor;

    for (int channel = 1; channel <= 16; ++channel)
    {
        SCOPED_TRACE (channel);
        processor.midiMapper.setState (makeMidiMap ({ { false, channel, 7, "xfader", MidiBindingMode::absolute, 0 },
                                                      { true, channel, 7, "cue_a", MidiBindingMode::momentary, 0 } }));
        setParameter (processor, "xfader", 0.0f);
        setParameter (processor, "cue_a", 0.0f);

        // Picks the next channel and wraps at the end: 1 gives 2, 15 gives 16 and 16 gives 1.
        const int other = channel % 16 + 1;
        auto elsewhere = makeBuffer ({ MidiMessage::controllerEvent (other, 7, 127), MidiMessage::noteOn (other, 7, (juce::uint8) 100) });
        ql::test::renderBlock (processor, elsewhere);
        EXPECT_EQ (readParameter (processor, "xfader"), 0.0f);
        EXPECT_EQ (readParameter (processor, "cue_a"), 0.0f);

        auto here = makeBuffer ({ MidiMessage::controllerEvent (channel, 7, 127), MidiMessage::noteOn (channel, 7, (juce::uint8) 100) });
        ql::test::renderBlock (processor, here);
        EXPECT_EQ (readParameter (processor, "xfader"), 1.0f);
        EXPECT_EQ (readParameter (processor, "cue_a"), 1.0f);
    }
}

TEST (MidiMapper, controllerTogglesFlipOnEveryMessageInThePressRange)
{
    SornProcessor processor;
    processor.midiMapper.setState (makeMidiMap ({ { false, 1, 30, "quantize", MidiBindingMode::toggle, 0 } }));
    setParameter (processor, "quantize", 1.0f);

    // 100 turns it off, 0 is below the press range and ignored, 127 turns it on and 64 off again.
    // The last two have no low value between them, so a toggle needs no release before it flips
    // again.
    auto midi = makeBuffer ({ MidiMessage::controllerEvent (1, 30, 100), MidiMessage::controllerEvent (1, 30, 0),
                              MidiMessage::controllerEvent (1, 30, 127), MidiMessage::controllerEvent (1, 30, 64) });
    ql::test::renderBlock (processor, midi);

    EXPECT_EQ (readParameter (processor, "quantize"), 0.0f); // three flips from on
}

TEST (MidiMapper, mapperRemovesOnlyTheMessagesItConsumed)
{
    SornProcessor processor;
    auto& mapper = processor.midiMapper;
    mapper.setState (makeMidiMap ({ { false, 1, 7, "fader_a", MidiBindingMode::absolute, 0 },
                                    { true, 3, 60, "action:play_a", MidiBindingMode::trigger, 0 } }));

    const uint8_t sysex[] = { 0x7e, 0x7f, 0x06, 0x01 };
    // Several of these reuse the channel and number of a binding: aftertouch on note 60 of channel
    // 3, or program change 7 on channel 1. They are neither notes nor controllers, so they match
    // nothing and have to stay.
    const MidiMessage kept[] = {
        MidiMessage::controllerEvent (2, 7, 100),   // same number, other channel
        MidiMessage::pitchWheel (1, 9000),
        MidiMessage::aftertouchChange (3, 60, 40),
        MidiMessage::channelPressureChange (1, 7),
        MidiMessage::programChange (1, 7),
        MidiMessage::createSysExMessage (sysex, (int) sizeof (sysex)),
        MidiMessage::midiClock(),
        MidiMessage::noteOn (3, 61, (juce::uint8) 100),
    };

    juce::MidiBuffer midi;
    midi.addEvent (MidiMessage::controllerEvent (1, 7, 20), 0);
    midi.addEvent (kept[0], 3);
    // Shares sample 3 with the event before it, as the two at sample 12 do, to check that events
    // at one position keep their order.
    midi.addEvent (kept[1], 3);
    midi.addEvent (MidiMessage::noteOn (3, 60, (juce::uint8) 90), 5);
    midi.addEvent (kept[2], 8);
    midi.addEvent (kept[3], 9);
    // A trigger binding does nothing on release, yet the note off is still consumed, because its
    // control is mapped. Position 10 is therefore missing from the expected list.
    midi.addEvent (MidiMessage::noteOff (3, 60), 10);
    midi.addEvent (kept[4], 11);
    midi.addEvent (kept[5], 12);
    midi.addEvent (kept[6], 12);
    midi.addEvent (kept[7], 40);

    mapper.processMidi (midi);

    const int positions[] = { 3, 3, 8, 9, 11, 12, 12, 40 };
    int i = 0;

    for (const auto event : midi)
    {
        ASSERT_LT (i, 8);
        const auto message = event.getMessage();
        EXPECT_EQ (event.samplePosition, positions[i]);
        EXPECT_EQ (juce::MemoryBlock (message.getRawData(), (size_t) message.getRawDataSize()),
                   juce::MemoryBlock (kept[i].getRawData(), (size_t) kept[i].getRawDataSize())) << "kept message " << i;
        ++i;
    }

    EXPECT_EQ (i, 8);
}

TEST (MidiMapper, blockWithNothingMappedIsLeftAsItWas)
{
    SornProcessor processor;
    processor.midiMapper.setState (makeMidiMap ({ { false, 1, 7, "fader_a", MidiBindingMode::absolute, 0 } }));

    auto midi = makeBuffer ({ MidiMessage::controllerEvent (1, 8, 20), MidiMessage::noteOn (1, 7, (juce::uint8) 1),
                              MidiMessage::pitchWheel (1, 0) });
    const auto before = midi.data;

    processor.midiMapper.processMidi (midi);

    EXPECT_EQ (midi.data, before);
}

TEST (MidiMapper, laterBindingOfTheSameControlOwnsIt)
{
    SornProcessor processor;
    processor.midiMapper.setState (makeMidiMap ({ { true, 1, 40, "killHigh_a", MidiBindingMode::momentary, 0 },
                                                  { true, 1, 40, "killMid_a", MidiBindingMode::momentary, 0 } }));

    auto midi = makeBuffer ({ MidiMessage::noteOn (1, 40, (juce::uint8) 127) });
    ql::test::renderBlock (processor, midi);

    EXPECT_EQ (readParameter (processor, "killHigh_a"), 0.0f);
    EXPECT_EQ (readParameter (processor, "killMid_a"), 1.0f);
    EXPECT_EQ (processor.midiMapper.getNumBindings(), 2);
}

TEST (MidiMapper, compilesAtMostTwoHundredFiftySixBindingsThatResolve)
{
    juce::ValueTree map ("MidiMap");

    // An unknown target stays in the list without taking a compiled entry.
    map.appendChild (makeMidiMap ({ { false, 1, 0, "nothing_a", MidiBindingMode::absolute, 0 } }).getChild (0).createCopy(), nullptr);

    // Fills channels 1 and 2 completely with i = 0 to 255 and puts the 257th binding, i = 256, on
    // channel 3, number 0.
    for (int i = 0; i < 257; ++i)
    {
        auto child = makeMidiMap ({ { false, 1 + i / 128, i % 128, "xfader", MidiBindingMode::absolute, 0 } }).getChild (0);
        // A tree node can have only one parent and this child still belongs to the map it was made
        // in, hence the copy.
        map.appendChild (child.createCopy(), nullptr);
    }

    SornProcessor processor;
    processor.midiMapper.setState (map);
    EXPECT_EQ (processor.midiMapper.getNumBindings(), 258);

    struct Case { int channel, number; bool driven; };
    // Channel 2, number 127 is the 256th binding that resolves and must still work; had the
    // unknown target taken an entry, it would have been pushed out. Channel 3, number 0 is one too
    // many.
    const Case cases[] = { { 1, 0, true }, { 2, 127, true }, { 3, 0, false } };

    for (const auto& c : cases)
    {
        setParameter (processor, "xfader", 0.0f);
        auto midi = makeBuffer ({ MidiMessage::controllerEvent (c.channel, c.number, 127) });
        ql::test::renderBlock (processor, midi);
        EXPECT_EQ (readParameter (processor, "xfader"), c.driven ? 1.0f : 0.0f) << c.channel << "/" << c.number;
    }

    // The uncompiled binding is saved again.
    EXPECT_EQ (processor.midiMapper.getState().getNumChildren(), 258);
}

TEST (MidiMapper, parameterSetFromMidiReachesListenersAndTheSavedState)
{
    SornProcessor processor;
    processor.midiMapper.setState (makeMidiMap ({ { false, 1, 7, "fader_b", MidiBindingMode::absolute, 0 } }));

    struct Probe : juce::AudioProcessorParameter::Listener
    {
        std::vector<float> values;
        bool onMessageThread = true;

        void parameterValueChanged (int, float value) override
        {
            onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
            values.push_back (value);
        }

        void parameterGestureChanged (int, bool) override {}
    } probe;

    // Once the parameter state has seen a change of its own, it no longer writes
    // its tree unless asked, so move the fader from the window first.
    auto* parameter = processor.parameters.getParameter ("fader_b");
    setParameter (processor, "fader_b", 0.5f);
    processor.parameters.copyState();
    parameter->addListener (&probe);

    auto midi = makeBuffer ({ MidiMessage::controllerEvent (1, 7, 0) });
    ql::test::renderBlock (processor, midi);

    EXPECT_TRUE (probe.values.empty()); // not told on the audio thread
    EXPECT_TRUE (pumpUntil ([&] { return ! probe.values.empty(); }));
    EXPECT_EQ (probe.values.back(), 0.0f);
    EXPECT_TRUE (probe.onMessageThread);
    EXPECT_EQ (parameter->getValue(), 0.0f);

    // copyState brings the tree up to date first, so the saved value is the one set by MIDI, not
    // the earlier 0.5.
    const auto saved = processor.parameters.copyState().getChildWithProperty ("id", "fader_b");
    EXPECT_EQ ((float) saved.getProperty ("value"), 0.0f);

    // The parameter keeps a plain pointer to probe, which ends with this function, so it has to be
    // taken out again.
    parameter->removeListener (&probe);
}

//==============================================================================
TEST (MidiMapper, actionsGetPressesInEveryModeAndReleasesWhenMomentaryOrHeld)
{
    const auto on = MidiMessage::noteOn (1, 10, (juce::uint8) 100);
    const auto off = MidiMessage::noteOff (1, 10);
    const auto onZero = MidiMessage::noteOn (1, 10, (juce::uint8) 0);
    const auto ccHigh = MidiMessage::controllerEvent (1, 10, 127);
    const auto ccLow = MidiMessage::controllerEvent (1, 10, 63);

    struct Case
    {
        const char* target;
        bool isNote;
        int mode;
        std::vector<MidiMessage> messages;
        std::vector<ActionRecord> expected;
    };

    // Expected records are action, deck and pressed, with deck -1 for actions that belong to no
    // deck. For actions the mode matters only for the release: momentary passes it, the others
    // drop it, unless the action is a hold control. Toggle sends a press for each high value, and
    // the unknown mode 7 still sends one, whereas a parameter ignores an unknown mode. The last
    // two targets do not parse, one for a suffix too many and one for a missing suffix.
    const Case cases[] = {
        { "action:play_a", true, MidiBindingMode::trigger, { on, off }, { { 0, 0, true } } },
        { "action:play_b", false, MidiBindingMode::absolute, { ccHigh, ccLow }, { { 0, 1, true } } },
        { "action:sync_b", false, MidiBindingMode::toggle, { ccHigh, ccHigh, ccLow }, { { 2, 1, true }, { 2, 1, true } } },
        { "action:hotcue8_a", true, MidiBindingMode::setValue, { on, off }, { { 11, 0, true } } },
        { "action:loop_a", true, MidiBindingMode::momentary, { on, off }, { { 12, 0, true }, { 12, 0, false } } },
        { "action:loop_a", true, MidiBindingMode::momentary, { on, onZero }, { { 12, 0, true }, { 12, 0, false } } },
        { "action:browseUp", false, MidiBindingMode::trigger, { ccHigh, ccLow }, { { 25, -1, true } } },
        { "action:autoDjSkip", true, 7, { on, off }, { { 28, -1, true } } },
        // Hold controls let go whatever mode they were registered with.
        { "action:cue_a", true, MidiBindingMode::trigger, { on, off }, { { 1, 0, true }, { 1, 0, false } } },
        { "action:nudgeDown_b", false, MidiBindingMode::absolute, { ccHigh, ccLow }, { { 21, 1, true }, { 21, 1, false } } },
        { "action:nudgeUp_a", true, MidiBindingMode::toggle, { on, onZero }, { { 22, 0, true }, { 22, 0, false } } },
        { "action:autoDj_a", true, MidiBindingMode::trigger, { on, off }, {} },
        { "action:play", true, MidiBindingMode::trigger, { on, off }, {} },
    };

    ActionFixture fixture;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.target);
        fixture.events.clear();
        fixture.mapper.setState (makeMidiMap ({ { c.isNote, 1, 10, c.target, c.mode, 0 } }));

        for (const auto& message : c.messages)
        {
            auto midi = makeBuffer ({ message });
            fixture.mapper.processMidi (midi);
            // A control with a valid target is consumed even when the message leads to no event,
            // such as the release in trigger mode. With a target that does not parse, both
            // messages pass.
            EXPECT_EQ (midi.isEmpty(), ! c.expected.empty());
        }

        // The result is not checked here: the comparison below judges the list, and the further 20
        // ms give surplus events time to arrive. With nothing expected the condition holds at
        // once, so those 20 ms are the whole wait.
        pumpUntil ([&] { return fixture.events.size() >= c.expected.size(); });
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        EXPECT_EQ (fixture.events, c.expected);
    }
}

TEST (MidiMapper, fullQueueStillPassesTheReleaseOfAHeldCue)
{
    ActionFixture fixture;
    fixture.mapper.setState (makeMidiMap ({ { true, 1, 1, "action:cue_b", MidiBindingMode::momentary, 0 },
                                            { true, 1, 2, "action:tap_b", MidiBindingMode::trigger, 0 } }));

    auto press = makeBuffer ({ MidiMessage::noteOn (1, 1, (juce::uint8) 100) });
    fixture.mapper.processMidi (press);

    // A flood of presses before the message thread gets to run.
    for (int i = 0; i < 700; ++i)
    {
        auto tap = makeBuffer ({ MidiMessage::noteOn (1, 2, (juce::uint8) 100) });
        fixture.mapper.processMidi (tap);
    }

    auto release = makeBuffer ({ MidiMessage::noteOff (1, 1) });
    fixture.mapper.processMidi (release);

    // Waits for the release of cue on deck b to be the last record; fed after the flood, it must
    // also arrive after the presses that got through.
    ASSERT_TRUE (pumpUntil ([&] { return ! fixture.events.empty() && fixture.events.back() == ActionRecord { 1, 1, false }; }));
    EXPECT_EQ (fixture.events.front(), (ActionRecord { 1, 1, true }));
    // 702 events went in. Fewer than 700 out proves that the queue did overflow, without which the
    // release would have met no full queue.
    EXPECT_LT (fixture.events.size(), (size_t) 700); // presses were dropped, the release was not
}

TEST (MidiMapper, processorPassesBrowserAndAutoDjActionsToTheWindowOnPress)
{
    SornProcessor processor;
    std::vector<std::pair<int, int>> calls;
    processor.uiActionCallback = [&] (int action, int deck) { calls.push_back ({ action, deck }); };

    processor.midiMapper.setState (makeMidiMap ({ { true, 1, 1, "action:load_b", MidiBindingMode::trigger, 0 },
                                                  { true, 1, 2, "action:browseUp", MidiBindingMode::momentary, 0 },
                                                  { false, 2, 3, "action:browseDown", MidiBindingMode::trigger, 0 },
                                                  { false, 2, 4, "action:autoDj", MidiBindingMode::trigger, 0 },
                                                  { false, 2, 5, "action:play_a", MidiBindingMode::trigger, 0 } }));

    auto midi = makeBuffer ({ MidiMessage::noteOn (1, 1, (juce::uint8) 100), MidiMessage::noteOff (1, 1),
                              MidiMessage::noteOn (1, 2, (juce::uint8) 100), MidiMessage::noteOff (1, 2),
                              MidiMessage::controllerEvent (2, 3, 127), MidiMessage::controllerEvent (2, 4, 127),
                              MidiMessage::controllerEvent (2, 5, 127) });
    ql::test::renderBlock (processor, midi);

    // load_b comes with deck 1, and the deckless actions arrive with deck 0, where the mapper's
    // own callback reports -1. play_a is not passed to the window and must not appear, nor may the
    // release of the momentary browseUp.
    const std::vector<std::pair<int, int>> expected { { 24, 1 }, { 25, 0 }, { 26, 0 }, { 27, 0 } };
    EXPECT_TRUE (pumpUntil ([&] { return calls.size() >= expected.size(); }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (calls, expected);
}

//==============================================================================
TEST (MidiMapper, actionTargetsParseOnlyWithTheirDeckSuffix)
{
    struct Case { const char* target; bool ok; int action, deck; };
    // An action that works on a deck needs _a or _b, a deckless one must not have it. Names are
    // case-sensitive, the action: prefix is required and hotcue9 is not a known name. For rows
    // with ok false, the last two numbers are not looked at.
    const Case cases[] = {
        { "action:play_b", true, 0, 1 },
        { "action:play_a", true, 0, 0 },
        { "action:tempoReset_b", true, 23, 1 },
        { "action:load_a", true, 24, 0 },
        { "action:browseUp", true, 25, -1 },
        { "action:autoDjSkip", true, 28, -1 },
        { "action:play", false, 0, 0 },
        { "action:autoDj_a", false, 0, 0 },
        { "action:browseUp_b", false, 0, 0 },
        { "action:Play_a", false, 0, 0 },
        { "action:hotcue9_a", false, 0, 0 },
        { "play_a", false, 0, 0 },
        { "action:", false, 0, 0 },
        { "", false, 0, 0 },
    };

    for (const auto& c : cases)
    {
        // -7 is neither an action nor a deck, so an output that was not written is noticed.
        int action = -7, deck = -7;
        EXPECT_EQ (MidiMapper::parseActionTarget (c.target, action, deck), c.ok) << c.target;

        if (c.ok)
        {
            EXPECT_EQ (action, c.action) << c.target;
            EXPECT_EQ (deck, c.deck) << c.target;
        }
    }
}

TEST (MidiMapper, everyActionTargetMadeParsesBack)
{
    EXPECT_EQ (MidiMapper::getActionName (-1), "");
    EXPECT_EQ (MidiMapper::getActionName (29), "");
    EXPECT_EQ (MidiMapper::getActionName (ql::MidiAction::nudgeDown), "nudgeDown");
    EXPECT_EQ (MidiMapper::makeActionTarget (ql::MidiAction::hotcue3, 1), "action:hotcue3_b");
    // An unknown deck such as 7 falls back to _a, and a deckless action, as in the line after,
    // ignores the deck.
    EXPECT_EQ (MidiMapper::makeActionTarget (ql::MidiAction::jumpBack, 7), "action:jumpBack_a");
    EXPECT_EQ (MidiMapper::makeActionTarget (ql::MidiAction::browseDown, 1), "action:browseDown");

    for (int action = 0; action < ql::MidiAction::numActions; ++action)
    {
        for (int deck : { 0, 1 })
        {
            // The deck starts at -2 because -1 is a valid result for deckless actions.
            int parsedAction = -1, parsedDeck = -2;
            ASSERT_TRUE (MidiMapper::parseActionTarget (MidiMapper::makeActionTarget (action, deck), parsedAction, parsedDeck)) << action;
            EXPECT_EQ (parsedAction, action);
            // Actions 0 to 24 work on a deck and come back with it. From 25 on both decks make the
            // same string, which parses to -1.
            EXPECT_EQ (parsedDeck, action < 25 ? deck : -1);
        }
    }
}
