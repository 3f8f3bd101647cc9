#pragma once

namespace ql
{
    /** The tempo and beat phase a synced deck follows for one block: the other
        deck or the network tempo link. Built on the audio thread at the start of
        the block. */
    struct SyncSource
    {
        bool valid = false;
        bool playing = false;
        double tempo = 0.0;       // beats per minute as heard
        double beatPhase = 0.0;   // 0..1 within the current beat
        double barPhase = -1.0;   // 0..1 within a four-beat bar; -1 when unknown
    };
}
