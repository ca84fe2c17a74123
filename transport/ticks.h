// Elapsed time on the 32-bit tick counter.
#pragma once

#include "platform/platform.h"

// Unsigned 32-bit subtraction stays right across the counter's wrap.
inline DWORD TicksSince(DWORD mark, DWORD now) {
    return (DWORD)(now - mark);
}
