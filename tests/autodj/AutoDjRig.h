#pragma once

#include <gtest/gtest.h>

#include "support/UniqueFolder.h"
#include "autodj/AutoDj.h"
#include "engine/ParameterLayout.h"
#include "library/AnalysisSignals.h"
#include "library/TrackAnalysis.h"
#include "support/AudioFiles.h"
#include "support/MessageLoop.h"
#include "support/MixerRig.h"
#include "browser/BrowserTestSupport.h"

#include <cmath>
#include <vector>

namespace ql::test
{
    /** A dance track built from 32-beat phrases, one letter a phrase: I intro
        (hats and clicks), M main (kicks too), B break (a held chord, no drums),
        O outro (hats and clicks). A click on every beat (except in breaks) marks
        the grid in the rendered output; the track sits on one channel only, so
        that two decks can be told apart in the master output. */
    struct PhrasedTrack
    {
        PhrasedTrack (double bpmToUse, double firstBeatToUse, const juce::String& phrasesToUse, int channel,
                      double sampleRate = 44100.0)
            : bpm (bpmToUse), firstBeat (firstBeatToUse), phrases (phrasesToUse),
              maker (sampleRate, firstBeatToUse + phrasesToUse.length() * 32 * 60.0 / bpmToUse + 0.2)
        {
            const auto period = 60.0 / bpm;

            for (int p = 0; p < phrases.length(); ++p)
            {
                const auto letter = phrases[p];

                for (int b = 0; b < 32; ++b)
                {
                    const auto t = firstBeat + (p * 32 + b) * period;

                    if (letter == 'B')
                    {
                        if (b % 4 == 0)
                            maker.addChord (t, t + 4.0 * period, { 57, 60, 64 }, 0.04f);
                        continue;
                    }

                    maker.addClick (t, 0.45f);
                    maker.addHat (t + 0.5 * period, 0.06f);

                    if (letter == 'M')
                        maker.addKick (t, 0.35f);
                }
            }

            // One channel only: the other side of the master output stays the other deck's.
            maker.buffer.clear (1 - channel, 0, maker.buffer.getNumSamples());
        }

        double getBeatTime (double beat) const { return firstBeat + beat * 60.0 / bpm; }

        double bpm, firstBeat;
        juce::String phrases;
        TrackMaker maker;
    };

    /** A processor driven offline: the test clock advances 33 ms of rendered audio
        between Auto DJ ticks, and what each tick set is recorded with the decks'
        positions. */
    struct AutoDjRig
    {
        struct Snapshot
        {
            int64_t sample = 0;                 // output sample at the tick
            int32_t state = 0, deck = 0, echoDeck = -1, currentEntry = -1;
            double mixStartBeat = -1.0, entryBeat = -1.0;
            std::array<double, 2> beat {};      // each deck's beat on its own grid
            std::array<bool, 2> playing {};
            std::array<double, 2> ratio {}, bpm {};       // the rate each deck plays at (0 when stopped)
            std::array<double, 2> tempoRatio {};          // each deck's tempo ratio without phase correction
            std::array<float, 2> fader {}, eqLow {}, eqMid {}, eqHigh {}, filter {}, tempo {}, fxOn {};
        };

        AutoDjRig() : rig (2, 44100.0, 512)
        {
            folder = ql::test::makeUniqueFolder ("run", juce::File (SORN_TEST_ARTEFACTS_DIR).getChildFile ("autodj"));
            folder.createDirectory();
        }

        ~AutoDjRig() { folder.deleteRecursively(); }

        /** Writes the track as a WAV file, analyses it with the real analysis and
            puts it in the collection; returns the path. */
        juce::String addTrack (const PhrasedTrack& track, const juce::String& name)
        {
            const auto file = folder.getChildFile (name + ".wav");
            EXPECT_TRUE (writeAudioFile (file, track.maker.buffer, track.maker.sampleRate, 24));

            const auto result = analyzeTrack (track.maker.buffer, track.maker.sampleRate, nullptr);
            EXPECT_TRUE (result.ok);

            Track record;
            record.path = file.getFullPathName();
            record.title = name;
            processor().collection.putTrack (record);
            processor().collection.storeAnalysis (record.path, result);
            return record.path;
        }

        int makePlaylist (const juce::StringArray& paths)
        {
            auto& collection = processor().collection;
            const auto index = collection.createPlaylist ("Auto DJ test");
            collection.addToPlaylist (index, paths);
            return index;
        }

        SornProcessor& processor() { return rig.processor; }
        AutoDj& autoDj() { return rig.processor.autoDj; }

