#pragma once

namespace ql
{
    /** The rate offset a held nudge adds (4 %), from the deck panel and from MIDI. */
    constexpr float nudgeAmount = 0.04f;

    /** What the mixer tells a deck player for one block: the tempo fader's ratio,
        the nudge held right now and the deck's switches. Built on the audio thread
        once per block. */
    struct DeckContext
    {
        double pitchRatio = 1.0;  // 1 + tempo x range% / 100
        float nudge = 0.0f;       // added to the rate while a nudge is held, e.g. +-0.04
        bool keylock = false;
        bool quantize = false;
        bool sync = false;

        /** Above 0: a synced tempo ratio is held within 1 +- this / 100 (the widest
            tempo range), so that a link peer announcing an absurd tempo cannot
            race the deck. 0: unlimited. */
        float syncRangePercent = 0.0f;
    };
}
