/*
 * Exercises SornProcessor on its own: accepted bus layouts, start values, parameter lookup, saved
 * state, pitch ratio and block rendering. Every test builds a fresh processor, so no state passes
 * between tests. Those that look at scratch sizes, latency or rendered audio call prepareToPlay
 * first, because these figures follow from the rate and block size given there. The parameter
 * tests store values directly through getRawParameter and then read the effect back through the
 * processor.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/ParameterLayout.h"
#include "engine/SornProcessor.h"
#include "support/RealtimeGuard.h"

namespace
{
    // A default-constructed AudioChannelSet is disabled, so leaving out the input gives a layout
    // with no input bus at all, not one with a silent bus. An empty output list likewise gives no
    // output bus, which the last rejected layout needs.
    juce::AudioProcessor::BusesLayout makeLayout (std::vector<juce::AudioChannelSet> outputs, juce::AudioChannelSet input = {})
    {
        juce::AudioProcessor::BusesLayout layout;

        if (! input.isDisabled())
            layout.inputBuses.add (input);

        for (auto& set : outputs)
            layout.outputBuses.add (set);

        return layout;
    }
}

TEST (SornProcessor, acceptsExactlyOneOutputBusOfTwoOrMoreChannels)
{
    using Set = juce::AudioChannelSet;
    SornProcessor processor;

    EXPECT_TRUE (processor.isBusesLayoutSupported (makeLayout ({ Set::stereo() })));
    EXPECT_TRUE (processor.isBusesLayoutSupported (makeLayout ({ Set::discreteChannels (4) })));
    // The input has no say in the verdict: a stereo or mono input passes just as no input does.
    EXPECT_TRUE (processor.isBusesLayoutSupported (makeLayout ({ Set::discreteChannels (8) }, Set::stereo())));
    EXPECT_TRUE (processor.isBusesLayoutSupported (makeLayout ({ Set::stereo() }, Set::mono())));

    // Each rejected layout breaks one half of the rule: a single channel is too narrow, two buses
    // are too many and none is too few.
    EXPECT_FALSE (processor.isBusesLayoutSupported (makeLayout ({ Set::mono() })));
    EXPECT_FALSE (processor.isBusesLayoutSupported (makeLayout ({ Set::stereo(), Set::stereo() })));
    EXPECT_FALSE (processor.isBusesLayoutSupported (makeLayout ({})));
}

TEST (SornProcessor, startsWithAnInactiveMonoInputAndFourActiveOutputs)
{
    SornProcessor processor;

    // The counts are asserted, not merely expected, because getBus returns null for an index that
    // does not exist and the checks below dereference its result.
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_FALSE (processor.getBus (true, 0)->isEnabled());
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_TRUE (processor.getBus (false, 0)->isEnabled());
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 4);

    EXPECT_EQ (processor.getName(), "Sorn");
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
}

// The size lies strictly above the look-ahead, so a look-ahead that is itself a power of two moves
// on to the next one: 63 gives 64, but 64 gives 128.
TEST (SornProcessor, cueDelayIsTheSmallestPowerOfTwoAboveTheLookAhead)
{
    struct Case { int lookAhead, size; };

    for (auto c : { Case { 1, 2 }, Case { 63, 64 }, Case { 64, 128 }, Case { 66, 128 }, Case { 127, 128 },
                    Case { 128, 256 }, Case { 144, 256 }, Case { 576, 1024 } })
        EXPECT_EQ (SornProcessor::getCueDelaySize (c.lookAhead), c.size) << c.lookAhead;

    SornProcessor processor;
    // A look-ahead of 1.5 ms at 44100 Hz is about 66 samples, which the table above maps to 128.
    processor.prepareToPlay (44100.0, 512);
    EXPECT_EQ (processor.getCueDelayLength(), 128);
}

TEST (SornProcessor, cachesEveryParameterAndRefusesUnknownIds)
{
    SornProcessor processor;

    for (int i = 0; i < SornProcessor::numRawParams; ++i)
        EXPECT_NE (processor.getCachedParameter (i), nullptr) << i;

    // These pairs pin the order of the cache: deck a from index 0, deck b from 17 and the shared
    // parameters from 34. So 17 + 8 = 25 must be deck b's fader. Comparing pointers, not values,
    // proves that both lookups reach the same storage; reordering the cached ids makes these lines
    // fail.
    EXPECT_EQ (processor.getCachedParameter (0), processor.getRawParameter ("gain_a"));
    EXPECT_EQ (processor.getCachedParameter (17 + 8), processor.getRawParameter ("fader_b"));
    EXPECT_EQ (processor.getCachedParameter (34 + 5), processor.getRawParameter ("quantize"));

    EXPECT_EQ (processor.getRawParameter ("nope"), nullptr);
    EXPECT_EQ (processor.getRawParameter (""), nullptr);
    // An id has to match in full: without its deck suffix, "gain" must not be taken for "gain_a".
    EXPECT_EQ (processor.getRawParameter ("gain"), nullptr);
}

TEST (SornProcessor, preparesItsScratchBuffersAndReportsTheLookAheadAsLatency)
{
    SornProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    EXPECT_EQ (processor.deckBuffer.getNumChannels(), 4);
    EXPECT_EQ (processor.deckBuffer.getNumSamples(), 256);
    EXPECT_EQ (processor.cueBuffer.getNumChannels(), 2);
    EXPECT_EQ (processor.previewBuffer.getNumSamples(), 256);
    EXPECT_EQ (processor.sampleRate, 48000.0);

    // The limiter's 1.5 ms look-ahead, at whatever rate the device runs.
    EXPECT_EQ (processor.getLatencySamples(), 72);
    // Preparing again must replace the reported latency: 0.0015 x 96000 = 144 samples, where 48000
    // Hz gave 72.
    processor.prepareToPlay (96000.0, 256);
    EXPECT_EQ (processor.getLatencySamples(), 144);
    EXPECT_EQ (processor.getLatencySamples(), processor.limiter.getLookAhead());
}

TEST (SornProcessor, startsWithTheDefaultsOfItsMembers)
{
    SornProcessor processor;

    // Decks are numbered from 0, so -1 means that no deck is the master yet.
    EXPECT_EQ (processor.masterDeck.load(), -1);
    EXPECT_EQ (processor.loopSizeIndex[0], 7);
    EXPECT_EQ (processor.loopSizeIndex[1], 7);
    EXPECT_FALSE (processor.syncEnabled[0].load());
    EXPECT_FALSE (processor.cueBeforeMain.load());
    EXPECT_TRUE (*processor.alive);
    EXPECT_FALSE (processor.uiActionCallback);
}

TEST (SornProcessorRealtime, rendersBlocksWithoutAllocatingOrLocking)
{
    SornProcessor processor;
    processor.setPlayConfigDetails (0, 4, 44100.0, 512);
    processor.prepareToPlay (44100.0, 512);

    juce::AudioBuffer<float> buffer (4, 512);
    juce::MidiBuffer midi;
    // Space is reserved before the guard exists, so that an event added to this buffer during
    // rendering would not need to allocate.
    midi.ensureSize (1024);

    for (int blockSize : { 512, 64, 1, 333 })
    {
        // The last argument lets the buffer keep the memory it got for 512 samples, the largest
        // size here. The resize also has to stay ahead of the guard, or its own work could be
        // counted against processBlock.
        buffer.setSize (4, blockSize, false, false, true);

        ql::test::RealtimeGuard guard;

        // The counts are read after all 200 blocks, so one allocation or lock in any of them fails
        // this block size.
        for (int block = 0; block < 200; ++block)
            processor.processBlock (buffer, midi);

        if (ql::test::RealtimeGuard::isAvailable())
        {
            EXPECT_EQ (guard.allocations(), 0) << blockSize;
            EXPECT_EQ (guard.deallocations(), 0) << blockSize;
            EXPECT_EQ (guard.mutexLocks(), 0) << blockSize;
        }

        // With no track loaded the output must be exactly zero. The buffer was never cleared here,
        // since setSize is told not to, so the silence has to come from processBlock.
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_EQ (buffer.getMagnitude (ch, 0, blockSize), 0.0f);
    }
}

TEST (SornProcessor, anEmptyBlockLeavesTheLoadFigureAlive)
{
    SornProcessor processor;
    processor.setPlayConfigDetails (0, 4, 44100.0, 512);
    processor.prepareToPlay (44100.0, 512);

    juce::AudioBuffer<float> buffer (4, 512);
    juce::MidiBuffer midi;

    const auto render = [&] (int samples, int blocks)
    {
        buffer.setSize (4, samples, false, false, true);

        for (int block = 0; block < blocks; ++block)
            processor.processBlock (buffer, midi);
    };

    // Hosts may call with no samples at all (JUCE's own wrappers do while
    // flushing); such a call has no time budget to be measured against.
    render (512, 20);
    render (0, 1);
    // The blocks after the empty one matter: if a division by a zero time budget had put NaN or
    // infinity into a running average, more normal blocks would not wash it out.
    render (512, 20);

    const auto load = processor.loadMeasurer.getLoadAsProportion();
    EXPECT_TRUE (std::isfinite (load)) << load;
    EXPECT_GE (load, 0.0);
}

TEST (SornProcessor, survivesAGarbageStateBlob)
{
    SornProcessor processor;
    processor.getRawParameter ("master")->store (-7.0f);
    processor.getRawParameter ("xfader")->store (0.25f);
    juce::MemoryBlock before;
    processor.getStateInformation (before);

    // Junk and an empty blob are ignored: the state the program had stays.
    const char junk[] = "not a state";
    // The size includes the terminating zero, so 12 bytes are handed over.
    processor.setStateInformation (junk, (int) sizeof (junk));
    processor.setStateInformation (nullptr, 0);

    juce::MemoryBlock after;
    processor.getStateInformation (after);
    // Comparing whole blobs also requires getStateInformation to write the same bytes each time
    // for an unchanged state.
    EXPECT_EQ (after, before);
    EXPECT_EQ (processor.getRawParameter ("master")->load(), -7.0f);
    EXPECT_EQ (processor.getRawParameter ("xfader")->load(), 0.25f);
}

TEST (SornProcessor, pitchRatioFollowsTheTempoFaderAndItsRange)
{
    // The ratio is 1 + tempo x range, with the index choosing 4, 8, 16 or 50 %. Tempo 0.5 at index
    // 2 gives 1 + 0.5 x 0.16 = 1.08, and -0.25 at index 1 gives 1 - 0.25 x 0.08 = 0.98.
    struct Case { float tempo; int range; double ratio; };
    SornProcessor processor;

    for (auto c : { Case { 0.5f, 2, 1.08 }, Case { 0.0f, 1, 1.0 }, Case { -1.0f, 0, 0.96 }, Case { 1.0f, 3, 1.5 },
                    Case { -0.25f, 1, 0.98 } })
    {
        for (int deck = 0; deck < 2; ++deck)
        {
            processor.getRawParameter (ql::makeDeckParamId ("tempo", deck))->store (c.tempo);
            processor.getRawParameter (ql::makeDeckParamId ("tempoRange", deck))->store ((float) c.range);
            EXPECT_NEAR (processor.getPitchRatio (deck), c.ratio, 1.0e-6) << c.tempo << " " << c.range;
        }
    }

    // A range index beyond the table takes its last entry.
    processor.getRawParameter ("tempo_a")->store (1.0f);
    // The last valid index is 3, so 7 must act as 50 %: 1 + 1.0 x 0.5 = 1.5.
    processor.getRawParameter ("tempoRange_a")->store (7.0f);
    EXPECT_NEAR (processor.getPitchRatio (0), 1.5, 1.0e-6);
}
