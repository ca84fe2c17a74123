#include "handle_count.h"

#include <windows.h>

#include <cstdint>

int CountOpenHandles() {
    DWORD reported = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &reported) && reported > 0) {
        return (int)reported;
    }
    int count = 0;
    for (uintptr_t value = 4; value < 0x20000; value += 4) {
        DWORD flags;
        if (GetHandleInformation((HANDLE)value, &flags)) {
            count++;
        }
    }
    return count;
}
