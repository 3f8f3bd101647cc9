/*
 * Measures the time to produce one 512-sample stereo block from a deck, from Rubber Band and from
 * SoundTouch, and reports it against the block's playing time. The three read the same generated
 * music, which is built once on first use, before any timed loop starts. The deck holds the track
 * and is sent back near its end, while the two stretchers are fed by hand until a block of output
 * is available. The tempo is the second benchmark argument in all three, read through ratioOf.
 */
#include <benchmark/benchmark.h>

#include "RealtimeFraction.h"
#include "engine/DeckPlayer.h"

#include <rubberband/RubberBandStretcher.h>
#include <SoundTouch.h>

#include <memory>
#include <vector>

// One deck rendering 512-sample blocks, plain and with keylock, beside two
// established stretchers at the same tempo on the same audio, so that the
// keylock cost can be read as a ratio to theirs.

namespace
{
    // One block at this rate lasts 512 / 44100 s, about 11.6 ms, which is the time handed to
    // reportRealtimeFraction.
    constexpr double sampleRate = 44100.0;
    constexpr int blockSize = 512;

    /** Thirty seconds of something shaped like music: a chord with harmonics,
        a kick-like thump on every beat at 126 BPM and a little noise. */
    std::shared_ptr<ql::TrackAudio> makeMusic()
    {
        auto audio = std::make_shared<ql::TrackAudio>();
        const auto length = (int) (30.0 * sampleRate);
        audio->sampleRate = sampleRate;
        audio->samples.setSize (2, length);
        juce::Random random (1234);
        // 60 / 126 * 44100 is 21000 samples, so the 1323000 samples hold exactly 63 beats.
        const auto beat = 60.0 / 126.0 * sampleRate;
        const auto twoPi = juce::MathConstants<double>::twoPi;

        for (int i = 0; i < length; ++i)
        {
            const auto t = i / sampleRate;
            auto v = 0.0;
            for (auto hz : { 110.0, 164.8, 220.0, 277.2, 329.6, 440.0, 659.3 })
                v += 0.06 * std::sin (twoPi * hz * t) + 0.02 * std::sin (twoPi * 3.0 * hz * t);

            // The thump restarts at each beat from the sine's zero, so it begins without a click,
            // and falls to about 37 % after 50 ms. By the next beat, 476 ms later, practically
            // nothing is left of it.
            const auto intoBeat = std::fmod ((double) i, beat) / sampleRate;
            v += 0.5 * std::exp (-intoBeat / 0.05) * std::sin (twoPi * 55.0 * intoBeat);
            // Noise of at most 0.01 either way, added on the left and subtracted on the right, is
            // the only difference between the channels.
            const auto noise = 0.02 * (random.nextDouble() - 0.5);
            audio->samples.setSample (0, i, (float) (v + noise));
            audio->samples.setSample (1, i, (float) (v - noise));
        }

        return audio;
    }

    // The static is initialised on the first call and shared from then on. Call it before the
    // timed loop, or the first iteration pays for making the music.
    const std::shared_ptr<ql::TrackAudio>& getMusic()
    {
        static const auto music = makeMusic();
        return music;
    }

    // Turns the argument into a speed factor: 108 becomes 1.08, which is faster than the original.
    double ratioOf (const benchmark::State& state) { return (double) state.range (1) / 100.0; }

    //==============================================================================
    void deckPlayer (benchmark::State& state)
    {
        ql::DeckPlayer deck;
        deck.prepare (sampleRate);
        deck.setTrack (getMusic(), 0.0);
        deck.postCommand (ql::DeckCommandType::play);

        ql::DeckContext context;
        context.keylock = state.range (0) != 0;
        context.pitchRatio = ratioOf (state);

        std::vector<float> left (blockSize), right (blockSize);
        // Two seconds before the end of the 30 s track, so 28.0. A block at 1.08 moves on by only
        // about 12.5 ms, so a seek posted after a block comes well before the audio runs out.
        const auto wrapAt = getMusic()->samples.getNumSamples() / sampleRate - 2.0;

        for (auto _ : state)
        {
            deck.render (left.data(), right.data(), blockSize, context, nullptr);
            benchmark::DoNotOptimize (left.data());

            if (deck.positionSeconds.load (std::memory_order_relaxed) > wrapAt)
                deck.postCommand (ql::DeckCommandType::seek, 1.0, true);
        }

        ql::bench::reportRealtimeFraction (state, blockSize / sampleRate);
    }

