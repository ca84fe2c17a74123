// The print host's part: one document through the module's port functions (the module loaded by
// the host layer): open, start, write in blocks with the retry policy, collect the printer's
// replies, end, close.
#pragma once

#include "tools/host/port_module.h"
#include "tools/kvprint/options.h"
#include "tools/kvprint/streams.h"

// "kvport.dll 1.0.0" (the loaded file's name and its version resource's FileVersion), for the
// summary line.
std::string ModuleVersionLabel(HMODULE module);
// --version's line about the module: loaded from path as a run would load it (the host layer's
// loading, tools/host/port_module.h), its version and the full path it was loaded from, or why
// it could not be loaded; false then.
bool PrintModuleVersion(const std::string& path);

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
    RUN_UNTOLD, // every byte was taken and the document ended; whether it was read is not known
};

struct RunResult {
    RunOutcome outcome = RUN_PRINTED;
    DWORD error = 0;                 // the Win32 error behind the outcome
    unsigned long long received = 0; // bytes the printer sent back
    unsigned retries = 0;            // repeated writes that were made, over the whole document
    // The module's reason for the failed write, from its trace; "" when the trace said none.
    std::string moduleSaid;
    int moduleSaidKind = 0;       // its record's kind
    bool moduleSaidStall = false; // the reason is a printer that took nothing
    bool traceOn = false;         // the module's trace was on for the port
    std::string moduleEnded;      // the module's word on the end of the document, or ""
    int moduleEndedKind = 0;      // its record's kind, 0: none came
    // As the job's state (interrupt.h) had them at the end.
    unsigned long long sent = 0;
    bool connected = false;
    bool documentEnded = false;
    DWORD endDocMs = 0; // how long it took
    bool backChannelFailed = false;
    DWORD backChannelError = 0;
    double seconds = 0;
};

// The document's timeout as the module applies it.
DWORD DocumentTimeout(const Options& options);

void RunDocument(const PortFunctions* port, Stream* input, Stream* backChannel,
                 const Options& options, bool showProgress, RunResult* result);
