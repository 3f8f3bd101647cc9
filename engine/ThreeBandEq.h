#pragma once

#include <array>

#include "engine/OnePoleSmoother.h"
#include "engine/RealtimeAttributes.h"
#include "engine/SvfFilter.h"

namespace ql
{
    /** The channel equaliser: a three-band isolator whose bands are split by
        fourth-order Linkwitz-Riley crossovers at 250 Hz and 2500 Hz, so that with
        every band at unity the bands sum back to the input's magnitude, and a band
        at gain 0 (a kill) is removed completely.

        Band gains come from `getEqBandGain` (Decibels.h) and are smoothed per
        sample over 10 ms; the first block after `prepare` starts at its targets.

        Thread-safe: no. `prepare` on the message thread while audio is stopped,
        the rest on the audio thread. Realtime-safe: yes, except `prepare`. */
    class ThreeBandEq
    {
    public:
        ThreeBandEq();

        /** Sets the crossovers for the sample rate (each at most 0.45 x rate),
            clears the filters and arms `snapGains`. */
        void prepare (double sampleRate);

        /** One sample of one channel (0 left, 1 right) through the bands with the
            given linear gains. The caller keeps the gains equal for both channels. */
        float processSample (int channel, float x, float lowGain, float midGain, float highGain) noexcept SORN_NONBLOCKING
        {
            auto* s = filters.data() + (channel == 0 ? 0 : sectionsPerChannel);

            const auto low = s[8].processAllPass (s[1].processLowPass (s[0].processLowPass (x)));
            const auto h = s[3].processHighPass (s[2].processHighPass (x));
            const auto mid = s[5].processLowPass (s[4].processLowPass (h));
            const auto high = s[7].processHighPass (s[6].processHighPass (h));

            return low * lowGain + mid * midGain + high * highGain;
        }

        /** A stereo block in place: the three smoothers glide towards the target
            gains (or jump there on the first block after `prepare`), stepping once
            per sample before that sample is filtered. */
        void process (float* left, float* right, int numSamples,
                      float lowTarget, float midTarget, float highTarget) noexcept SORN_NONBLOCKING;

        static constexpr int sectionsPerChannel = 9;

        /** Left channel's nine sections, then the right's: 0-1 low-pass at the lower
            crossover, 2-3 high-pass there, 4-5 low-pass and 6-7 high-pass at the
            upper one, 8 the all-pass that matches the low band's phase to the
            upper split. */
        std::array<SvfFilter, 2 * sectionsPerChannel> filters;
        OnePoleSmoother lowGain, midGain, highGain;
        bool snapGains = true;
    };
}
