/*
 * Applies a deck's selected effect to a stereo block in place: echo, reverb, roll, gate, flanger
 * or crush. prepare sizes and clears the buffers; process then settles the beat position, returns
 * early when nothing sounds, and hands pieces of the block to processChunk. That stores the
 * selected effect's settings and runs the six processors in a fixed order, telling each whether it
 * is selected. A deselected effect fades out or rings on with its last settings. Because prepare
 * reassigns the buffers that process reads, the two must not run at the same time.
 */
#include "engine/DeckFx.h"

#include <algorithm>
#include <cmath>

namespace ql
{
    namespace
    {
        constexpr double twoPi = 6.283185307179586476925;
        // A ramp at or below this (-80 dB) counts as faded out, which lets a processor stop.
        constexpr float silentRamp = 0.0001f;
        // Samples at or below this (-100 dB) count as silence when deciding whether an echo or
        // reverb tail has ended.
        constexpr float tailThreshold = 0.00001f;

        // Ring sizes are powers of two so that an index wraps with "& (size - 1)", which also
        // handles negative indices. For example, 100 gives 128.
        int nextPowerOfTwoAtLeast (int n)
        {
            int size = 1;
            while (size < n)
                size *= 2;
            return size;
        }

        // The 4 extra samples leave room for the neighbour that interpolation reads. At 44100 Hz,
        // 4 seconds need 176404 samples, which round up to 262144.
        int bufferSizeFor (double seconds, double sampleRate)
        {
            return nextPowerOfTwoAtLeast ((int) std::floor (seconds * sampleRate) + 4);
        }

        // Rounding down rather than towards zero keeps the result within a cycle for negative
        // beats too: -0.25 gives 0.75.
        double fraction (double x) noexcept SORN_NONBLOCKING
        {
            return x - std::floor (x);
        }

        // Blends the two samples around a fractional delay. With writeIndex 2 and a delay of 3.5
        // the position is -1.5, so it averages the ring's last two samples. The delay must be at
        // least 1: below that, the second neighbour would be the slot about to be overwritten,
        // which still holds the oldest sample.
        float readInterpolated (const float* line, int mask, int writeIndex, double delaySamples) noexcept SORN_NONBLOCKING
        {
            const auto position = (double) writeIndex - delaySamples;
            const auto whole = std::floor (position);
            const auto frac = (float) (position - whole);
            const auto i0 = (int) whole & mask;
            const auto i1 = (i0 + 1) & mask;
            return line[i0] + (line[i1] - line[i0]) * frac;
        }
    }

    // Gives the buffers a real size from the start; process steps by the send buffer's length,
    // which would otherwise be 0 and its loop would not advance.
    DeckFx::DeckFx()
    {
        prepare (44100.0, 512);
    }

    double DeckFx::getEffectiveBpm (double bpm) noexcept
    {
        // Written as a negated comparison so that NaN fails it as well. Zero, negative and
        // non-finite tempos become 120, while a real but extreme one is only limited: 10 becomes
        // 20 and 1000 becomes 400.
        if (! (bpm > 0.0) || ! std::isfinite (bpm))
            return 120.0;

        return std::clamp (bpm, 20.0, 400.0);
    }

    // Splits the knob's range into equal slots: with 4 choices, 0.6 gives 2. The clamp matters at
    // exactly 1.0, which would otherwise give 4, one past the last choice.
    int DeckFx::getChoiceIndex (float param, int count) noexcept
    {
        return std::clamp ((int) std::floor ((float) count * param), 0, count - 1);
    }

    // Wet only, because processReverb adds the result to the untouched signal; a dry part here
    // would sound the input a second time.
    juce::Reverb::Parameters DeckFx::makeReverbParameters() const noexcept
    {
        juce::Reverb::Parameters p;
        p.roomSize = reverbRoomSize;
        p.damping = 0.35f;
        p.wetLevel = 1.0f;
        p.dryLevel = 0.0f;
        p.width = 1.0f;
        p.freezeMode = 0.0f;
        return p;
    }

