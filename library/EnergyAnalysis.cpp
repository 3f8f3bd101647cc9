/*
 * Rates a track's energy from 1 to 10 by mixing loudness, tempo, brightness and the rate of
 * high-frequency onsets. One pass over the chosen region gathers the power sums and short block
 * energies, and the later steps work only from those. Input that is too short, too quiet or
 * without a valid tempo or rate returns the result as constructed.
 */
#include "library/EnergyAnalysis.h"

#include <cmath>

#include "library/AnalysisSupport.h"

namespace ql
{
    EnergyResult computeEnergy (const std::vector<float>& signal, double analysisRate, double bpm,
                                double kickStart, double kickEnd)
    {
        EnergyResult result;
        const auto length = (int64_t) signal.size();

        // Written as negations so that NaN is rejected too.
        if (! (bpm > 0.0) || ! (analysisRate > 0.0))
            return result;

        const auto toIndex = [&] (double seconds)
        {
            return std::clamp ((int64_t) (seconds * analysisRate), (int64_t) 0, length);
        };

        int64_t from = 0, to = length;
        // Without a valid kick range the whole signal is measured.
        if (kickEnd > kickStart)
        {
            from = toIndex (kickStart);
            to = toIndex (kickEnd);
        }

        const auto regionLength = to - from;
        if (regionLength < (int64_t) (analysisRate * 4.0))
            return result;

        SvfFilter first, second;
        // Stays below half the sample rate; the second term takes over under about 6667 Hz.
        const auto cutoff = std::min (3000.0, 0.45 * analysisRate);
        first.setCutoff (cutoff, analysisFilterQ, analysisRate);
        second.setCutoff (cutoff, analysisFilterQ, analysisRate);

        const auto blockSize = std::max ((int64_t) 1, (int64_t) (analysisRate * 0.005));
        std::vector<double> blocks;
        blocks.reserve ((size_t) (regionLength / blockSize) + 1);

        double total = 0.0, high = 0.0, block = 0.0;
        int64_t inBlock = 0;

        // Start 50 ms early so that the filters have settled when the region begins.
        for (auto i = std::max ((int64_t) 0, from - (int64_t) (0.05 * analysisRate)); i < to; ++i)
        {
            const auto x = signal[(size_t) i];
            first.process (x);
            // Feeding one high-pass into the other gives a steeper cut below the cutoff.
            second.process (first.high);

            if (i < from)
                continue;

            const auto y = (double) second.high;
            total += (double) x * x;
            high += y * y;
            block += y * y;

            // Blocks last about 5 ms; an incomplete one at the end is dropped.
            if (++inBlock == blockSize)
            {
                blocks.push_back (block);
                block = 0.0;
                inBlock = 0;
            }
        }

        // A mean square under 1e-8 is below -80 dB. Returning here also keeps the logarithm and
        // the division by total valid.
        if (total / (double) regionLength < 1e-8)
            return result;

        result.loudnessDb = 10.0 * std::log10 (total / (double) regionLength);
        result.brightnessDb = 10.0 * std::log10 ((high + 1e-12) / total);

        // This floor keeps tiny rises after near-silence from counting as onsets.
        const auto u0 = 0.0001 * getPercentile (blocks, 0.9) + 1e-12;
        auto onsets = 0;
        auto lastOnset = -1;

        for (int i = 4; i < (int) blocks.size(); ++i)
        {
            const auto quietest = std::min ({ blocks[(size_t) i - 1], blocks[(size_t) i - 2],
                                              blocks[(size_t) i - 3], blocks[(size_t) i - 4] });

            // Onsets must be 10 blocks apart, about 50 ms: after one at block 20, the next can
            // come at 30.
            if (blocks[(size_t) i] > 2.5 * (quietest + u0) && (lastOnset < 0 || i - lastOnset >= 10))
            {
                ++onsets;
                lastOnset = i;
            }
        }

        const auto seconds = (double) regionLength / analysisRate;
        result.onsetsPerBeat = onsets / (seconds * bpm / 60.0);

        const auto unit = [] (double x) { return std::clamp (x, 0.0, 1.0); };
        // The weights add up to 1. At -8 dB and 132 bpm, with brightness -24 dB and 2 onsets per
        // beat, the mix is 0.3 + 0.3 + 0 + 0 = 0.6; 5.4 rounds to 5 and the energy is 6.
        const auto mix = 0.3 * unit ((result.loudnessDb + 18.0) / 10.0)
                       + 0.3 * unit ((bpm - 112.0) / 20.0)
                       + 0.15 * unit ((result.brightnessDb + 24.0) / 14.0)
                       + 0.25 * unit ((result.onsetsPerBeat - 2.0) / 4.0);
        result.energy = std::clamp (1 + (int) std::round (9.0 * mix), 1, 10);
        return result;
    }
}
