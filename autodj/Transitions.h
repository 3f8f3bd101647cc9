#pragma once

/*  The parameter curves of the blended transitions, as pure functions of the
    position in the mix, so that they can be checked beat by beat without a
    processor. Thread-safe: yes. Realtime-safe: yes. */

namespace ql
{
    /** x^2 (3 - 2x) with x clamped to 0..1. */
    double smoothstep (double x) noexcept;

    /** A linear gain as an EQ setting in dB: -40 at or below 0.0101, else
        max (20 log10 x, -40). */
    double gainToEqDb (double gain) noexcept;

    /** Where the two decks' controls stand at one point of a BASS SWAP or FILTER. */
    struct BlendLevels
    {
        double incomingFader = 0.0, incomingLowDb = -40.0, incomingFilter = 0.0;
        double outgoingFader = 1.0, outgoingLowDb = 0.0, outgoingMidHighDb = 0.0, outgoingFilter = 0.0;
    };

    /** The levels at beat d of a blend of mixBeats beats (kind: a TransitionKind;
        the filter moves only for FILTER). The incoming fader rises over the first
        quarter, the basses swap in one beat around the middle, the outgoing mids
        and highs sink to -18 dB over the second half and its fader closes over
        the last quarter. */
    BlendLevels getBlendLevels (int kind, double d, double mixBeats) noexcept;
}