    void DeckFx::prepare (double newSampleRate, int maximumBlockSize)
    {
        sampleRate = newSampleRate;

        // assign zeroes the contents even when the size stays the same, so no sound from before
        // survives a new prepare.
        auto sizeLines = [] (std::array<std::vector<float>, 2>& lines, int size)
        {
            for (auto& line : lines)
                line.assign ((size_t) size, 0.0f);
        };

        echoUnit.lineSize = bufferSizeFor (4.0, sampleRate);
        sizeLines (echoUnit.lines, echoUnit.lineSize);
        echoUnit.writeIndex = 0;
        echoUnit.feedbackLowPass = {};
        // Negative means no delay has been set yet: the first processEcho then jumps straight to
        // its target instead of gliding there.
        echoUnit.smoothedDelay = -1.0;

        reverbUnit.preDelaySize = bufferSizeFor (0.25, sampleRate);
        sizeLines (reverbUnit.preDelay, reverbUnit.preDelaySize);
        reverbUnit.writeIndex = 0;
        reverbUnit.z1 = {};
        reverbUnit.z2 = {};
        // Forces processReverb to work out its filter again. The cutoff is normally 250 Hz
        // whatever the sample rate, so a comparison of cutoffs alone would miss a change of rate.
        reverbUnit.highPassHz = -1.0;
        // Parameters first: setSampleRate snaps the reverb's own smoothed gains to
        // them, so it does not glide in from its defaults.
        reverbUnit.reverb.setParameters (makeReverbParameters());
        reverbUnit.reverb.setSampleRate (sampleRate);
        reverbUnit.reverb.reset();

        // This length is also the piece size process uses, so it must be at least 1.
        sizeLines (sendBuffer, std::max (1, maximumBlockSize));

        rollRingSize = bufferSizeFor (2.5, sampleRate);
        sizeLines (rollRing, rollRingSize);
        rollWriteIndex = rollStartIndex = rollRecorded = rollPlayCount = 0;
        rollActive = rollLooping = false;

        // The longest flanger delay is 0.4 ms plus a 7.5 ms sweep, which fits within 12 ms.
        flangerSize = bufferSizeFor (0.012, sampleRate);
        sizeLines (flangerLines, flangerSize);
        flangerWriteIndex = 0;
        flangerRunning = false;

        const auto fast = OnePoleSmoother::makeCoefficient (0.005, sampleRate);

        for (auto* ramp : { &echoSend, &echoReturn, &reverbSend, &rollMix, &gateDepth, &flangerMix, &crushMix })
            *ramp = { 0.0f, fast };

        flangerDepth = { 0.0f, OnePoleSmoother::makeCoefficient (0.03, sampleRate) };
        // Starts open, at 1, so a gate switched on during the open half does not begin by fading
        // in.
        gateEnvelope = { 1.0f, OnePoleSmoother::makeCoefficient (0.0015, sampleRate) };

        echoTail = reverbTail = false;
        // Stands for "long ago". The same value caps both counters, so they cannot overflow during
        // long silence.
        echoSamplesSinceFed = reverbSamplesSinceSignal = 1 << 30;
        echoLengthBeats = 0.5f;
        echoFeedback = 0.5f;
        echoReturnTarget = 0.0f;
        reverbRoomSize = 0.7f;
        gateCycleBeats = 1.0f;
        flangerPeriodBeats = 2.0f;
        flangerFeedback = 0.5f;
        flangerDepthTarget = 0.0f;
        // A full phase makes the very first crushed sample capture a new held value instead of
        // playing the cleared one.
        crushPhase = 1.0;
        crushStep = 1.0;
        crushLevels = 32768.0f;
        crushHeld = {};

        hasLastBeat = false;
        lastGivenBeat = nextBeat = 0.0;
    }

