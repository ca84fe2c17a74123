// One document through the module's port functions: open, start, write in blocks with the retry
// policy, collect the printer's replies, end, close.
#pragma once

#include <string>

#include "module/kvport.h"
#include "tools/kvprint/progress.h"
#include "tools/kvprint/streams.h"

struct RunSettings {
    std::string portName;
    bool setTimeout = false;
    DWORD timeoutMs = 0;
    DWORD blockSize = 65536;
    unsigned retries = 3;
    DWORD retryWaitMs = 1000;
    BackChannel* backChannel = nullptr; // null: replies are not read
    Progress* progress = nullptr;
};

enum RunOutcome {
    RUN_PRINTED,
    RUN_OPEN_FAILED,
    RUN_START_FAILED,
    RUN_TIMEOUT_FAILED,
    RUN_NOT_READY,
    RUN_BROKEN,
    RUN_INPUT_FAILED,
    RUN_NO_MEMORY,
    RUN_INTERRUPTED,
};

struct RunResult {
    RunOutcome outcome = RUN_PRINTED;
    DWORD error = 0; // the Win32 error behind the outcome
    bool documentStarted = false;
    unsigned long long sent = 0;     // bytes the module took
    unsigned long long received = 0; // bytes the printer sent back
    unsigned retries = 0;            // writes repeated, over the whole document
    DWORD lastWriteMs = 0;           // how long the last write took
    bool documentEnded = false;      // EndDocPort was called
    DWORD endDocMs = 0;              // how long it took
    bool backChannelFailed = false;
    DWORD backChannelError = 0;
    double seconds = 0;
};

// The document's timeout as the module applies it.
DWORD EffectiveTimeout(const RunSettings& settings);

void RunDocument(const PortFunctions* port, InputSource* input, const RunSettings& settings,
                 RunResult* result);
