#pragma once

#include <vector>

namespace ql
{
    /** What computeEnergy measured over the kick region (or the whole track). */
    struct EnergyResult
    {
        double loudnessDb = -100.0;     // mean square of the signal
        double brightnessDb = -100.0;   // share of the energy above 3 kHz
        double onsetsPerBeat = 0.0;     // sharp rises in the highs per beat
        int energy = 0;                 // 1..10; 0 = none
    };

    /** Energy rating 1..10 from loudness, tempo, brightness and onset density,
        measured between kickStart and kickEnd when kickEnd > kickStart, else over
        the whole signal. Gives energy 0 for bpm 0, a region under 4 seconds or
        silence.
        Thread-safe: yes. Realtime-safe: no. */
    EnergyResult computeEnergy (const std::vector<float>& signal, double analysisRate, double bpm,
                                double kickStart, double kickEnd);
}