    void DeckFx::process (float* left, float* right, int numSamples, const Settings& settings,
                          double beatPosition) noexcept SORN_NONBLOCKING
    {
        if (numSamples <= 0)
            return;

        const auto bpm = getEffectiveBpm (settings.bpm);
        const auto beatsPerSample = bpm / 60.0 / sampleRate;

        // A beat position identical to the last one given means the caller's position did not
        // move, so the effects run on from their own prediction and the gate and flanger keep
        // cycling. At 120 BPM and 44100 Hz, 512 samples advance it by about 0.023 beats.
        auto beat = beatPosition;
        if (hasLastBeat && beatPosition == lastGivenBeat)
            beat = nextBeat;

        hasLastBeat = true;
        // Stores the position as given, not the one used, since the next call compares against
        // what the caller passes.
        lastGivenBeat = beatPosition;
        nextBeat = beat + numSamples * beatsPerSample;

        const auto anySelected = settings.enabled && settings.type >= echo && settings.type <= crush;
        const auto rampsSilent = echoSend.value <= silentRamp && reverbSend.value <= silentRamp
                              && rollMix.value <= silentRamp && gateDepth.value <= silentRamp
                              && flangerMix.value <= silentRamp && crushMix.value <= silentRamp;

        // Comes after the beat bookkeeping, so the prediction stays current while idle. The tails
        // and the roll are tested besides the ramps because an echo can still hold sound after its
        // send has faded to nothing.
        if (! anySelected && ! echoTail && ! reverbTail && ! rollActive && rampsSilent)
            return;

        // Decaying feedback and filter states drift into denormal numbers, which are slow to
        // compute on many processors; they are flushed to zero until this scope ends.
        juce::ScopedNoDenormals noDenormals;

        // The sends need scratch space; a block longer than announced is worked
        // through in pieces rather than growing it on the audio thread.
        const auto chunkSize = (int) sendBuffer[0].size();

        // With a piece size of 512, a block of 1200 runs as 512, 512 and 176. Each piece gets its
        // own beat offset, so the gate and flanger continue without a jump.
        for (int start = 0; start < numSamples; start += chunkSize)
        {
            const auto count = std::min (chunkSize, numSamples - start);
            processChunk (left + start, right + start, count, settings, bpm, beat + start * beatsPerSample);
        }
    }

    void DeckFx::processChunk (float* left, float* right, int numSamples, const Settings& settings,
                               double bpm, double beat) noexcept SORN_NONBLOCKING
    {
        const auto isSelected = [&] (int type) { return settings.enabled && settings.type == type; };
        const auto param = std::clamp (settings.param, 0.0f, 1.0f);
        const auto amount = std::clamp (settings.amount, 0.0f, 1.0f);
        const auto beatsPerSample = bpm / 60.0 / sampleRate;

        // Settings are taken over only while an effect is selected. Once another is chosen, param
        // and amount belong to that one, and the old effect fades with the values it had.
        if (isSelected (echo))
        {
            echoLengthBeats = echoBeats[(size_t) getChoiceIndex (param, (int) echoBeats.size())];
            // Feedback runs from 0.3 to 0.7 and the return level from 0.25 to 0.8.
            echoFeedback = amount * 0.4f + 0.3f;
            echoReturnTarget = amount * 0.55f + 0.25f;
        }

        if (isSelected (reverb))
            reverbRoomSize = param * 0.48f + 0.5f;

        // The slice is measured once, as the roll starts: a length taken afresh
        // while it is held (knob or tempo moved) would cut the capture short or
        // jump inside the repeat, a full-scale click.
        if (isSelected (roll) && ! rollActive)
        {
            const auto beats = rollBeats[(size_t) getChoiceIndex (param, (int) rollBeats.size())];
            // Half a beat at 120 BPM and 44100 Hz gives 11025 samples. The lower limit matches the
            // 64-sample fades, and the upper one keeps the capture from overwriting its own start
            // in the ring. This must run before processRoll, which sets rollActive.
            rollSliceLength = std::clamp ((int) std::floor (beats * 60.0 / bpm * sampleRate), 64, rollRingSize - 1);
        }

        if (isSelected (gate))
            gateCycleBeats = gateBeats[(size_t) getChoiceIndex (param, (int) gateBeats.size())];

        if (isSelected (flanger))
        {
            flangerPeriodBeats = flangerBeats[(size_t) getChoiceIndex (param, (int) flangerBeats.size())];
            // Feedback stays between 0.25 and 0.85; at 1 or above the loop would not die away.
            flangerFeedback = amount * 0.6f + 0.25f;
            flangerDepthTarget = amount * 0.65f + 0.35f;
        }

        // At 44100 Hz the step is 0.5 with param at 0, so each value is held for two samples, and
        // about 0.0208 with param at 1, a hold of 48 samples.
        if (isSelected (crush))
        {
            // Sample-and-hold from 22050 Hz down to 918.75 Hz, 15 bits down to 2.
            crushStep = std::min (1.0, 22050.0 * std::pow (1.0 / 24.0, (double) param) / sampleRate);
            // Amount 0 gives 32768 steps per unit of level, amount 1 gives 4.
            crushLevels = std::pow (2.0f, 15.0f - 13.0f * amount);
        }

        // Each effect works on the output of the one before. Echo and reverb come last, so the
        // gate does not chop their tails, and the reverb also hears the echoes. Those two share
        // sendBuffer, which each fills before reading.
        processRoll (left, right, numSamples, isSelected (roll));
        processGate (left, right, numSamples, isSelected (gate), amount, beat, beatsPerSample);
        processFlanger (left, right, numSamples, isSelected (flanger), beat, beatsPerSample);
        processCrush (left, right, numSamples, isSelected (crush));
        processEcho (left, right, numSamples, isSelected (echo), bpm);
        processReverb (left, right, numSamples, isSelected (reverb), amount);
    }

