#pragma once

#include <vector>

#include "library/Section.h"

namespace ql
{
    /** The musical grid found by detectStructure. */
    struct StructureResult
    {
        double firstBeat = 0.0;      // seconds; the input first beat moved to a downbeat
        double phraseStart = -1.0;   // seconds of the first 8-bar phrase start; -1 = none
        double kickStart = -1.0;     // seconds; -1 = no steady kick found
        double kickEnd = -1.0;       // seconds; -1 = none
        std::vector<Section> sections;
    };

    /** Per-bar band energies (sums of squares over the bar's four beats) and
        whether a steady kick plays in the bar. All vectors have one entry a bar. */
    struct BarEnergies
    {
        std::vector<double> low, mid, high;
        std::vector<bool> kick;
    };

    /** Moves the first beat to a downbeat and finds the first phrase start, the
        kick region and the labelled sections, on the mono analysis signal.
        Needs at least 16 beats after the first beat; with fewer it returns the
        input first beat and nothing else.
        Thread-safe: yes. Realtime-safe: no. */
    StructureResult detectStructure (const std::vector<float>& signal, double analysisRate, double bpm,
                                     double firstBeat);

    /** Splits the bars into 8-bar phrase segments from the phrase start and names
        them (intro, main, break, build, drop, outro). Empty without a phrase start
        or with fewer than 16 bars. */
    std::vector<Section> labelSections (const BarEnergies& bars, const StructureResult& structure, int barCount,
                                        double barPeriod);
}
