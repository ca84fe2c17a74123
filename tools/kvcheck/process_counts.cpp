#include "tools/kvcheck/process_counts.h"

#include "tests/wine/handle_count.h"

#include <windows.h>

#include <psapi.h>

namespace {

long BusyHeapBlocks() {
    HANDLE heap = GetProcessHeap();
    if (!HeapLock(heap)) {
        return -1;
    }
    PROCESS_HEAP_ENTRY entry;
    entry.lpData = NULL;
    long busy = 0;
    while (HeapWalk(heap, &entry)) {
        busy += (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) ? 1 : 0;
    }
    bool complete = GetLastError() == ERROR_NO_MORE_ITEMS;
    HeapUnlock(heap);
    return complete ? busy : -1;
}

} // namespace

ProcessCounts CountProcess() {
    ProcessCounts counts;
    counts.handles = CountOpenHandles();
    counts.heapBlocks = BusyHeapBlocks();
    PROCESS_MEMORY_COUNTERS_EX memory;
    ZeroMemory(&memory, sizeof(memory));
    memory.cb = sizeof(memory);
    if (GetProcessMemoryInfo(GetCurrentProcess(), (PROCESS_MEMORY_COUNTERS*)&memory,
                             sizeof(memory))) {
        // Some systems leave PrivateUsage empty; the commit charge is the same figure.
        SIZE_T bytes = memory.PrivateUsage != 0 ? memory.PrivateUsage : memory.PagefileUsage;
        counts.privateKiB = (long long)(bytes / 1024);
    }
    return counts;
}
