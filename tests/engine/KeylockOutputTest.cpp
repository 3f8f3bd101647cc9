#include <gtest/gtest.h>

#include "engine/DeckPlayer.h"
#include "support/DeckRig.h"
#include "support/TrackSignals.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

using ql::DeckCommandType;
using ql::test::DeckRig;

namespace
{
    constexpr double rate = 44100.0;
    constexpr double startSeconds = 1.0;

    std::vector<float> playWithKeylock (std::shared_ptr<ql::TrackAudio> track, double ratio, double seconds)
    {
        DeckRig rig (rate, 256);
        rig.context.pitchRatio = ratio;
        rig.context.keylock = true;
        rig.deck.setTrack (std::move (track), startSeconds);
        rig.deck.postCommand (DeckCommandType::play);
        rig.renderSeconds (seconds);
        rig.expectRealtimeSafe();
        return rig.left;
    }

    double rmsOf (const std::vector<float>& x, size_t from, size_t to)
    {
        double sum = 0.0;
        for (auto i = from; i < to; ++i)
            sum += (double) x[i] * x[i];
        return std::sqrt (sum / (double) (to - from));
    }

    /** Four on the floor at 120 BPM: a kick on every beat, a snare with it on
        two and four, a closed hat on every off-beat; an attack every 250 ms. */
    std::shared_ptr<ql::TrackAudio> makeDrumLoop (double seconds)
    {
        std::mt19937 noise (5);
        std::uniform_real_distribution<float> u (-1.0f, 1.0f);
        const auto pi = juce::MathConstants<double>::pi;

        return ql::test::makeTrack (seconds, rate, [&] (int i, int)
        {
            const auto t = i / rate;
            const auto eighth = (int) std::floor (t / 0.25);
            const auto since = t - eighth * 0.25;
            const auto beat = eighth / 2;
            const auto n = u (noise);

            if (eighth % 2 == 1)
                return (float) (0.25 * n * std::exp (-since / 0.01));

            auto v = 0.6 * std::sin (2.0 * pi * (55.0 * since + 60.0 * 0.02 * (1.0 - std::exp (-since / 0.02)))) * std::exp (-since / 0.06);
            if (beat % 2 == 1)
                v += 0.35 * n * std::exp (-since / 0.04);
            return (float) v;
        });
    }

    class KeylockOutput : public testing::TestWithParam<double> {};

    // A held chord keeps its level through the stretch: the grains line up, so
    // they neither cancel nor pile up where they overlap.
    TEST_P (KeylockOutput, aHeldChordKeepsASteadyLevel)
    {
        const auto ratio = GetParam();
        const auto pi = juce::MathConstants<double>::pi;
        const auto chord = ql::test::makeTrack (12.0, rate, [=] (int i, int)
        {
            const auto t = i / rate;
            return (float) (0.2 * (std::sin (2.0 * pi * 220.0 * t) + std::sin (2.0 * pi * 330.0 * t + 1.0)
                                   + std::sin (2.0 * pi * 550.0 * t + 2.0)));
        });

        const auto y = playWithKeylock (chord, ratio, 8.0);
        const auto* x = chord->samples.getReadPointer (0);
        const auto input = rmsOf (std::vector<float> (x, x + (int) (2.0 * rate)), 0, (size_t) (2.0 * rate));

        // Four periods of the chord's 110 Hz root: a steady chord's level there is constant.
        const auto window = (size_t) std::lround (4.0 * rate / 110.0);
        double lowest = 1.0e9, highest = 0.0;

        for (auto from = (size_t) (0.2 * rate); from + window <= y.size(); from += window / 3)
        {
            const auto level = rmsOf (y, from, from + window);
            lowest = std::min (lowest, level);
            highest = std::max (highest, level);
        }

        EXPECT_GT (20.0 * std::log10 (lowest / input), -1.0);
        EXPECT_LT (20.0 * std::log10 (highest / input), 1.0);
    }

    // Every drum hit of the stretch played is heard once, where the position
    // says: none lost where a grain is skipped, none doubled where one repeats.
    TEST_P (KeylockOutput, everyDrumHitIsHeardOnceInItsPlace)
    {
        const auto ratio = GetParam();
        const auto y = playWithKeylock (makeDrumLoop (20.0), ratio, 12.0);

        // Level in 2 ms steps; an attack is a rise to 4 times the level of 10 ms
        // before, above the quietest hit's level, at least 16 ms after the last
        // (a hit doubled by a repeated grain comes back a frame, 20 ms, later).
        const auto step = (size_t) (0.002 * rate);
        std::vector<double> level;
        for (size_t from = 0; from + step <= y.size(); from += step)
            level.push_back (rmsOf (y, from, from + step));

        std::vector<double> attacks; // track seconds
        size_t lastAttack = 0;
        for (size_t k = 5; k < level.size(); ++k)
        {
            if (level[k] > 0.05 && level[k] > 4.0 * level[k - 5] && (attacks.empty() || k - lastAttack >= 8))
            {
                attacks.push_back (startSeconds + (double) (k * step) / rate * ratio);
                lastAttack = k;
            }
        }

        // The hit the deck starts on is not counted, nor one cut by the end.
        const auto played = startSeconds + (double) y.size() / rate * ratio;
        const auto firstHit = std::ceil (startSeconds / 0.25 + 0.1), lastHit = std::floor (played / 0.25 - 0.1);
        attacks.erase (attacks.begin(), std::find_if (attacks.begin(), attacks.end(), [&] (double a) { return a > firstHit * 0.25 - 0.1; }));
        ASSERT_GE (lastHit - firstHit, 30.0);
        EXPECT_EQ ((double) attacks.size(), lastHit - firstHit + 1.0);

        // Within a grain's search radius (10 ms) of its place, each hit once.
        auto previousHit = firstHit - 1.0;
        for (auto heardAt : attacks)
        {
            const auto hit = std::round (heardAt / 0.25);
            EXPECT_NEAR (heardAt, hit * 0.25, 0.012) << "an attack heard at " << heardAt << " s of the track";
            EXPECT_EQ (hit, previousHit + 1.0) << "an attack heard at " << heardAt << " s of the track";
            previousHit = hit;
        }
    }

    INSTANTIATE_TEST_SUITE_P (Ratios, KeylockOutput, testing::Values (0.92, 1.08),
                              [] (const auto& info) { return info.param < 1.0 ? std::string ("slower") : std::string ("faster"); });
}
