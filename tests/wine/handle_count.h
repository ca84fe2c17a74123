// Counting a process's open handles, for the tests, the benchmarks and kvcheck alike.
#pragma once

// Handles of this process that are open now: the system's own count where it keeps one, and
// otherwise (Wine's GetProcessHandleCount always reports 0) found by probing handle values.
int CountOpenHandles();
