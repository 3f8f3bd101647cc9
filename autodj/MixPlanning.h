#pragma once

/*  The Auto DJ's choice of transition when the user leaves it to the Auto DJ.
    The rest of the planning works on the engine's state and lives in AutoDj.
    Thread-safe: yes (pure function). Realtime-safe: yes. */

namespace ql
{
    /** The kind (a TransitionKind) for a mix from track A into track B: keys that
        clash (relation 6) or tempi more than 6 % apart leave no room for a blend,
        so ECHO OUT; a step to the other mode or two steps round the circle (4, 5)
        blend better under a FILTER; otherwise BASS SWAP. */
    int chooseAutoTransition (int keyA, double bpmA, int keyB, double bpmB) noexcept;
}
