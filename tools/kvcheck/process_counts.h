// What the leak case counts in kvcheck's own process: handles, heap blocks and private bytes.
#pragma once

struct ProcessCounts {
    long handles = -1;
    long heapBlocks = -1; // blocks in use on the process heap, where the module's LocalAlloc goes
    long long privateKiB = -1;
};

ProcessCounts CountProcess();
