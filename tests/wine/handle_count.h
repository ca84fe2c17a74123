// Counting a process's open handles under Wine, for the tests and the benchmarks alike.
#pragma once

// Handles of this process that are open now, found by probing handle values: Wine's
// GetProcessHandleCount always reports 0.
int CountOpenHandles();
