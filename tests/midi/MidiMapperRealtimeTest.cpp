#include <gtest/gtest.h>

#include <thread>

#include "MidiTestSupport.h"
#include "support/RealtimeGuard.h"

using ql::MidiBindingMode;
using ql::MidiMapper;
using ql::test::makeMidiMap;
using ql::test::RealtimeGuard;
using juce::MidiMessage;

TEST (MidiMapperRealtime, midiDrivenParametersAndActionsAllocateNothingAndTakeNoLock)
{
    SornProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    processor.midiMapper.setState (makeMidiMap ({
        { false, 1, 1, "fader_a", MidiBindingMode::absolute, 0 },
        { false, 1, 2, "keylock_b", MidiBindingMode::toggle, 0 },
        { true, 1, 3, "fxType_a", MidiBindingMode::setValue, 2.0f },
        { true, 1, 4, "cue_b", MidiBindingMode::momentary, 0 },
        { true, 1, 5, "action:play_a", MidiBindingMode::trigger, 0 },
        { true, 1, 6, "action:cue_b", MidiBindingMode::momentary, 0 },
        { false, 16, 7, "action:browseDown", MidiBindingMode::trigger, 0 },
    }));

    // A block as a busy controller sends it: mapped and unmapped messages mixed.
    juce::MidiBuffer block;
    int position = 0;

    for (int round = 0; round < 20; ++round)
    {
        block.addEvent (MidiMessage::controllerEvent (1, 1, round * 6), position++);
        block.addEvent (MidiMessage::controllerEvent (1, 2, 127), position++);
        block.addEvent (MidiMessage::noteOn (1, 3, (juce::uint8) 100), position++);
        block.addEvent (MidiMessage::noteOn (1, 4, (juce::uint8) 100), position++);
        block.addEvent (MidiMessage::noteOff (1, 4), position++);
        block.addEvent (MidiMessage::noteOn (1, 5, (juce::uint8) 100), position++);
        block.addEvent (MidiMessage::noteOn (1, 6, (juce::uint8) 100), position++);
        block.addEvent (MidiMessage::noteOff (1, 6), position++);
        block.addEvent (MidiMessage::controllerEvent (16, 7, 127), position++);
        block.addEvent (MidiMessage::pitchWheel (1, round * 100), position++);
        block.addEvent (MidiMessage::controllerEvent (3, 3, 3), position++);
    }

    int browseCalls = 0;
    processor.uiActionCallback = [&] (int action, int) { browseCalls += action == ql::MidiAction::browseDown ? 1 : 0; };

    juce::AudioBuffer<float> audio (4, 512);
    std::vector<juce::MidiBuffer> blocks (8, block);

    // A learn armed mid-stream is captured on the audio thread as well.
    processor.midiMapper.beginLearn ("xfader", MidiBindingMode::absolute, 0.0f);

    RealtimeGuard guard;

    for (auto& midi : blocks)
        processor.processBlock (audio, midi);

    const auto allocations = guard.allocations(), frees = guard.deallocations(), locks = guard.mutexLocks();

    if (RealtimeGuard::isAvailable())
    {
        EXPECT_EQ (allocations, 0);
        EXPECT_EQ (frees, 0);
        EXPECT_EQ (locks, 0);
    }

    EXPECT_NEAR (processor.getRawParameter ("fader_a")->load(), 114.0f / 127.0f, 1.0e-3f);
    EXPECT_EQ (processor.getRawParameter ("fxType_a")->load(), 2.0f);
    EXPECT_FALSE (processor.midiMapper.isLearnArmed());

    // The queued actions reach the message thread afterwards.
    EXPECT_TRUE (ql::test::pumpUntil ([&] { return browseCalls > 0; }));
}

