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

        if (position >= loopOut)
            position = std::fmod (position - loopIn, loopLength) + loopIn;

        const auto zone = std::min (loopLength * 0.25, 0.004 * audio.sampleRate);
        const auto zoneStart = loopOut - zone;

        if (position >= zoneStart && position >= loopIn && zone > 0.0)
        {
            float aLeft, aRight, bLeft, bRight;
            readStereo (audio, position, aLeft, aRight);
            readStereo (audio, position - loopLength, bLeft, bRight);
            const auto blend = (float) ((position - zoneStart) / zone);
            left = aLeft + (bLeft - aLeft) * blend;
            right = aRight + (bRight - aRight) * blend;
            return;
        }

        readStereo (audio, position, left, right);
    }
}
