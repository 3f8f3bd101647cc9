#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/*  How well one track follows another by key, tempo and energy, for the Auto DJ's
    choice of the next track and the track table's match column.
    Thread-safe: yes (pure functions). Realtime-safe: yes, except getMatchText,
    which builds a String. */

namespace ql
{
    /** One entry of the list that pickBestMatch chooses from. */
    struct MatchCandidate
    {
        int32_t key = -1;      // key index; outside 0..23 = unknown
        double bpm = 0.0;      // 0 or less = unknown
        bool usable = false;   // false entries are never picked
        int32_t energy = 0;    // 1..10; 0 or less = unknown
    };

    /** Shape of the energy a set should follow over its length. */
    enum EnergyCurve : int
    {
        energyCurveNone = 0,
        energyCurveRising = 1,
        energyCurvePeak = 2,
        energyCurveTop = 3
    };

    /** How two keys relate on the circle of fifths: 0 unknown, 1 same key, 2
        relative key, 3 one step same mode, 4 one step other mode, 5 two steps
        clockwise same mode, 6 anything else. */
    int getKeyRelation (int keyA, int keyB) noexcept;

    /** 0..1: how well key B follows key A in a mix. */
    double scoreKeyMatch (int keyA, int keyB) noexcept;

    /** Percent by which B (or half or double B, whichever is closest) differs from
        A; 0 when either is unknown. */
    double getTempoDifference (double bpmA, double bpmB) noexcept;

    /** 0..1: 1 within 1 % (half and double tempo included), 0 from 8 %; 0.5 when
        either is unknown. */
    double scoreTempoMatch (double bpmA, double bpmB) noexcept;

    /** 0..1: closeness of an energy 1..10 to a target; 0.5 when either is unknown. */
    double scoreEnergyMatch (int energy, double target) noexcept;

    /** 0..1: key and tempo match of track B after track A. */
    double scoreTrackMatch (int keyA, double bpmA, int keyB, double bpmB) noexcept;

    /** Energy the set should have at a progress 0..1 through it, between low and
        high; 0 (no target) for energyCurveNone or an unknown curve. */
    double getTargetEnergy (int curve, double progress, double low, double high) noexcept;

    /** Index of the usable candidate that best follows a track of this key and
        tempo, scanning from the entry after currentIndex round to currentIndex
        itself (the first of equal scores wins); with a target energy above 0 the
        candidates' energies count too. -1 when none is usable. */
    int pickBestMatch (int key, double bpm, const std::vector<MatchCandidate>& candidates, int currentIndex,
                       double targetEnergy);

    /** Short match text of the track table, e.g. "8m->9m +1.6%"; empty parts are left out. */
    juce::String getMatchText (int keyA, double bpmA, int keyB, double bpmB);

    /** The key moved by a number of semitones (either direction), keeping its
        mode; an unknown key is returned unchanged. */
    int transposeKey (int key, int semitones) noexcept;
}