TEST (MidiMapperRealtime, mapperKeepsUnmappedMessagesWithoutAllocatingWhateverTheCallerReserved)
{
    SornProcessor processor;
    auto& mapper = processor.midiMapper;
    mapper.setState (makeMidiMap ({ { false, 1, 1, "xfader", MidiBindingMode::absolute, 0 } }));

    // Caller buffers of very different sizes in turn, each filled before the
    // measured call: the kept messages of a large block must fit whatever storage
    // the small one before it came with.
    juce::MidiBuffer large, small;

    for (int i = 0; i < 300; ++i)
        large.addEvent (i % 3 == 0 ? MidiMessage::controllerEvent (1, 1, i % 128)
                                   : MidiMessage::controllerEvent (1, 2, i % 128), i);

    small.addEvent (MidiMessage::controllerEvent (1, 1, 5), 0);
    small.addEvent (MidiMessage::controllerEvent (1, 2, 5), 1);

    int64_t allocations = 0, locks = 0;
    int keptTotal = 0;

    for (int round = 0; round < 10; ++round)
    {
        auto midi = round % 2 == 0 ? small : large;

        {
            RealtimeGuard guard;
            mapper.processMidi (midi);
            allocations += guard.allocations();
            locks += guard.mutexLocks();
        }

        keptTotal += midi.getNumEvents();
    }

    if (RealtimeGuard::isAvailable())
    {
        EXPECT_EQ (allocations, 0);
        EXPECT_EQ (locks, 0);
    }

    EXPECT_EQ (keptTotal, 5 * 1 + 5 * 200);
}

TEST (MidiMapperRealtime, rebuildsWhileRenderingNeverExposeAHalfWrittenTable)
{
    SornProcessor processor;
    auto& mapper = processor.midiMapper;

    // Two maps that bind every controller of channel 1, in opposite orders, so
    // each rebuild rewrites every slot and every entry. A block that read a table
    // being rewritten would find a slot emptied and let its message through.
    juce::ValueTree maps[2] { juce::ValueTree ("MidiMap"), juce::ValueTree ("MidiMap") };

    for (int i = 0; i < 128; ++i)
    {
        maps[0].appendChild (makeMidiMap ({ { false, 1, i, "xfader", MidiBindingMode::absolute, 0 } }).getChild (0).createCopy(), nullptr);
        maps[1].appendChild (makeMidiMap ({ { false, 1, 127 - i, i % 2 == 0 ? "master" : "cueVol", MidiBindingMode::absolute, 0 } })
                                 .getChild (0).createCopy(), nullptr);
    }

    mapper.setState (maps[0]);

    juce::MidiBuffer templateBlock;

    for (int i = 0; i < 512; ++i)
        templateBlock.addEvent (MidiMessage::controllerEvent (1, i % 128, 64), i);

    std::atomic<bool> stop { false };
    std::atomic<int> blocksRendered { 0 }, leakedMessages { 0 };
    std::atomic<int64_t> allocations { 0 }, locks { 0 };

    std::thread renderer ([&]
    {
        juce::MidiBuffer midi;

        while (! stop.load())
        {
            midi = templateBlock;
            int64_t blockAllocations = 0, blockLocks = 0;

            {
                RealtimeGuard guard;
                mapper.processMidi (midi);
                blockAllocations = guard.allocations();
                blockLocks = guard.mutexLocks();
            }

            allocations += blockAllocations;
            locks += blockLocks;
            leakedMessages += midi.getNumEvents();
            ++blocksRendered;
        }
    });

    // This thread plays the message thread: state loads and rebuilds, as fast as
    // it can, so that rebuilds often start while a block is still being read.
    const auto rebuildsBefore = mapper.getChangeCount();
    const auto end = juce::Time::getMillisecondCounter() + 1500;
    int loads = 0;

    while (juce::Time::getMillisecondCounter() < end || blocksRendered.load() < 1000)
    {
        mapper.setState (maps[loads++ % 2]);

        for (int i = 0; i < 20; ++i)
            mapper.rebuildLookup();
    }

    stop = true;
    renderer.join();

    EXPECT_EQ (leakedMessages.load(), 0);
    EXPECT_GT (mapper.getChangeCount() - rebuildsBefore, 100);

    if (RealtimeGuard::isAvailable())
    {
        EXPECT_EQ (allocations.load(), 0);
        EXPECT_EQ (locks.load(), 0);
    }

    // Whatever was deferred is compiled by the timer once the audio thread is idle.
    ql::test::pumpUntil ([&] { return false; }, 30);
    auto midi = templateBlock;
    mapper.processMidi (midi);
    EXPECT_TRUE (midi.isEmpty());
}
