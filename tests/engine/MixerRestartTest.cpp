#include <gtest/gtest.h>

#include "support/MixerRig.h"

#include <cmath>

namespace
{
    using ql::test::makeConstantTrack;
    using ql::test::makeSineTrack;
    using ql::test::MixerRig;

    /** Stops and starts the audio as a device change does, keeping the decks. */
    void restartDevice (MixerRig& rig)
    {
        rig.processor.releaseResources();
        rig.processor.prepareToPlay (rig.sampleRate, rig.blockSize);
        rig.forgetOutput();
    }

    // After a restart the channel opens from silence over 10 ms while the trim
    // glides from unity to its knob; the master starts at its setting, so it adds
    // no swell or dip of its own.
    TEST (MixerRestart, theChannelOpensFromSilenceTheTrimFromUnityAndTheMasterStartsAtItsSetting)
    {
        MixerRig rig (4);
        rig.play (rig.processor.deckPlayers[0], makeConstantTrack (4.0, rig.sampleRate, 0.2f, 0.2f));
        rig.set ("xfCurve", 0.0f);
        rig.set ("xfader", 0.5f);
        rig.set ("gain_a", 6.0f);
        rig.set ("fader_a", 1.0f);
        rig.set ("master", -6.0f);
        rig.renderSeconds (0.3);
        rig.forgetOutput();
        rig.renderSeconds (0.05);
        const auto steady = rig.steadyLevel (0);
        ASSERT_GT (steady, 0.05f);

        restartDevice (rig);
        rig.renderSeconds (0.1);

        const auto latency = rig.processor.getLatencySamples();
        const auto trim = std::pow (10.0, 6.0 / 20.0);
        const auto& out = rig.output[0];

        // From 3 ms on: the equaliser starts afresh as well and lags the first
        // milliseconds by a fraction of one.
        for (const auto ms : { 3.0, 5.0, 10.0, 20.0, 40.0 })
        {
            const auto k = (int) (ms * 0.001 * rig.sampleRate);
            const auto decay = std::exp (-(double) (k + 1) / (0.01 * rig.sampleRate));
            const auto expected = (trim + (1.0 - trim) * decay) / trim * (1.0 - decay);
            EXPECT_NEAR (out[(size_t) (k + latency)] / steady, expected, 0.04) << ms << " ms after the restart";
        }
    }

    // A jump of the filter knob glides over 30 ms: a 1 kHz tone keeps most of
    // its level for the first 15 ms of a sweep down to the low-pass end and has
    // lost half of it (the cut-off passing the tone) a little after 20 ms.
    TEST (MixerRestart, theFilterKnobGlidesOverThirtyMillisecondsAfterARestart)
    {
        MixerRig rig (4);
        rig.play (rig.processor.deckPlayers[0], makeSineTrack (4.0, rig.sampleRate, 1000.0, 0.2f));
        rig.set ("xfader", 0.0f);
        rig.renderSeconds (0.2);
        restartDevice (rig);
        rig.renderSeconds (0.2);

        const auto& before = rig.output[0];
        const auto window = (int) (0.002 * rig.sampleRate);
        const auto rmsAt = [&] (const std::vector<float>& x, int from)
        {
            double sum = 0.0;
            for (int i = from; i < from + window; ++i)
                sum += (double) x[(size_t) i] * x[(size_t) i];
            return std::sqrt (sum / window);
        };
        const auto open = rmsAt (before, (int) before.size() - window);

        rig.forgetOutput();
        rig.set ("filter_a", -1.0f);
        rig.renderSeconds (0.2);

        const auto& x = rig.output[0];
        const auto latency = rig.processor.getLatencySamples();
        auto halfAt = -1.0;

        for (int i = latency; i + window < (int) x.size(); i += window / 4)
        {
            if (rmsAt (x, i) < 0.5 * open)
            {
                halfAt = (i - latency + window / 2) / rig.sampleRate;
                break;
            }
        }

        EXPECT_GT (rmsAt (x, latency + (int) (0.012 * rig.sampleRate)), 0.8 * open);
        EXPECT_GT (halfAt, 0.017);
        EXPECT_LT (halfAt, 0.03);
        EXPECT_LT (rmsAt (x, (int) x.size() - window), 0.01 * open);
    }
}
