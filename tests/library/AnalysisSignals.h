#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <initializer_list>

namespace ql::test
{
    /** Builds a track in memory from drum hits and tones placed at exact times, so
        that the analysis can be checked against the grid it was made with. */
    class TrackMaker
    {
    public:
        TrackMaker (double sampleRateToUse, double seconds, int channels = 2)
            : sampleRate (sampleRateToUse), buffer (channels, (int) std::ceil (seconds * sampleRateToUse))
        {
            buffer.clear();
        }

        /** A kick drum: a sine falling from 150 Hz to 50 Hz with a 120 ms decay. */
        void addKick (double time, float level = 0.8f)
        {
            auto phase = 0.0;
            addShape (time, 0.3, [&] (double t)
            {
                phase += 2.0 * juce::MathConstants<double>::pi * (50.0 + 100.0 * std::exp (-t / 0.02)) / sampleRate;
                return level * std::sin (phase) * std::exp (-t / 0.12);
            });
        }

        /** A closed hi-hat: a 10 ms burst of noise, differentiated to keep it bright. */
        void addHat (double time, float level = 0.25f)
        {
            auto previous = 0.0;
            addShape (time, 0.05, [&] (double t)
            {
                const auto noise = random.nextDouble() * 2.0 - 1.0;
                const auto bright = noise - previous;
                previous = noise;
                return level * 0.5 * bright * std::exp (-t / 0.01);
            });
        }

        /** A click: one millisecond at full level. */
        void addClick (double time, float level = 0.7f)
        {
            addShape (time, 0.001, [&] (double) { return (double) level; });
        }

        /** A held tone with two harmonics and 5 ms ramps at both ends. */
        void addTone (double from, double to, double frequency, float level)
        {
            addShape (from, to - from, [&] (double t)
            {
                const auto w = 2.0 * juce::MathConstants<double>::pi * frequency * t;
                const auto ramp = std::min ({ 1.0, t / 0.005, (to - from - t) / 0.005 });
                return level * ramp * (std::sin (w) + 0.4 * std::sin (2.0 * w) + 0.15 * std::sin (3.0 * w));
            });
        }

        /** A chord of MIDI notes (60 = middle C) with its root an octave below. */
        void addChord (double from, double to, std::initializer_list<int> notes, float level = 0.08f)
        {
            for (auto note : notes)
                addTone (from, to, getNoteFrequency (note), level);
            addTone (from, to, getNoteFrequency (*notes.begin() - 12), level);
        }

        static double getNoteFrequency (int note) { return 440.0 * std::pow (2.0, (note - 69) / 12.0); }

        double sampleRate;
        juce::AudioBuffer<float> buffer;

    private:
        template <typename Shape>
        void addShape (double time, double length, Shape&& shape)
        {
            const auto start = (int) std::llround (time * sampleRate);
            const auto count = (int) std::llround (length * sampleRate);

            for (int i = std::max (0, start); i < std::min (buffer.getNumSamples(), start + count); ++i)
            {
                const auto v = (float) shape ((i - start) / sampleRate);
                for (int c = 0; c < buffer.getNumChannels(); ++c)
                    buffer.addSample (c, i, v);
            }
        }

        juce::Random random { 20260101 };
    };

    /** Kick on every beat and a hat on every off-beat from firstBeat to the end. */
    inline TrackMaker makeKickTrack (double sampleRate, double bpm, double firstBeat, double seconds,
                                     int channels = 2)
    {
        TrackMaker track (sampleRate, seconds, channels);
        const auto period = 60.0 / bpm;

        for (int beat = 0; firstBeat + beat * period < seconds; ++beat)
        {
            const auto t = firstBeat + beat * period;
            track.addKick (t);
            track.addHat (t + 0.5 * period);
        }

        return track;
    }
}

namespace ql::test
{
    /** The signal of a track as the analysis stages see it (channel 0). */
    inline std::vector<float> getChannel (const juce::AudioBuffer<float>& buffer)
    {
        return { buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples() };
    }

    /** A 44-bar dance track at 128 BPM whose bars start two pickup beats after
        `start`: 12 bars of hats (intro), 8 with kicks (main), 8 of a held chord
        without drums (break), 8 with kicks again and 8 of hats (outro). */
    struct StructuredTrack
    {
        static constexpr double bpm = 128.0;
        static constexpr double period = 60.0 / bpm;
        static constexpr double barPeriod = 4.0 * period;

        explicit StructuredTrack (double sampleRate, double start = 0.3)
            : downbeat (start + 2.0 * period), track (sampleRate, start + 2.0 * period + 44.0 * barPeriod + 0.5)
        {
            for (int beat = 0; beat < 2; ++beat)
                track.addHat (start + beat * period);

            for (int bar = 0; bar < 44; ++bar)
            {
                const auto barTime = downbeat + bar * barPeriod;
                const auto kicks = (bar >= 12 && bar < 20) || (bar >= 28 && bar < 36);

                if (bar >= 20 && bar < 28)
                {
                    track.addChord (barTime, barTime + barPeriod, { 60, 63, 67 }, 0.05f);
                    continue;
                }

                for (int beat = 0; beat < 4; ++beat)
                {
                    const auto t = barTime + beat * period;
                    track.addHat (t);
                    track.addHat (t + 0.5 * period);
                    if (kicks)
                        track.addKick (t);
                }
            }
        }

        double getBarTime (int bar) const { return downbeat + bar * barPeriod; }

        double downbeat;
        TrackMaker track;
    };
}
