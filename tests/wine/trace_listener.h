// The module's trace as a debug viewer sees it: a listener on the debug output buffer that debug
// viewers use (the DBWIN_BUFFER section and its DBWIN_BUFFER_READY and DBWIN_DATA_READY events).
// It keeps the lines of this process only and hands each, as one line, to a callback. The lines
// come only from ports whose key holds Trace (REG_DWORD 1). The trace test reads the lines here
// as an administrator's viewer does. The system has one such buffer, for one reader at a time,
// so kvprint does not read it: it takes its module's lines at the source
// (tools/host/trace_capture.h) and passes them on to the system.
#pragma once

#include <string>

#include "include/kvport.h"

struct TraceListener {
    HANDLE bufferReady = NULL; // set by the listener: a writer may fill the buffer
    HANDLE dataReady = NULL;   // set by a writer: the buffer holds a line
    HANDLE section = NULL;
    const BYTE* view = NULL;
    HANDLE stop = NULL;
    HANDLE thread = NULL;
    void (*onLine)(const std::string& line, void* context) = NULL;
    void* context = NULL;
    DWORD processId = 0;
    unsigned long lines = 0; // lines handed to onLine
};

// Starts listening on a thread of its own. False, with the reason in *error, when another
// listener (a debug viewer, another test) already holds the buffer, or it cannot be made.
// Until the stop, onLine runs on the listener thread, one line at a time, without its newline.
// Each line costs the writing thread a wait for the listener, so onLine should not block.
bool StartTraceListener(TraceListener* listener,
                        void (*onLine)(const std::string& line, void* context), void* context,
                        std::string* error);

// Writes what is still waiting in the buffer, then stops and releases everything. Call it after
// the module's last call: a line written later is lost.
void StopTraceListener(TraceListener* listener);
