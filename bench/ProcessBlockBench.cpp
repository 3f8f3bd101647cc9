/*
 * Times the processor's audio callback at several block sizes, at rest and under a heavy load, and
 * the loading of a whole track into a deck. The callback benchmarks first prepare the processor,
 * then set up players and parameters if needed, and end in a shared loop that renders block after
 * block. Both the preparation and the loop take the block size from the first benchmark argument,
 * so the two agree. The loading benchmark renders nothing and waits on the message loop instead.
 */
#include <benchmark/benchmark.h>

#include "BenchTrackFiles.h"
#include "RealtimeFraction.h"
#include "engine/SornProcessor.h"

namespace
{
    // Stores straight into the parameter's raw value, in the parameter's own units and not scaled
    // to 0..1, as 4.0 for an effect type shows. The id must exist, since the result is
    // dereferenced at once.
    void setParameter (SornProcessor& processor, const char* id, float value)
    {
        processor.getRawParameter (id)->store (value);
    }

    /** Renders blocks of the benchmark's size into four outputs at 44.1 kHz. */
    void timeBlocks (benchmark::State& state, SornProcessor& processor)
    {
        const auto blockSize = (int) state.range (0);
        juce::AudioBuffer<float> buffer (4, blockSize);
        juce::MidiBuffer midi;

        for (auto _ : state)
        {
            processor.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        // The time to beat is the block's own length: about 1.45 ms for 64 samples and 11.6 ms for
        // 512.
        ql::bench::reportRealtimeFraction (state, blockSize / 44100.0);
    }

    // No inputs and four outputs, matching the four-channel buffer in timeBlocks. Has to come
    // before the first block is rendered.
    void prepare (benchmark::State& state, SornProcessor& processor)
    {
        const auto blockSize = (int) state.range (0);
        processor.setPlayConfigDetails (0, 4, 44100.0, blockSize);
        processor.prepareToPlay (44100.0, blockSize);
    }

    /** The processor at rest: no tracks, so this is the chain's fixed cost. */
    void processBlockAt44k (benchmark::State& state)
    {
        SornProcessor processor;
        prepare (state, processor);
        timeBlocks (state, processor);
    }

    std::shared_ptr<ql::TrackAudio> getMusicTrack()
    {
        // Made once and shared, so the players and the runs at other block sizes use the same
        // samples.
        static const auto track = []
        {
            auto audio = std::make_shared<ql::TrackAudio>();
            audio->samples = ql::bench::makeTrack();
            audio->sampleRate = ql::bench::benchSampleRate;
            return audio;
        }();

        return track;
    }

    /** A busy set: both decks and the preview playing, keylock at 1.08 on both
        decks, an effect on each, cue on one deck, the limiter working. */
    void processBlockWithThreePlayers (benchmark::State& state)
    {
        SornProcessor processor;
        prepare (state, processor);

        for (auto* player : { &processor.deckPlayers[0], &processor.deckPlayers[1], &processor.previewPlayer })
        {
            player->setTrack (getMusicTrack(), 10.0);
            player->setBeatGrid (120.0, 0.0);
            player->postCommand (ql::DeckCommandType::play);
        }

        for (const char* id : { "keylock_a", "keylock_b", "fxOn_a", "fxOn_b", "cue_a" })
            setParameter (processor, id, 1.0f);

        // Half of the range chosen below: 0.5 * 16 % is 8 %, so the ratio is 1.08.
        for (const char* id : { "tempo_a", "tempo_b" })
            setParameter (processor, id, 0.5f);

        setParameter (processor, "tempoRange_a", 2.0f); // 16 %: ratio 1.08
        setParameter (processor, "tempoRange_b", 2.0f);
        setParameter (processor, "fxType_a", 0.0f);     // echo
        setParameter (processor, "fxType_b", 4.0f);     // flanger
        setParameter (processor, "filter_b", 0.4f);
        setParameter (processor, "master", 4.0f);

        timeBlocks (state, processor);
    }

    /** From the call to a deck holding the decoded track, ready to play. */
    void loadFiveMinuteTrack (benchmark::State& state, const char* extension)
    {
        // Fetched before the loop, so getting the file is not part of the load time.
        const auto file = ql::bench::getTrackFile (extension);
        SornProcessor processor;

        for (auto _ : state)
        {
            if (! processor.loadTrackIntoDeck (0, file))
            {
                state.SkipWithError ("the file was refused");
                // SkipWithError only marks the run as failed; the loop has to be left by hand.
                break;
            }

            // The load goes on after the call returns. Pumping messages lets its result be
            // delivered to this thread, and the flag is looked at again about every millisecond.
            while (processor.trackSlots[0].loading)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

            // The end of loading does not mean success, so the audio itself is checked.
            if (processor.trackSlots[0].audio == nullptr)
            {
                state.SkipWithError ("the track did not load");
                break;
            }
        }
    }
}

BENCHMARK (processBlockAt44k)->Arg (64)->Arg (128)->Arg (256)->Arg (512);
BENCHMARK (processBlockWithThreePlayers)->Arg (64)->Arg (128)->Arg (256)->Arg (512);
// Wall-clock time is used because this thread mostly waits, and its CPU time would leave out work
// done on other threads.
BENCHMARK_CAPTURE (loadFiveMinuteTrack, mp3, ".mp3")->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (loadFiveMinuteTrack, m4a, ".m4a")->Unit (benchmark::kMillisecond)->UseRealTime();