        float param (const char* base, int deck) { return processor().getRawParameter (makeDeckParamId (base, deck))->load(); }

        /** One tick of the test clock: waits for finished loads, renders 33 ms and
            ticks the Auto DJ through the processor's timer step. */
        void step()
        {
            auto& p = processor();

            if (p.trackSlots[0].loading || p.trackSlots[1].loading)
                pumpUntil ([&p] { return ! p.trackSlots[0].loading && ! p.trackSlots[1].loading; }, 20000);

            rig.renderSamples (tickSamples);
            p.timerCallback();
            record();
        }

        /** Steps until the predicate holds or the rendered time is up; false on timeout. */
        template <typename Predicate>
        bool runUntil (Predicate done, double maxSeconds)
        {
            const auto limit = rendered() + (int64_t) (maxSeconds * rig.sampleRate);

            while (! done())
            {
                if (rendered() > limit)
                    return false;

                step();
            }

            return true;
        }

        int64_t rendered() const { return (int64_t) rig.output[0].size(); }

        void record()
        {
            Snapshot s;
            auto& a = autoDj();
            s.sample = rendered();
            s.state = a.state;
            s.deck = a.deck;
            s.echoDeck = a.echoDeck;
            s.currentEntry = a.currentEntry;
            s.mixStartBeat = a.mixStartBeat;
            s.entryBeat = a.entryBeat;

            for (int d = 0; d < 2; ++d)
            {
                s.beat[(size_t) d] = a.getCurrentBeat (d);
                s.playing[(size_t) d] = processor().deckPlayers[(size_t) d].playingPublished.load();
                s.ratio[(size_t) d] = processor().deckPlayers[(size_t) d].ratePublished.load();
                s.tempoRatio[(size_t) d] = processor().deckPlayers[(size_t) d].tempoRatio.load();
                s.bpm[(size_t) d] = processor().trackSlots[(size_t) d].bpm;
                s.fader[(size_t) d] = param ("fader", d);
                s.eqLow[(size_t) d] = param ("eqLow", d);
                s.eqMid[(size_t) d] = param ("eqMid", d);
                s.eqHigh[(size_t) d] = param ("eqHigh", d);
                s.filter[(size_t) d] = param ("filter", d);
                s.tempo[(size_t) d] = param ("tempo", d);
                s.fxOn[(size_t) d] = param ("fxOn", d);
            }

            history.push_back (s);
        }

        /** Sample indices of the clicks on one output channel: steps in the signal
            larger than the threshold, at least 100 ms apart. */
        std::vector<int64_t> findClicks (int channel, int64_t from, int64_t to, float threshold) const
        {
            const auto& x = rig.output[(size_t) channel];
            std::vector<int64_t> clicks;
            int64_t last = -1000000;

            for (auto i = std::max<int64_t> (1, from); i < std::min<int64_t> (to, (int64_t) x.size()); ++i)
            {
                if (std::abs (x[(size_t) i] - x[(size_t) i - 1]) > threshold && i - last > (int64_t) (0.1 * rig.sampleRate))
                {
                    clicks.push_back (i);
                    last = i;
                }
            }

            return clicks;
        }

        /** RMS of one channel over [from, to). */
        double rms (int channel, int64_t from, int64_t to) const
        {
            const auto& x = rig.output[(size_t) channel];
            double sum = 0.0;
            int64_t n = 0;

            for (auto i = std::max<int64_t> (0, from); i < std::min<int64_t> (to, (int64_t) x.size()); ++i, ++n)
                sum += (double) x[(size_t) i] * x[(size_t) i];

            return n > 0 ? std::sqrt (sum / (double) n) : 0.0;
        }

        /** The first snapshot at or after a sample (the last one when none). */
        const Snapshot& at (int64_t sample) const
        {
            for (const auto& s : history)
                if (s.sample >= sample)
                    return s;

            return history.back();
        }

        bool writeOutput (const juce::File& file) const
        {
            juce::AudioBuffer<float> buffer (2, (int) rendered());

            for (int ch = 0; ch < 2; ++ch)
                std::copy (rig.output[(size_t) ch].begin(), rig.output[(size_t) ch].end(), buffer.getWritePointer (ch));

            return writeAudioFile (file, buffer, rig.sampleRate, 16);
        }

        static constexpr int tickSamples = 1455; // 33 ms at 44.1 kHz

        ScopedConfigHome home;
        MixerRig rig;
        juce::File folder;
        std::vector<Snapshot> history;
    };
}
