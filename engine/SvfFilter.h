#pragma once

#include <algorithm>
#include <cmath>

#include "engine/RealtimeAttributes.h"

namespace ql
{
    /** One topology-preserving-transform state-variable filter section: a
        second-order filter whose low-pass, band-pass and high-pass outputs come
        out of one step, and which stays well behaved when its cut-off moves every
        few samples (the DJ filter relies on that).

        After `process`, `low`, `band` and `high` hold the three outputs of that
        sample; the all-pass output is `x - 2 * k * band`.

        Thread-safe: no. Realtime-safe: yes. */
    struct SvfFilter
    {
        float ic1eq = 0.0f, ic2eq = 0.0f; // integrator states
        float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
        float k = 1.0f; // damping, 1 / Q
        float low = 0.0f, band = 0.0f, high = 0.0f;

        /** Cut-off in Hz, clamped to 10 Hz .. 0.45 x sample rate (above that the
            warped frequency runs away); Q is held at 0.05 or more. */
        void setCutoff (double cutoffHz, double q, double sampleRate) noexcept
        {
            const auto fc = std::clamp (cutoffHz, 10.0, 0.45 * sampleRate);
            const auto g = std::tan (3.14159265358979323846 * fc / sampleRate);
            k = (float) (1.0 / std::max (0.05, q));
            a1 = (float) (1.0 / (1.0 + g * (g + k)));
            a2 = (float) (g * a1);
            a3 = (float) (g * a2);
        }

        void process (float x) noexcept SORN_NONBLOCKING
        {
            const auto d = x - ic2eq;
            const auto b = a1 * ic1eq + a2 * d;
            const auto l = ic2eq + a2 * ic1eq + a3 * d;
            ic1eq = 2.0f * b - ic1eq;
            ic2eq = 2.0f * l - ic2eq;
            low = l;
            band = b;
            high = x - k * b - l;
        }

        float processLowPass (float x) noexcept SORN_NONBLOCKING  { process (x); return low; }
        float processHighPass (float x) noexcept SORN_NONBLOCKING { process (x); return high; }
        float processAllPass (float x) noexcept SORN_NONBLOCKING  { process (x); return x - 2.0f * k * band; }

        /** Clears the integrators (the coefficients stay). */
        void clearState() noexcept
        {
            ic1eq = ic2eq = 0.0f;
            low = band = high = 0.0f;
        }
    };
}
