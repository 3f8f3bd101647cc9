#pragma once

#include <cstdint>

namespace ql
{
    /** One element of a deck player's command queue: a plain record so that the
        queue is a fixed array and posting never allocates. */
    struct DeckCommand
    {
        int32_t type = 0;    // a DeckCommandType code
        double value = 0.0;  // seconds, beats or a multiplier, by type
        bool flag = false;   // meaning by type
    };
}
