/*
 * Counts open handles by asking the system or, when that fails or gives 0, probing the values one
 * by one, and counts busy heap blocks by walking the locked process heap.
 */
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

int CountBusyHeapBlocks() {
    HANDLE heap = GetProcessHeap();
    if (!HeapLock(heap)) {
        return -1;
    }
    PROCESS_HEAP_ENTRY entry;
    entry.lpData = NULL;
    int busy = 0;
    while (HeapWalk(heap, &entry)) {
        busy += (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) ? 1 : 0;
    }
    // HeapWalk returns FALSE both at the end and on failure, so only the error code tells them
    // apart; it is read before HeapUnlock can change it.
    bool complete = GetLastError() == ERROR_NO_MORE_ITEMS;
    HeapUnlock(heap);
    return complete ? busy : -1;
}