    //==============================================================================
    void DeckFx::processRoll (float* left, float* right, int numSamples, bool selected) noexcept SORN_NONBLOCKING
    {
        // Two flags make up the state: active without looping captures the slice, active with
        // looping repeats it, and looping without active fades the repeats out after deselection.
        if (selected && ! rollActive)
        {
            rollActive = true;
            rollLooping = false;
            rollStartIndex = rollWriteIndex;
            rollRecorded = 0;
            rollPlayCount = 0;
        }
        else if (! selected)
        {
            // A new selection always captures a fresh slice; the old one keeps
            // playing only while the mix fades it out.
            rollActive = false;
        }

        // Also reached when the roll is let go before its slice was complete: there is nothing to
        // repeat, so the input passes through unchanged while the mix ramps down.
        if (! rollActive && ! rollLooping)
        {
            for (int i = 0; i < numSamples; ++i)
                rollMix.step (0.0f);
            return;
        }

        const auto mask = rollRingSize - 1;
        const auto sliceLength = rollSliceLength;
        auto* ringL = rollRing[0].data();
        auto* ringR = rollRing[1].data();
        const auto target = selected ? 1.0f : 0.0f;

        for (int i = 0; i < numSamples; ++i)
        {
            const auto mix = rollMix.step (target);
            const auto inL = left[i], inR = right[i];
            auto sourceL = inL, sourceR = inR;

            if (rollActive && ! rollLooping)
            {
                // The ring keeps the input without its fade, because the repeats apply their own
                // fades when they read it.
                ringL[rollWriteIndex] = inL;
                ringR[rollWriteIndex] = inR;
                rollWriteIndex = (rollWriteIndex + 1) & mask;
                ++rollRecorded;

                // The live sound fades out over the slice's last 64 samples, where
                // the first repeat fades in.
                const auto fade = std::clamp ((float) (sliceLength - rollRecorded + 1) / 64.0f, 0.0f, 1.0f);
                sourceL = inL * fade;
                sourceR = inR * fade;

                if (rollRecorded >= sliceLength)
                {
                    rollLooping = true;
                    rollPlayCount = 0;
                }
            }
            else if (rollLooping)
            {
                // At least 1, so that the remainder below cannot divide by zero.
                const auto length = std::max (1, std::min (rollRecorded, sliceLength));
                const auto k = rollPlayCount % length;
                // Each repeat fades in and out over 64 samples to hide the seam. With a length of
                // 11025, k = 0 gives 1/64, k = 63 gives 1 and k = 11024 gives 1/64 again.
                const auto fade = std::min ({ 1.0f, (float) (k + 1) / 64.0f, (float) (length - k) / 64.0f });
                const auto index = (rollStartIndex + k) & mask;
                sourceL = ringL[index] * fade;
                sourceR = ringR[index] * fade;
                ++rollPlayCount;
            }

            left[i] = inL + (sourceL - inL) * mix;
            right[i] = inR + (sourceR - inR) * mix;
        }

        // Looping ends only once the mix is silent; clearing it earlier would cut the repeats off
        // in mid-fade.
        if (! rollActive && rollMix.value <= silentRamp)
            rollLooping = false;
    }

