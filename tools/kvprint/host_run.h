// The print host's part: the module loaded by path and its one exported initialiser called, then
// one document through the module's port functions: open, start, write in blocks with the retry
// policy, collect the printer's replies, end, close.
#pragma once

#include "tools/kvprint/options.h"
#include "tools/kvprint/streams.h"

struct LoadedModule {
    HMODULE library = NULL;
    const PortFunctions* functions = nullptr;
};

enum ModuleStatus {
    MODULE_OK,
    MODULE_LOAD_FAILED,    // LoadLibraryA failed; error holds why
    MODULE_NO_INITIALISER, // no KV_INITIALISER_NAME export
    MODULE_NO_MONITOR,     // the initialiser found no installed monitor
    MODULE_BAD_TABLE,      // the table is too small or has empty entries
};

// kvport.dll in the folder of kvprint.exe.
std::string DefaultModulePath();
// The file name part of path: what the monitor's Driver value names.
std::string ModuleFileName(const std::string& path);

ModuleStatus LoadPortModule(const std::string& path, LoadedModule* module, DWORD* error);
void UnloadPortModule(LoadedModule* module);

// "kvport.dll 1.0.0" (the loaded file's name and its version resource's FileVersion), for the
// summary line.
std::string ModuleVersionLabel(HMODULE module);
// --version's line about the module: loaded from path as a run would load it, its version and
// the full path it was loaded from, or why it could not be loaded.
void PrintModuleVersion(const std::string& path);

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
    DWORD error = 0;                 // the Win32 error behind the outcome
    unsigned long long received = 0; // bytes the printer sent back
    unsigned retries = 0;            // repeated writes that were made, over the whole document
    // The module's reason for the failed write, from its trace; "" when the trace said none.
    std::string moduleSaid;
    bool moduleSaidStall = false; // the reason is a printer that took nothing
    bool traceOn = false;         // the module's trace was on for the port
    std::string moduleEnded;      // the module's word on the end of the document, or ""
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
