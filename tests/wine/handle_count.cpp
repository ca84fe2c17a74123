#include "handle_count.h"

#include <windows.h>

#include <cstdint>

int CountOpenHandles() {
    int count = 0;
    for (uintptr_t value = 4; value < 0x20000; value += 4) {
        DWORD flags;
        if (GetHandleInformation((HANDLE)value, &flags)) {
            count++;
        }
    }
    return count;
}
