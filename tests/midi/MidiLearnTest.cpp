/*
 * Exercises MIDI learn and the binding list behind it, from arming to saving. A learn runs in
 * three steps: beginLearn arms it, the next suitable message in processMidi is captured and
 * swallowed, and a timer on the message thread turns the capture into a binding. That last step
 * happens only while a test pumps the message loop, so tests can look at the state between capture
 * and binding. The later tests load maps with setState and check removal, descriptions and the
 * round trip through getState. Each test gets its own processor, whose mapper holds the shared
 * state.
 */
#include <gtest/gtest.h>

#include "MidiTestSupport.h"

using ql::MidiBinding;
using ql::MidiBindingMode;
using ql::MidiMapper;
using ql::test::makeBuffer;
using ql::test::makeMidiMap;
using ql::test::pumpUntil;
using juce::MidiMessage;

namespace
{
    struct LearnFixture : ::testing::Test
    {
        SornProcessor processor;
        // A reference into the processor, so it has to be declared after it: members are
        // initialised in the order they are declared.
        MidiMapper& mapper = processor.midiMapper;

        // Feeds one message as the audio thread would and returns what passed.
        juce::MidiBuffer feed (const MidiMessage& message)
        {
            auto midi = makeBuffer ({ message });
            mapper.processMidi (midi);
            return midi;
        }

        // Arms a learn, moves the control and waits for the timer to bind it.
        void learn (const juce::String& target, int mode, float value, const MidiMessage& message)
        {
            mapper.beginLearn (target, mode, value);
            EXPECT_TRUE (feed (message).isEmpty());
            // The pending target stays set until the timer has bound the capture. isLearnArmed
            // would not do here, as it turns false at the capture already, and the binding count
            // may stay the same when a learn replaces an old binding.
            EXPECT_TRUE (pumpUntil ([&] { juce::String t; int m; float v; mapper.getPendingLearn (t, m, v); return t.isEmpty(); }));
        }

        std::vector<juce::String> targets() const
        {
            std::vector<juce::String> result;

            for (const auto& b : mapper.getBindings())
                result.push_back (b.target);

            return result;
        }
    };

    bool sameBinding (const MidiBinding& a, const MidiBinding& b)
    {
        return a.isNote == b.isNote && a.channel == b.channel && a.number == b.number
            && a.target == b.target && a.mode == b.mode && a.value == b.value;
    }
}

//==============================================================================
TEST_F (LearnFixture, learnedControllerDrivesItsTargetThroughTheProcessor)
{
    const auto countBefore = mapper.getChangeCount();
    mapper.beginLearn ("fader_b", MidiBindingMode::absolute, 0.0f);
    EXPECT_TRUE (mapper.isLearnArmed());
    EXPECT_EQ (mapper.getChangeCount(), countBefore + 1);

    // The learning message is swallowed, and nothing is bound before the timer runs.
    auto midi = makeBuffer ({ MidiMessage::controllerEvent (2, 7, 5) });
    ql::test::renderBlock (processor, midi);
    EXPECT_FALSE (mapper.isLearnArmed());
    // Applied as a normal move, controller value 5 would have put the fader near 5 / 127 = 0.04.
    // Still reading 1 shows that the message served only for learning.
    EXPECT_EQ (processor.getRawParameter ("fader_b")->load(), 1.0f);
    EXPECT_EQ (mapper.getNumBindings(), 0);

    ASSERT_TRUE (pumpUntil ([&] { return mapper.getNumBindings() == 1; }));
    EXPECT_TRUE (sameBinding (mapper.getBindings()[0], { false, 2, 7, "fader_b", MidiBindingMode::absolute, 0.0f }));
    EXPECT_EQ (mapper.describeBinding ("fader_b", MidiBindingMode::absolute, 0.0f), "CC 7 ch2");
    EXPECT_EQ (mapper.getChangeCount(), countBefore + 2);

    juce::String target;
    int mode = -1;
    float value = -1.0f;
    mapper.getPendingLearn (target, mode, value);
    EXPECT_TRUE (target.isEmpty());
    EXPECT_EQ (mode, 0);
    EXPECT_EQ (value, 0.0f);

    midi = makeBuffer ({ MidiMessage::controllerEvent (2, 7, 0) });
    ql::test::renderBlock (processor, midi);
    EXPECT_EQ (processor.getRawParameter ("fader_b")->load(), 0.0f);
}