    /** Feeds input until a block of output is ready, then takes it; the input
        loops over the same audio. */
    void rubberBand (benchmark::State& state)
    {
        const auto tempo = ratioOf (state);
        // Rubber Band takes a time ratio, output length over input length, so it is the inverse of
        // the tempo: 0.92 becomes about 1.087. The other two take the tempo itself.
        RubberBand::RubberBandStretcher stretcher ((size_t) sampleRate, 2,
                                                   RubberBand::RubberBandStretcher::OptionProcessRealTime
                                                       | (state.range (0) != 0 ? RubberBand::RubberBandStretcher::OptionEngineFiner
                                                                               : RubberBand::RubberBandStretcher::OptionEngineFaster),
                                                   1.0 / tempo);
        constexpr int maxFeed = 4096;
        // Has to be set before the first process() call, and no later call may pass more than
        // this.
        stretcher.setMaxProcessSize (maxFeed);

        const auto& music = getMusic()->samples;
        std::vector<float> outLeft (blockSize), outRight (blockSize);
        float* outputs[] { outLeft.data(), outRight.data() };
        int readPosition = 0;

        for (auto _ : state)
        {
            // One feed does not always yield a full block, least of all at the start while the
            // stretcher fills up, so this may run several times or not at all in an iteration.
            while (stretcher.available() < blockSize)
            {
                // Feed what it asks for (a whole block when it asks for nothing),
                // as a real-time host would.
                const auto required = (int) stretcher.getSamplesRequired();
                // A request for 0 becomes 512, and one for 6000 is cut to 4096, with the rest fed
                // on the next pass.
                const auto wanted = std::min (required > 0 ? required : blockSize, maxFeed);
                // process() reads one contiguous run, so when too little is left the tail is
                // skipped and reading starts again at 0.
                if (readPosition + wanted > music.getNumSamples())
                    readPosition = 0;

                const float* inputs[] { music.getReadPointer (0, readPosition), music.getReadPointer (1, readPosition) };
                // The last argument says that more input follows; true would end the stream.
                stretcher.process (inputs, (size_t) wanted, false);
                readPosition += wanted;
            }

            stretcher.retrieve (outputs, blockSize);
            benchmark::DoNotOptimize (outLeft.data());
        }

        ql::bench::reportRealtimeFraction (state, blockSize / sampleRate);
    }

    void soundTouch (benchmark::State& state)
    {
        soundtouch::SoundTouch stretcher;
        stretcher.setSampleRate ((unsigned) sampleRate);
        stretcher.setChannels (2);
        stretcher.setTempo (ratioOf (state));

        const auto& music = getMusic()->samples;
        // SoundTouch works on interleaved samples, left then right, hence two floats for each
        // sample position. Its own counts are per channel, so a full buffer of 1024 floats is
        // passed as 512.
        std::vector<float> interleavedIn (2 * blockSize), interleavedOut (2 * blockSize);
        int readPosition = 0;

        for (auto _ : state)
        {
            while ((int) stretcher.numSamples() < blockSize)
            {
                if (readPosition + blockSize > music.getNumSamples())
                    readPosition = 0;

                // The interleaving lies inside the timed loop and is part of the figure.
                for (int i = 0; i < blockSize; ++i)
                {
                    interleavedIn[(size_t) (2 * i)] = music.getSample (0, readPosition + i);
                    interleavedIn[(size_t) (2 * i + 1)] = music.getSample (1, readPosition + i);
                }

                stretcher.putSamples (interleavedIn.data(), blockSize);
                readPosition += blockSize;
            }

            stretcher.receiveSamples (interleavedOut.data(), blockSize);
            benchmark::DoNotOptimize (interleavedOut.data());
        }

        ql::bench::reportRealtimeFraction (state, blockSize / sampleRate);
    }
}

// Arguments: {keylock (deck) or engine (Rubber Band: 0 faster, 1 finer), tempo x 100}.
BENCHMARK (deckPlayer)->ArgNames ({ "keylock", "tempo" })->Args ({ 0, 92 })->Args ({ 0, 108 })->Args ({ 1, 92 })->Args ({ 1, 108 });
BENCHMARK (rubberBand)->ArgNames ({ "finer", "tempo" })->Args ({ 0, 92 })->Args ({ 0, 108 })->Args ({ 1, 92 })->Args ({ 1, 108 });
// The first argument is not read; it keeps the tempo in second place, where ratioOf looks for it.
BENCHMARK (soundTouch)->ArgNames ({ "unused", "tempo" })->Args ({ 0, 92 })->Args ({ 0, 108 });
