#pragma once

#include <cstdint>

namespace ql
{
    /** The transport commands a deck player understands. The numbers travel in
        DeckCommand::type and are shared with every sender (deck actions, panels,
        waveform views, Auto DJ, MIDI), so they never change. What value and flag
        mean for each is documented beside the code in DeckPlayer.cpp. */
    enum class DeckCommandType : int32_t
    {
        togglePlay    = 0,
        play          = 1,
        pause         = 2,
        cuePressed    = 3,
        cueReleased   = 4,
        seek          = 5,   // value: seconds; flag: exact (no beat-phase keeping), then phase-align when synced
        setCuePoint   = 6,   // value: seconds
        beatLoop      = 7,   // value: beats
        loopIn        = 8,
        loopOut       = 9,
        loopOff       = 10,
        reloop        = 11,
        setLoopLength = 12,  // value: beats
        beatJump      = 13,  // value: beats (negative jumps back)
        syncPhase     = 14
    };
}
