// The module's trace as a host takes it: at the source, in the host's own process. The loaded
// module's import of OutputDebugStringA is pointed at the host, which hands each line to a
// callback and then passes it on to the system, so a debug viewer still sees it. No buffer that
// all processes share is held: two hosts at once each get the lines of their own module, and a
// debug viewer that is running takes nothing from either. tools/host/module_record.h reads a
// line's record.
#pragma once

#include <string>

#include "include/kvport.h"

// Points the module's OutputDebugStringA at the host. From then on each line the module writes
// reaches onLine, on the thread that called the module, without its newline, its bytes as the
// module wrote them (a line for a terminal wants Escaped first). False, with the reason in
// *error, when the module imports no OutputDebugStringA that the host can point elsewhere. One
// module at a time: a second call takes the lines for its own callback.
bool CaptureModuleTrace(HMODULE module, void (*onLine)(const std::string& line, void* context),
                        void* context, std::string* error);
