#pragma once

namespace ql
{
    /** The named deck and browser actions that MIDI controls and the window's
        buttons trigger, numbered as stored in binding targets and passed to the
        processor's deck action dispatcher.

        Actions below firstGlobal belong to a deck (their targets carry "_a" or
        "_b"); the rest act on the browser or the Auto DJ and carry no deck. */
    struct MidiAction
    {
        enum : int
        {
            play, cue, sync, master,
            hotcue1, hotcue2, hotcue3, hotcue4, hotcue5, hotcue6, hotcue7, hotcue8,
            loop, loopIn, loopOut, reloop, loopHalve, loopDouble,
            jumpBack, jumpForward, tap, nudgeDown, nudgeUp, tempoReset,
            load, browseUp, browseDown, autoDj, autoDjSkip,

            numActions,
            firstGlobal = browseUp
        };
    };
}