    void DeckFx::processGate (float* left, float* right, int numSamples, bool selected, float amount,
                              double beat, double beatsPerSample) noexcept SORN_NONBLOCKING
    {
        if (! selected && gateDepth.value <= silentRamp)
            return;

        // Depth runs from 0.2 to 1. At amount 0.5 it is 0.6, so the closed half settles towards a
        // gain of 0.4 rather than silence.
        const auto depthTarget = selected ? amount * 0.8f + 0.2f : 0.0f;
        const auto cycle = (double) gateCycleBeats;

        for (int i = 0; i < numSamples; ++i)
        {
            // Open in the first half of each cycle: with a cycle of 1 beat, beat 8.25 is open and
            // 8.75 is closed. The envelope rounds the edges, which would click as bare steps.
            const auto open = fraction ((beat + i * beatsPerSample) / cycle) < 0.5 ? 1.0f : 0.0f;
            const auto envelope = gateEnvelope.step (open);
            const auto depth = gateDepth.step (depthTarget);
            const auto gain = 1.0f - (1.0f - envelope) * depth;
            left[i] *= gain;
            right[i] *= gain;
        }
    }

    void DeckFx::processFlanger (float* left, float* right, int numSamples, bool selected,
                                 double beat, double beatsPerSample) noexcept SORN_NONBLOCKING
    {
        if (! selected && flangerMix.value <= silentRamp)
        {
            // Makes the next run clear the delay lines before it reads them.
            flangerRunning = false;
            return;
        }

        if (! flangerRunning)
        {
            // Whatever the lines held from an earlier run is long out of date.
            for (auto& line : flangerLines)
                std::fill (line.begin(), line.end(), 0.0f);
            flangerRunning = true;
        }

        // At 44100 Hz the delay sweeps between about 18 and 348 samples at full depth.
        const auto minimumDelay = 0.0004 * sampleRate;
        const auto sweep = 0.0075 * sampleRate;
        const auto feedback = flangerFeedback;
        // Lowers the level as feedback adds energy: about 0.49 at feedback 0.25 and 0.40 at 0.85.
        const auto compensation = 0.55f / (feedback * 0.45f + 1.0f);
        const auto period = (double) flangerPeriodBeats;
        const auto mixTarget = selected ? 1.0f : 0.0f;
        const auto mask = flangerSize - 1;
        float* channels[2] = { left, right };

        for (int i = 0; i < numSamples; ++i)
        {
            const auto mix = flangerMix.step (mixTarget);
            const auto depth = flangerDepth.step (flangerDepthTarget);
            const auto b = beat + i * beatsPerSample;

            for (int ch = 0; ch < 2; ++ch)
            {
                // The right channel runs a quarter cycle ahead of the left, so the two sweeps
                // differ and the effect widens the stereo image.
                const auto x = fraction (b / period + (ch == 0 ? 0.0 : 0.25));
                // Rises from 0 to 1 and back over a cycle: x = 0.25 gives 0.5, x = 0.5 gives 1 and
                // x = 0.75 gives 0.5.
                const auto triangle = x < 0.5 ? 2.0 * x : 2.0 - 2.0 * x;
                const auto delay = triangle * depth * sweep + minimumDelay;

                auto* line = flangerLines[(size_t) ch].data();
                const auto in = channels[ch][i];
                const auto wet = readInterpolated (line, mask, flangerWriteIndex, delay);
                line[flangerWriteIndex] = wet * feedback + in;
                channels[ch][i] = in + ((in + wet) * compensation - in) * mix;
            }

            // Both channels share one write index, so it moves only after both have been written.
            flangerWriteIndex = (flangerWriteIndex + 1) & mask;
        }
    }

    void DeckFx::processCrush (float* left, float* right, int numSamples, bool selected) noexcept SORN_NONBLOCKING
    {
        if (! selected && crushMix.value <= silentRamp)
            return;

        const auto target = selected ? 1.0f : 0.0f;
        const auto levels = crushLevels;
        float* channels[2] = { left, right };

        for (int i = 0; i < numSamples; ++i)
        {
            // The ramp only creeps towards 1; snapping it at the end removes the last trace of the
            // uncrushed signal.
            auto mix = crushMix.step (target);
            if (mix > 0.999f)
                mix = 1.0f;

            crushPhase += crushStep;

            if (crushPhase >= 1.0)
            {
                // Subtracting 1 instead of resetting to 0 keeps the remainder, so the average rate
                // is right for uneven steps: 0.4 captures alternately after 3 and 2 samples.
                crushPhase -= 1.0;
                // Rounds to the nearest level: with 4 levels, 0.3 becomes round(1.2) / 4 = 0.25.
                for (int ch = 0; ch < 2; ++ch)
                    crushHeld[(size_t) ch] = std::round (levels * std::clamp (channels[ch][i], -1.0f, 1.0f)) / levels;
            }

            for (int ch = 0; ch < 2; ++ch)
            {
                const auto in = channels[ch][i];
                const auto held = crushHeld[(size_t) ch];
                channels[ch][i] = mix == 1.0f ? held : in + (held - in) * mix;
            }
        }
    }

