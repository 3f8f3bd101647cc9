#include <gtest/gtest.h>

#include "engine/DeckFx.h"
#include "support/SignalAnalysis.h"

namespace
{
    using namespace ql::test;
    using Fx = ql::DeckFx;

    class ReverbTailAt : public ::testing::TestWithParam<RateAndBlock> {};

    // A reverb thrown on a short sound and switched off at once still answers it
    // (the tank answers only after its pre-delay and shortest comb), rings out
    // by itself, and leaves the path 100 ms after its output has gone below
    // -100 dB, never while it is still heard. Blocks of any size, at any rate.
    TEST_P (ReverbTailAt, answersAShortSoundSwitchedOffAtOnceAndEndsOnlyWhenQuiet)
    {
        const auto p = GetParam();
        Fx fx;
        fx.prepare (p.sampleRate, p.blockSize);

        Fx::Settings on;
        on.type = Fx::reverb;
        on.enabled = true;
        on.param = 0.0f;
        on.amount = 1.0f;
        auto off = on;
        off.enabled = false;

        const auto burstLength = (int) (0.005 * p.sampleRate);
        auto left = makeNoise (burstLength, 0.5f);
        auto right = left;
        renderInBlocks (left, right, p.blockSize, [&] (float* l, float* r, int n, int) { fx.process (l, r, n, on, 0.0); });

        std::vector<float> tail ((size_t) (6.0 * p.sampleRate), 0.0f), tailRight = tail;
        renderInBlocks (tail, tailRight, p.blockSize, [&] (float* l, float* r, int n, int) { fx.process (l, r, n, off, 0.0); });

        EXPECT_GT (peakOf (tail, (size_t) (0.03 * p.sampleRate)), 0.001f);

        auto lastHeard = tail.size(), cut = tail.size();
        for (size_t i = tail.size(); i-- > 0;)
        {
            if (cut == tail.size() && tail[i] != 0.0f)
                cut = i + 1;
            if (std::abs (tail[i]) > 1.0e-5f || std::abs (tailRight[i]) > 1.0e-5f)
            {
                lastHeard = i;
                break;
            }
        }

        ASSERT_LT (cut, tail.size()) << "the tail never ended";
        ASSERT_LT (lastHeard, cut);
        EXPECT_LT (peakOf (tail, cut - (size_t) (0.05 * p.sampleRate), cut), 2.0e-5f);

        // The unit leaves at the end of the first block that ends 100 ms after the last sound.
        const auto window = 0.1 * p.sampleRate;
        EXPECT_GE ((double) (cut - lastHeard), window - 1.0);
        EXPECT_LE ((double) (cut - lastHeard), window + p.blockSize + 1.0);
    }

    INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, ReverbTailAt, ::testing::ValuesIn (allRatesAndBlocks()), nameOf);
}
