// For tests that run ketril's reader and listing inside the test process:
// the program's globals back to what a fresh run starts from.
#pragma once

#include <cstring>

#include "ketril.h"

namespace ketril_test {

inline void reset_ketril_state(int naive = 0)
{
    memset(voice, 0, sizeof(voice));
    memset(waiting, 0, sizeof(waiting));
    memset(NoteCount, 0, sizeof(NoteCount));
    NotePlaying = 0;
    timecnt = 0;
    tick_by_tick = naive;
}

}  // namespace ketril_test