    //==============================================================================
    void DeckFx::processEcho (float* left, float* right, int numSamples, bool selected, double bpm) noexcept SORN_NONBLOCKING
    {
        if (! selected && ! echoTail)
            return;

        auto* sendL = sendBuffer[0].data();
        auto* sendR = sendBuffer[1].data();
        const auto sendTarget = selected ? 1.0f : 0.0f;

        // The fade acts on what enters the delay line, not on what leaves it, so switching the
        // echo off stops new sound while earlier repeats continue.
        for (int i = 0; i < numSamples; ++i)
        {
            const auto send = echoSend.step (sendTarget);
            sendL[i] = left[i] * send;
            sendR[i] = right[i] * send;
        }

        auto& unit = echoUnit;
        // Half a beat at 120 BPM and 44100 Hz is 11025 samples. The upper limit keeps the read
        // position inside the line at long lengths and slow tempos.
        const auto targetDelay = std::clamp ((double) echoLengthBeats * 60.0 / std::max (bpm, 20.0) * sampleRate,
                                             1.0, (double) (unit.lineSize - 4));
        if (unit.smoothedDelay < 0.0)
            unit.smoothedDelay = targetDelay;

        // A 50 ms time constant: a new length or tempo slides the read position, heard as a brief
        // pitch bend, where a jump would click.
        const auto glide = std::exp (-1.0 / (0.05 * sampleRate));
        const auto damping = (float) (1.0 - std::exp (-twoPi * 5000.0 / sampleRate));
        const auto feedback = std::clamp (echoFeedback, 0.0f, 0.95f);
        const auto mask = unit.lineSize - 1;
        auto* lineL = unit.lines[0].data();
        auto* lineR = unit.lines[1].data();
        auto peak = 0.0f;

        for (int i = 0; i < numSamples; ++i)
        {
            unit.smoothedDelay = (unit.smoothedDelay - targetDelay) * glide + targetDelay;

            // Both reads come before this sample's write, so the output is what was stored one
            // delay ago.
            const auto readL = readInterpolated (lineL, mask, unit.writeIndex, unit.smoothedDelay);
            const auto readR = readInterpolated (lineR, mask, unit.writeIndex, unit.smoothedDelay);

            // Each repeat comes back a little darker, like tape.
            unit.feedbackLowPass[0] += (readL - unit.feedbackLowPass[0]) * damping;
            unit.feedbackLowPass[1] += (readR - unit.feedbackLowPass[1]) * damping;

            const auto writeL = unit.feedbackLowPass[0] * feedback + sendL[i];
            const auto writeR = unit.feedbackLowPass[1] * feedback + sendR[i];
            lineL[unit.writeIndex] = writeL;
            lineR[unit.writeIndex] = writeR;
            unit.writeIndex = (unit.writeIndex + 1) & mask;

            // Counts samples since anything audible entered the line, feedback included. The tail
            // test below compares this count with the delay, the time a stored sample needs to
            // come round.
            if (std::abs (writeL) > tailThreshold || std::abs (writeR) > tailThreshold)
                echoSamplesSinceFed = 0;
            else if (echoSamplesSinceFed < (1 << 30))
                ++echoSamplesSinceFed;

            const auto back = echoReturn.step (echoReturnTarget);
            left[i] += readL * back;
            right[i] += readR * back;
            peak = std::max ({ peak, std::abs (readL), std::abs (readR) });
        }

        // The tail lasts while the line still holds something to repeat, not just
        // while repeats are sounding: a short hit leaves silence between its
        // repeats, and an echo thrown on one word is switched off before its
        // first repeat comes.
        echoTail = selected || peak > tailThreshold || echoSamplesSinceFed <= unit.smoothedDelay + 2.0;
    }

