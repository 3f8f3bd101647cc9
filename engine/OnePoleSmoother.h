#pragma once

#include <cmath>

#include "engine/RealtimeAttributes.h"

namespace ql
{
    /** Exponential parameter smoother: each step moves the value a fixed fraction
        of the way to the target, so a knob jump becomes a short glide instead of a
        click. The owner sets `coefficient` from a time constant in `prepare`.

        Thread-safe: no (owned by one thread, normally the audio thread).
        Realtime-safe: yes. */
    struct OnePoleSmoother
    {
        float value = 0.0f;
        float coefficient = 0.0f;

        /** Coefficient for a time constant in seconds at a sample rate: after one
            time constant the value has covered 1 - 1/e of the distance. */
        static float makeCoefficient (double timeConstantSeconds, double sampleRate) noexcept
        {
            return (float) std::exp (-1.0 / (timeConstantSeconds * sampleRate));
        }

        /** One step towards the target; returns the new value. */
        float step (float target) noexcept SORN_NONBLOCKING
        {
            value = (value - target) * coefficient + target;
            return value;
        }
    };
}