TEST_F (LearnFixture, learnBindsNotesOnAnyChannelButNotANoteOff)
{
    // The learn waits through messages that cannot be learned: a note off, a note on of velocity 0
    // (which counts as a release) and a pitch wheel move all pass on and leave it armed. Velocity
    // 1 is then enough to be captured.
    mapper.beginLearn ("action:hotcue2_a", MidiBindingMode::trigger, 0.0f);

    EXPECT_FALSE (feed (MidiMessage::noteOff (10, 22)).isEmpty());
    EXPECT_FALSE (feed (MidiMessage::noteOn (10, 22, (juce::uint8) 0)).isEmpty());
    EXPECT_FALSE (feed (MidiMessage::pitchWheel (10, 100)).isEmpty());
    EXPECT_TRUE (mapper.isLearnArmed());

    EXPECT_TRUE (feed (MidiMessage::noteOn (10, 22, (juce::uint8) 1)).isEmpty());
    ASSERT_TRUE (pumpUntil ([&] { return mapper.getNumBindings() == 1; }));
    EXPECT_TRUE (sameBinding (mapper.getBindings()[0], { true, 10, 22, "action:hotcue2_a", MidiBindingMode::trigger, 0.0f }));
    // Note 22 is 1 * 12 + 10: ten semitones above C is A#, and octaves start at -2, which gives
    // -1. The channel is named because it is not 1.
    EXPECT_EQ (mapper.describeBinding ("action:hotcue2_a", MidiBindingMode::trigger, 0.0f), "Note A#-1 ch10");
}

TEST_F (LearnFixture, armedLearnSwallowsAControlThatIsAlreadyMapped)
{
    mapper.setState (makeMidiMap ({ { false, 1, 7, "xfader", MidiBindingMode::absolute, 0 } }));
    mapper.beginLearn ("master", MidiBindingMode::absolute, 0.0f);

    // Order inside the block matters. The first event completes the capture, so value 127 goes
    // through the xfader binding, which stays in force until the timer replaces it with master's.
    auto midi = makeBuffer ({ MidiMessage::controllerEvent (1, 7, 0), MidiMessage::controllerEvent (1, 7, 127) });
    ql::test::renderBlock (processor, midi);

    // Only the first message was the learn's; the second already follows the old map.
    EXPECT_EQ (processor.getRawParameter ("xfader")->load(), 1.0f);

    ASSERT_TRUE (pumpUntil ([&] { return targets() == std::vector<juce::String> { "master" }; }));
}

