// Counting a process's open handles and heap blocks, for the tests, the benchmarks and kvcheck
// alike.
#pragma once

// Handles of this process that are open now: the system's own count where it keeps one, and
// otherwise (Wine's GetProcessHandleCount always reports 0) found by probing handle values.
int CountOpenHandles();

// Blocks in use on the process heap, where LocalAlloc takes its memory (the C++ runtime has a
// heap of its own), or -1 when the heap cannot be walked.
int CountBusyHeapBlocks();
