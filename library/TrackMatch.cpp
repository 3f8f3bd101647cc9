/*
 * Rates how well one track follows another, giving key, tempo and energy partial scores from 0 to
 * 1 and blending them with fixed weights. The pick scans a candidate list with that blend, while
 * the match text shows the key pair and tempo difference behind it. Unknown values score a neutral
 * 0.5, so a track lacking data ranks between good and bad matches. The functions share no state
 * and can be called in any order.
 */
#include "library/TrackMatch.h"

#include <cmath>

#include "library/MusicalKey.h"

namespace ql
{
    int getKeyRelation (int keyA, int keyB) noexcept
    {
        if (! isValidKey (keyA) || ! isValidKey (keyB))
            return 0;

        // Clockwise steps from A to B; adding 12 keeps the remainder from going negative. From
        // position 11 to 1 gives c = 2, the reverse gives c = 10, and d is 2 both ways.
        const auto c = (getCirclePosition (keyB) - getCirclePosition (keyA) + 12) % 12;
        const auto d = std::min (c, 12 - c);
        const auto sameMode = (keyA >= 12) == (keyB >= 12);

        if (d == 0)
            return sameMode ? 1 : 2;
        if (d == 1)
            return sameMode ? 3 : 4;
        // Tests c rather than d because only the clockwise move counts; two steps back falls
        // through to 6.
        if (c == 2 && sameMode)
            return 5;
        return 6;
    }

    double scoreKeyMatch (int keyA, int keyB) noexcept
    {
        switch (getKeyRelation (keyA, keyB))
        {
            case 1:  return 1.0;
            case 2:
            case 3:  return 0.9;
            case 4:  return 0.6;
            case 0:
            case 5:  return 0.5;
            default: break;
        }

        // Only relation 6 gets here. Two steps back, or two steps either way with a change of
        // mode, keep a small score; anything farther gets 0.
        const auto c = (getCirclePosition (keyB) - getCirclePosition (keyA) + 12) % 12;
        return std::min (c, 12 - c) == 2 ? 0.15 : 0.0;
    }

    double getTempoDifference (double bpmA, double bpmB) noexcept
    {
        if (bpmA <= 0.0 || bpmB <= 0.0)
            return 0.0;

        // Logarithms compare ratios, so half and double count as equally far. For A = 140 and B =
        // 75 the choice is 150, about +7.1 %.
        auto choice = bpmB;
        for (auto candidate : { bpmB * 0.5, bpmB * 2.0 })
            if (std::abs (std::log (candidate / bpmA)) < std::abs (std::log (choice / bpmA)))
                choice = candidate;

        return (choice / bpmA - 1.0) * 100.0;
    }

    double scoreTempoMatch (double bpmA, double bpmB) noexcept
    {
        // Needed here because getTempoDifference returns 0 for an unknown tempo, which would
        // otherwise score a perfect 1.
        if (bpmA <= 0.0 || bpmB <= 0.0)
            return 0.5;

        // A difference of 4.5 % gives 1 - 3.5 / 7 = 0.5.
        return std::clamp (1.0 - (std::abs (getTempoDifference (bpmA, bpmB)) - 1.0) / 7.0, 0.0, 1.0);
    }

    double scoreEnergyMatch (int energy, double target) noexcept
    {
        if (energy <= 0 || target <= 0.0)
            return 0.5;

        return std::clamp (1.0 - std::abs (energy - target) / 6.0, 0.0, 1.0);
    }

    double scoreTrackMatch (int keyA, double bpmA, int keyB, double bpmB) noexcept
    {
        return 0.55 * scoreKeyMatch (keyA, keyB) + 0.45 * scoreTempoMatch (bpmA, bpmB);
    }

    double getTargetEnergy (int curve, double progress, double low, double high) noexcept
    {
        const auto p = std::clamp (progress, 0.0, 1.0);
        const auto span = high - low;

        switch (curve)
        {
            case energyCurveRising: return low + p * span;
            // Climbs to high at 70 % of the set, then falls back halfway: from 4 to 8, the target
            // is 8 at 0.7 and 6 at the end.
            case energyCurvePeak:   return p < 0.7 ? low + p * span / 0.7
                                                   : high - (p - 0.7) * (0.5 * span) / 0.3;
            case energyCurveTop:    return high;
            default:                return 0.0;
        }
    }

    int pickBestMatch (int key, double bpm, const std::vector<MatchCandidate>& candidates, int currentIndex,
                       double targetEnergy)
    {
        const auto n = (int) candidates.size();
        auto best = -1;
        // Below the lowest possible score, so a usable candidate scoring 0 can still be picked.
        auto bestScore = -1.0;

        for (int i = 1; i <= n; ++i)
        {
            // The second remainder keeps the index in range for a negative currentIndex; -1 starts
            // the scan at entry 0. An empty list skips the loop, so n is not 0 here.
            const auto index = ((currentIndex + i) % n + n) % n;
            const auto& candidate = candidates[(size_t) index];
            if (! candidate.usable)
                continue;

            const auto trackScore = scoreTrackMatch (key, bpm, candidate.key, candidate.bpm);
            const auto score = targetEnergy > 0.0
                                 ? 0.4 * scoreEnergyMatch (candidate.energy, targetEnergy) + 0.6 * trackScore
                                 : trackScore;

            // The margin stops rounding noise from letting a later entry displace an equal earlier
            // one.
            if (score > bestScore + 1e-6)
            {
                best = index;
                bestScore = score;
            }
        }

        return best;
    }

    juce::String getMatchText (int keyA, double bpmA, int keyB, double bpmB)
    {
        juce::String text;

        if (keyA >= 0 && keyB >= 0)
            text << getKeyWheelName (keyA) << "->" << getKeyWheelName (keyB);

        if (bpmA > 0.0 && bpmB > 0.0)
        {
            const auto difference = getTempoDifference (bpmA, bpmB);
            if (text.isNotEmpty())
                text << " ";
            if (difference >= 0.0)
                text << "+";
            text << juce::String (difference, 1) << "%";
        }

        return text;
    }

    int transposeKey (int key, int semitones) noexcept
    {
        if (! isValidKey (key))
            return key;

        // Wraps in both directions: key 13 moved by -3 gives -2, then 10, and returns as 22 in the
        // same mode.
        const auto pc = ((key % 12 + semitones) % 12 + 12) % 12;
        return key >= 12 ? pc + 12 : pc;
    }
}