TEST_F (LearnFixture, learnedBindingReplacesEveryBindingItConflictsWith)
{
    using Targets = std::vector<juce::String>;

    struct Case
    {
        const char* what;
        std::initializer_list<ql::test::BindingRow> before;
        const char* target;
        int mode;
        float value;
        MidiMessage message;
        Targets after;
    };

    // A learned binding goes to the end of the list and drops older ones of two kinds: those on
    // the same control (note or controller, channel and number) and those with the same target,
    // mode and value. In the last row, learning master on controller 7 removes xfader, which held
    // that controller, and master's old entry on 8, leaving gain_a, gain_b and the new master.
    const Case cases[] = {
        { "the control moves to the new target",
          { { false, 1, 7, "xfader", 0, 0 }, { false, 1, 8, "master", 0, 0 } }, "cueMix", 0, 0, MidiMessage::controllerEvent (1, 7, 3),
          { "master", "cueMix" } },
        { "the target gives up its old control",
          { { false, 1, 7, "xfader", 0, 0 }, { true, 1, 8, "master", 0, 0 } }, "xfader", 0, 0, MidiMessage::controllerEvent (4, 9, 3),
          { "master", "xfader" } },
        { "the same target in another mode keeps both",
          { { false, 1, 7, "cue_a", 1, 0 } }, "cue_a", 3, 0, MidiMessage::noteOn (1, 7, (juce::uint8) 9),
          { "cue_a", "cue_a" } },
        { "choice items 2 and 3 keep both",
          { { false, 1, 7, "fxType_a", 2, 2.0f } }, "fxType_a", 2, 3.0f, MidiMessage::noteOn (1, 30, (juce::uint8) 9),
          { "fxType_a", "fxType_a" } },
        { "a value within 1e-4 is the same item",
          { { false, 1, 7, "fxType_a", 2, 2.0f } }, "fxType_a", 2, 2.00005f, MidiMessage::noteOn (1, 30, (juce::uint8) 9),
          { "fxType_a" } },
        { "a note does not conflict with the controller of that number",
          { { false, 1, 7, "xfader", 0, 0 } }, "master", 0, 0, MidiMessage::noteOn (1, 7, (juce::uint8) 9),
          { "xfader", "master" } },
        { "both conflicts at once, the rest keeps its order",
          { { false, 1, 1, "gain_a", 0, 0 }, { false, 1, 7, "xfader", 0, 0 }, { false, 1, 2, "gain_b", 0, 0 }, { false, 1, 8, "master", 0, 0 } },
          "master", 0, 0, MidiMessage::controllerEvent (1, 7, 3),
          { "gain_a", "gain_b", "master" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        mapper.setState (makeMidiMap (c.before));
        learn (c.target, c.mode, c.value, c.message);
        EXPECT_EQ (targets(), c.after);
    }
}

TEST_F (LearnFixture, cancellingAfterTheCaptureBindsNothing)
{
    mapper.beginLearn ("fader_a", MidiBindingMode::absolute, 0.0f);
    EXPECT_TRUE (feed (MidiMessage::controllerEvent (1, 1, 1)).isEmpty());

    const auto count = mapper.getChangeCount();
    mapper.cancelLearn();
    EXPECT_EQ (mapper.getChangeCount(), count + 1);
    EXPECT_FALSE (mapper.isLearnArmed());

    // Something that must not happen cannot be waited for with a condition, so the loop simply
    // runs for 30 ms, giving the timer time to act on a capture that survived.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
    EXPECT_EQ (mapper.getNumBindings(), 0);

    // A new learn does not pick up the thrown-away capture either.
    mapper.beginLearn ("fader_b", MidiBindingMode::absolute, 0.0f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
    EXPECT_EQ (mapper.getNumBindings(), 0);
    EXPECT_TRUE (mapper.isLearnArmed());
}

TEST_F (LearnFixture, removalTakesEveryBindingOfTheTargetAndFreesItsControl)
{
    // Only the first and third rows match the removal below: same target, same mode and a value
    // close to 0 (0.00002 counts as equal). The last xfader row has another mode and stays, which
    // is why its controller number 4 is checked.
    mapper.setState (makeMidiMap ({ { false, 1, 1, "xfader", 0, 0 }, { false, 1, 2, "cue_a", 3, 0 },
                                    { false, 1, 3, "xfader", 0, 0.00002f }, { false, 1, 4, "xfader", 1, 0 } }));

    const auto count = mapper.getChangeCount();
    mapper.removeBinding ("xfader", 0, 0.0f);
    EXPECT_EQ ((std::vector<juce::String> { "cue_a", "xfader" }), targets());
    EXPECT_EQ (mapper.getBindings()[1].number, 4);
    // Two bindings went, but the call counts as one change; the removal after it finds nothing and
    // leaves the count as it is.
    EXPECT_EQ (mapper.getChangeCount(), count + 1);

    mapper.removeBinding ("nothing", 0, 0.0f);
    EXPECT_EQ (mapper.getChangeCount(), count + 1);

    EXPECT_FALSE (feed (MidiMessage::controllerEvent (1, 1, 127)).isEmpty());
    EXPECT_TRUE (feed (MidiMessage::controllerEvent (1, 4, 127)).isEmpty());

    mapper.clearBindings();
    EXPECT_EQ (mapper.getNumBindings(), 0);
    EXPECT_EQ (mapper.getChangeCount(), count + 2);
    EXPECT_FALSE (feed (MidiMessage::controllerEvent (1, 4, 127)).isEmpty());
    EXPECT_EQ (mapper.describeBinding ("xfader", 1, 0.0f), "");
}

TEST_F (LearnFixture, describesTheFirstBindingOfATarget)
{
    mapper.setState (makeMidiMap ({ { true, 1, 60, "play", 0, 0 }, { false, 1, 7, "play", 0, 0 },
                                    { false, 16, 0, "tap", 4, 0 }, { true, 2, 127, "fxType_a", 2, 1.0f } }));

    // play has two bindings and the note comes first, so the controller is not mentioned. Channel
    // 1 is left out of the text, while channels 2 and 16 below are added as a suffix.
    EXPECT_EQ (mapper.describeBinding ("play", 0, 0.0f), "Note C3");
    EXPECT_EQ (mapper.describeBinding ("tap", 4, 0.0f), "CC 0 ch16");
    EXPECT_EQ (mapper.describeBinding ("fxType_a", 2, 1.0f), "Note G8 ch2");
    EXPECT_EQ (mapper.describeBinding ("fxType_a", 2, 2.0f), "");

    struct Case { int note; const char* name; };
    // The name comes from note % 12 and the octave is note / 12 - 2: 59 gives 11 and 2, so B2,
    // while 60 starts the next octave as C3. Numbers outside 0 to 127 give an empty string.
    const Case names[] = { { 0, "C-2" }, { 1, "C#-2" }, { 59, "B2" }, { 60, "C3" }, { 127, "G8" }, { -1, "" }, { 128, "" } };

    for (const auto& c : names)
        EXPECT_EQ (MidiMapper::getNoteName (c.note), c.name) << c.note;
}

//==============================================================================
TEST_F (LearnFixture, stateRoundTripKeepsTheListInOrder)
{
    const auto original = makeMidiMap ({ { true, 16, 127, "action:cue_b", 3, 0 },
                                         { false, 1, 0, "fxType_a", 2, 4.0f },
                                         { false, 9, 64, "unknownTarget", 11, 0.25f },
                                         { true, 16, 127, "xfader", 0, 0 } });
    mapper.setState (original);

    const auto saved = mapper.getState();
    EXPECT_TRUE (saved.hasType ("MidiMap"));
    ASSERT_EQ (saved.getNumChildren(), 4);

    const auto first = saved.getChild (0);
    EXPECT_TRUE (first.hasType ("Map"));
    ASSERT_EQ (first.getNumProperties(), 6);
    const char* order[] = { "note", "ch", "num", "target", "mode", "value" };

    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (first.getPropertyName (i).toString(), order[i]);

    // Through the processor state's binary form and back into another mapper.
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*saved.createXml(), blob);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());

    SornProcessor other;
    other.midiMapper.setState (juce::ValueTree::fromXml (*xml));

    const auto& a = mapper.getBindings();
    const auto& b = other.midiMapper.getBindings();
    ASSERT_EQ (a.size(), b.size());

    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_TRUE (sameBinding (a[i], b[i])) << i;

    // XML attributes come back as strings, so the comparison uses the tree the second mapper
    // writes itself, built from the values it parsed.
    EXPECT_TRUE (other.midiMapper.getState().isEquivalentTo (saved));
}

TEST_F (LearnFixture, mapFromAHandWrittenElementIsReadLeniently)
{
    const auto xml = juce::parseXML (R"(
        <MidiMap>
          <Map note="1" ch="0" num="300" target="cue_a" mode="3" value="0"/>
          <Map ch="17" num="-5" target="xfader"/>
          <Map note="true" ch="3" num="10"/>
          <Binding note="0" ch="2" num="5" target="action:play_b" mode="4" value="0.5"/>
          <Map target="mystery" mode="9" value="2.5"/>
        </MidiMap>)");
    ASSERT_NE (xml, nullptr);

    mapper.setState (juce::ValueTree::fromXml (*xml));

    // Numbers are clamped and gaps filled: channel 0 becomes 1 and 17 becomes 16, number 300
    // becomes 127 and -5 becomes 0, and missing fields read as a controller on channel 1, number
    // 0, mode 0, value 0. The child without a target is dropped, while the one named Binding is
    // read like a Map, so five children give four bindings.
    const MidiBinding expected[] = {
        { true, 1, 127, "cue_a", 3, 0.0f },
        { false, 16, 0, "xfader", 0, 0.0f },
        { false, 2, 5, "action:play_b", 4, 0.5f },
        { false, 1, 0, "mystery", 9, 2.5f },
    };

    ASSERT_EQ (mapper.getNumBindings(), 4);

    for (size_t i = 0; i < 4; ++i)
        EXPECT_TRUE (sameBinding (mapper.getBindings()[i], expected[i])) << i;

    auto midi = makeBuffer ({ MidiMessage::noteOn (1, 127, (juce::uint8) 100) });
    ql::test::renderBlock (processor, midi);
    EXPECT_EQ (processor.getRawParameter ("cue_a")->load(), 1.0f);

    mapper.setState (juce::ValueTree());
    EXPECT_EQ (mapper.getNumBindings(), 0);
    EXPECT_FALSE (feed (MidiMessage::noteOn (1, 127, (juce::uint8) 100)).isEmpty());
}
