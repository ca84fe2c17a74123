// The document as the other threads of kvprint see it: the Ctrl+C handler, which the system runs
// on a thread of its own, and the progress line's thread. The thread that drives the module
// brackets every call on the port with BeginModuleCall and EndModuleCall.
#pragma once

#include "module/kvport.h"

enum ModuleCall {
    CALL_NONE,
    CALL_OPEN,
    CALL_START,
    CALL_TIMEOUTS,
    CALL_WRITE,
    CALL_READ,
    CALL_END,
    CALL_CLOSE,
};

struct JobSnapshot {
    ModuleCall call = CALL_NONE; // the call under way
    DWORD callStartedTick = 0;   // GetTickCount when it began
    unsigned long long sent = 0; // bytes the module took, as of the last write that returned
    DWORD timeoutMs = 0;         // the document's timeout (0xFFFFFFFF: none)
    bool portOpen = false;
    bool ended = false; // EndDocPort has been called: the printer has the whole document
};

void SetJobTimeout(DWORD timeoutMs);

// Holds the module for the call; waits while the Ctrl+C handler has taken it for good.
void BeginModuleCall(ModuleCall call);
void EndModuleCall();

void NoteBytesTaken(unsigned long long sent);
void NotePortOpened(const PortFunctions* port, HANDLE handle);
void NoteDocumentEnded();
void NotePortClosed();

JobSnapshot CurrentJob();

// For the Ctrl+C handler: the module and the open port, when no call is under way. On TRUE the
// caller holds the module until the process ends; the thread that drives it waits for ever.
bool TakeIdleModule(const PortFunctions** port, HANDLE* handle);
void ReleaseModule();

// When a write on a printer that takes nothing gives up: the module tests the timeout only after
// each wait for the socket, which lasts up to 15 s, so at the first such test at or after it.
DWORD StalledWriteGivesUpAfterMs(DWORD timeoutMs);
