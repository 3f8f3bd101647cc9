#include "library/KeyAnalysis.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cmath>

#include "library/AnalysisFft.h"

namespace ql
{
    namespace
    {
        constexpr int keyFrameOrder = 13;
        constexpr int keyFrameSize = 1 << keyFrameOrder;
        constexpr int keyHop = keyFrameSize / 2;

        using Chroma = std::array<double, 12>;

        constexpr Chroma majorProfile { 6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88 };
        constexpr Chroma minorProfile { 6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17 };

        /** Pearson correlation of the chroma with the profile turned to a tonic;
            0 when either side is flat (a flat chroma has no key). */
        double correlate (const Chroma& chroma, const Chroma& profile, int tonic)
        {
            double meanC = 0.0, meanP = 0.0;
            for (int pc = 0; pc < 12; ++pc)
            {
                meanC += chroma[(size_t) pc];
                meanP += profile[(size_t) pc];
            }
            meanC /= 12.0;
            meanP /= 12.0;

            double cross = 0.0, varC = 0.0, varP = 0.0;
            for (int pc = 0; pc < 12; ++pc)
            {
                const auto c = chroma[(size_t) pc] - meanC;
                const auto p = profile[(size_t) ((pc - tonic + 12) % 12)] - meanP;
                cross += c * p;
                varC += c * c;
                varP += p * p;
            }

            const auto norm = std::sqrt (varC * varP);
            return norm > 1e-300 ? cross / norm : 0.0;
        }
    }

    int detectKey (const std::vector<float>& signal, double analysisRate)
    {
        const auto length = (int) signal.size();
        if (length < keyFrameSize || ! (analysisRate > 0.0))
            return -1;

        // Pitch class of each bin between 100 Hz and 2 kHz (A = 9, C = 0); -1 elsewhere.
        std::vector<int> binClass (keyFrameSize / 2, -1);
        auto firstBin = keyFrameSize / 2, lastBin = 0;
        for (int bin = 1; bin < keyFrameSize / 2; ++bin)
        {
            const auto f = bin * analysisRate / keyFrameSize;
            if (f >= 100.0 && f <= 2000.0)
            {
                const auto semitones = (int) std::lround (12.0 * std::log2 (f / 440.0));
                binClass[(size_t) bin] = ((semitones + 9) % 12 + 12) % 12;
                firstBin = std::min (firstBin, bin);
                lastBin = std::max (lastBin, bin);
            }
        }

        // No bin in the band (an analysis rate too low for 100 Hz to 2 kHz).
        if (firstBin > lastBin)
            return -1;

        std::vector<float> window (keyFrameSize);
        for (int i = 0; i < keyFrameSize; ++i)
            window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / keyFrameSize));

        AnalysisFft fft (keyFrameOrder);
        auto* input = fft.getInput();
        // Only the band's bins are needed: magnitudes[bin - firstBin].
        std::vector<float> magnitudes ((size_t) (lastBin - firstBin + 1));
        Chroma track {};
        auto framesCounted = 0;

        // Only whole frames: a frame cut by the end of the track would weigh a
        // shorter stretch of it as much as a full one.
        for (int start = 0; start + keyFrameSize <= length; start += keyHop)
        {
            for (int i = 0; i < keyFrameSize; ++i)
                input[i] = signal[(size_t) (start + i)] * window[(size_t) i];

            fft.transform (magnitudes.data(), firstBin, lastBin);

            Chroma frame {};
            auto sum = 0.0;
            for (int bin = firstBin; bin <= lastBin; ++bin)
            {
                if (binClass[(size_t) bin] >= 0)
                {
                    const auto m = magnitudes[(size_t) (bin - firstBin)];
                    frame[(size_t) binClass[(size_t) bin]] += m;
                    sum += m;
                }
            }

            if (sum > 1e-6)
            {
                for (int pc = 0; pc < 12; ++pc)
                    track[(size_t) pc] += frame[(size_t) pc] / sum;
                ++framesCounted;
            }
        }

        // Silence has no key: without this every profile would correlate 0 and the
        // first candidate, C major, would be reported.
        if (framesCounted == 0)
            return -1;

        auto bestKey = -1;
        auto bestCorrelation = 0.0;

        for (int mode = 0; mode < 2; ++mode)
        {
            for (int tonic = 0; tonic < 12; ++tonic)
            {
                const auto r = correlate (track, mode == 0 ? majorProfile : minorProfile, tonic);
                if (bestKey < 0 || r > bestCorrelation)
                {
                    bestKey = mode * 12 + tonic;
                    bestCorrelation = r;
                }
            }
        }

        return bestCorrelation > 0.0 ? bestKey : -1;
    }
}
