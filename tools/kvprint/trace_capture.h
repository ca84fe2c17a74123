// The module's trace as kvprint takes it: at the source, in kvprint's own process. The loaded
// module's import of OutputDebugStringA is pointed at kvprint, which hands each line to a callback
// and then passes it on to the system, so a debug viewer still sees it. No buffer that all
// processes share is held: two kvprint runs at once each get the lines of their own module, and a
// debug viewer that is running takes nothing from either.
#pragma once

#include <string>

#include "include/kvport.h"

// Points the module's OutputDebugStringA at kvprint. From then on each line the module writes
// reaches onLine, on the thread that called the module, without its newline and with every byte
// that is not printable ASCII escaped as the trace escapes them. False, with the reason in
// *error, when the module imports no OutputDebugStringA that kvprint can point elsewhere.
bool CaptureModuleTrace(HMODULE module, void (*onLine)(const std::string& line, void* context),
                        void* context, std::string* error);