    void DeckFx::processReverb (float* left, float* right, int numSamples, bool selected, float amount) noexcept SORN_NONBLOCKING
    {
        if (! selected && ! reverbTail)
            return;

        auto& unit = reverbUnit;
        auto* sendL = sendBuffer[0].data();
        auto* sendR = sendBuffer[1].data();
        // Ranges from 0.3 to 1, so amount sets how much is fed in while the wet output level stays
        // fixed. Deselecting stops the feed and the tank rings out.
        const auto sendTarget = selected ? amount * 0.7f + 0.3f : 0.0f;

        // A short pre-delay keeps the attack of the dry sound clear of the tail.
        const auto preDelay = std::min ((int) std::floor (0.01 * sampleRate), unit.preDelaySize - 1);
        const auto mask = unit.preDelaySize - 1;
        auto* ringL = unit.preDelay[0].data();
        auto* ringR = unit.preDelay[1].data();

        auto fedAt = -1; // last sample of the block with signal in or out

        for (int i = 0; i < numSamples; ++i)
        {
            const auto send = reverbSend.step (sendTarget);
            ringL[unit.writeIndex] = left[i] * send;
            ringR[unit.writeIndex] = right[i] * send;
            if (std::abs (ringL[unit.writeIndex]) > tailThreshold || std::abs (ringR[unit.writeIndex]) > tailThreshold)
                fedAt = i;
            // At 44100 Hz this reads 441 samples back; the mask wraps a negative result to the
            // ring's end.
            const auto readIndex = (unit.writeIndex - preDelay) & mask;
            sendL[i] = ringL[readIndex];
            sendR[i] = ringR[readIndex];
            unit.writeIndex = (unit.writeIndex + 1) & mask;
        }

        // The bass stays out of the tail: a reverberated kick turns the mix to mud.
        const auto highPassHz = std::clamp (250.0, 10.0, 0.45 * sampleRate);
        if (std::abs (highPassHz - unit.highPassHz) > 0.5)
        {
            // Second-order high-pass with a Q of about 0.707, the flattest response without a peak
            // at the cutoff. Dividing by norm makes the leading feedback coefficient 1, so the
            // loop below can leave it out.
            const auto w = twoPi * highPassHz / sampleRate;
            const auto alpha = std::sin (w) / 1.414;
            const auto cosW = std::cos (w);
            const auto norm = 1.0 + alpha;
            unit.b0 = (float) ((1.0 + cosW) / 2.0 / norm);
            unit.b1 = (float) (-(1.0 + cosW) / norm);
            unit.b2 = unit.b0;
            unit.a1 = (float) (-2.0 * cosW / norm);
            unit.a2 = (float) ((1.0 - alpha) / norm);
            unit.highPassHz = highPassHz;
        }

        float* sends[2] = { sendL, sendR };
        for (int ch = 0; ch < 2; ++ch)
        {
            auto* x = sends[ch];
            // The filter memory is kept per channel and written back after the loop, so the next
            // piece continues without a click.
            auto z1 = unit.z1[(size_t) ch], z2 = unit.z2[(size_t) ch];

            for (int i = 0; i < numSamples; ++i)
            {
                const auto in = x[i];
                const auto y = unit.b0 * in + z1;
                z1 = unit.b1 * in - unit.a1 * y + z2;
                z2 = unit.b2 * in - unit.a2 * y;
                x[i] = y;
            }

            unit.z1[(size_t) ch] = z1;
            unit.z2[(size_t) ch] = z2;
        }

        // Set again for each piece, so a room size changed by the knob takes effect while the
        // reverb runs.
        unit.reverb.setParameters (makeReverbParameters());
        unit.reverb.processStereo (sendL, sendR, numSamples);

        for (int i = 0; i < numSamples; ++i)
        {
            const auto wetL = sendL[i] * 1.2f;
            const auto wetR = sendR[i] * 1.2f;
            left[i] += wetL;
            right[i] += wetR;

            if (std::abs (wetL) > tailThreshold || std::abs (wetR) > tailThreshold)
                fedAt = std::max (fedAt, i);
        }

        // Counts the samples after the last signal: in a block of 512 with signal last at index
        // 500, that is 11. A block without any adds its whole length to the earlier count.
        reverbSamplesSinceSignal = fedAt >= 0 ? numSamples - 1 - fedAt
                                              : std::min (reverbSamplesSinceSignal + numSamples, 1 << 30);

        // The tail ends after 100 ms without signal in or out, not at the first
        // quiet block: the tank answers a burst only after the pre-delay and its
        // shortest comb (under 50 ms together), and a small block can fall on a
        // zero crossing of the tail.
        reverbTail = selected || reverbSamplesSinceSignal <= (int) (0.1 * sampleRate);
    }
}
