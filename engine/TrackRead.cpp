/*
 * Reads track audio at fractional positions with a four-sample cubic, with or without a loop.
 * readLooped wraps the position, then crossfades near the loop's end, taking its samples from
 * readInterpolated through readStereo. readLoopedRun tests whether a whole run can share one set
 * of weights and otherwise calls readLooped per position, so both paths must keep the same cubic
 * and the same crossfade zone. Nothing is stored between calls.
 */
#include "engine/TrackRead.h"

#include <algorithm>
#include <cmath>

namespace ql
{
    namespace
    {
        inline float sampleAt (const float* samples, int length, int index) noexcept
        {
            return (index >= 0 && index < length) ? samples[index] : 0.0f;
        }

        // Runs from s0 at t = 0 to s1 at t = 1, with sm1 and s2 shaping the slopes. readLoopedRun
        // holds the same polynomial as weights, so a change here must be made there too.
        inline float catmullRom (float sm1, float s0, float s1, float s2, float t) noexcept
        {
            return s0 + t * (0.5f * (s1 - sm1)
                             + t * (sm1 - 2.5f * s0 + 2.0f * s1 - 0.5f * s2
                                    + t * (0.5f * (s2 - sm1) + 1.5f * (s0 - s1))));
        }

        inline void readStereo (const TrackAudio& audio, double position, float& left, float& right) noexcept
        {
            left = readInterpolated (audio.samples.getReadPointer (0), audio.samples.getNumSamples(), position);
            right = readInterpolated (audio.samples.getReadPointer (1), audio.samples.getNumSamples(), position);
        }
    }

    float readInterpolated (const float* samples, int length, double position) noexcept
    {
        // Anything further than two samples outside the track cannot touch a real
        // sample; this also keeps the integer conversion below in range.
        if (! (position > -2.0 && position < (double) length + 1.0))
            return 0.0f;

        const auto floorPosition = std::floor (position);
        const auto i = (int) floorPosition;
        const auto t = (float) (position - floorPosition);

        // With length 10, an i from 1 to 7 has all four samples in range and needs no bounds
        // checks; other positions go through sampleAt.
        if (i >= 1 && i + 2 < length)
            return catmullRom (samples[i - 1], samples[i], samples[i + 1], samples[i + 2], t);

        return catmullRom (sampleAt (samples, length, i - 1), sampleAt (samples, length, i),
                           sampleAt (samples, length, i + 1), sampleAt (samples, length, i + 2), t);
    }

    void readLooped (const TrackAudio& audio, double position,
                     bool loopActive, double loopIn, double loopOut,
                     float& left, float& right) noexcept
    {
        if (! (loopActive && loopIn < loopOut))
        {
            readStereo (audio, position, left, right);
            return;
        }

        const auto loopLength = loopOut - loopIn;

        // With a loop from 1000 to 5000, position 5300 becomes fmod (4300, 4000) + 1000 = 1300.
        // Positions before loopIn are left alone, so playback can run into the loop.
        if (position >= loopOut)
            position = std::fmod (position - loopIn, loopLength) + loopIn;

        // For a loop of 4000 samples at 44100 Hz this is min (1000, 176.4) = 176.4 samples.
        const auto zone = std::min (loopLength * 0.25, 0.004 * audio.sampleRate);
        const auto zoneStart = loopOut - zone;

        if (position >= zoneStart && position >= loopIn && zone > 0.0)
        {
            float aLeft, aRight, bLeft, bRight;
            readStereo (audio, position, aLeft, aRight);
            readStereo (audio, position - loopLength, bLeft, bRight);
            // The blend nears 1 at loopOut, just where the second read nears loopIn, so the wrap
            // carries on in the same audio.
            const auto blend = (float) ((position - zoneStart) / zone);
            left = aLeft + (bLeft - aLeft) * blend;
            right = aRight + (bRight - aRight) * blend;
            return;
        }

        readStereo (audio, position, left, right);
    }

    void readLoopedRun (const TrackAudio& audio, double start, double step, int count,
                        bool loopActive, double loopIn, double loopOut,
                        float* left, float* right) noexcept
    {
        const auto length = audio.samples.getNumSamples();
        const auto end = start + (count - 1) * step;
        const auto looping = loopActive && loopIn < loopOut;
        // In the fast path step is 1, so end is the furthest position and testing it alone keeps
        // the whole run out of the crossfade zone.
        const auto beforeLoopEnd = ! looping
                                   || end < loopOut - std::min ((loopOut - loopIn) * 0.25, 0.004 * audio.sampleRate);

        // The fast path has no bounds checks: start >= 1 keeps l[k - 1] inside the track at k = 0,
        // and end + 2 < length keeps l[k + 2] inside at the last k.
        if (step != 1.0 || count <= 0 || ! beforeLoopEnd || ! (start >= 1.0 && end + 2.0 < (double) length))
        {
            for (int k = 0; k < count; ++k)
                readLooped (audio, start + k * step, loopActive, loopIn, loopOut, left[k], right[k]);
            return;
        }

        const auto floorStart = std::floor (start);
        const auto i0 = (int) floorStart;
        const auto t = (float) (start - floorStart);

        // The Catmull-Rom cubic written as weights of its four samples.
        const auto wm1 = t * (-0.5f + t * (1.0f - 0.5f * t));
        // At t = 0.5 the four weights are -0.0625, 0.5625, 0.5625 and -0.0625. They sum to 1 for
        // any t, so a constant signal keeps its level.
        const auto w0 = 1.0f + t * t * (-2.5f + 1.5f * t);
        const auto w1 = t * (0.5f + t * (2.0f - 1.5f * t));
        const auto w2 = t * t * (-0.5f + 0.5f * t);

        const auto* l = audio.samples.getReadPointer (0) + i0;
        const auto* r = audio.samples.getReadPointer (1) + i0;

        for (int k = 0; k < count; ++k)
            left[k] = wm1 * l[k - 1] + w0 * l[k] + w1 * l[k + 1] + w2 * l[k + 2];

        for (int k = 0; k < count; ++k)
            right[k] = wm1 * r[k - 1] + w0 * r[k] + w1 * r[k + 1] + w2 * r[k + 2];
    }
}
