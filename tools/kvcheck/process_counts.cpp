#include "tools/kvcheck/process_counts.h"

#include "tests/wine/handle_count.h"

#include <windows.h>

#include <psapi.h>

ProcessCounts CountProcess() {
    ProcessCounts counts;
    counts.handles = CountOpenHandles();
    counts.heapBlocks = CountBusyHeapBlocks();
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
