// What the other threads know of the document.
#include "tools/kvprint/job_state.h"

namespace {

// Held for the whole of each call on the port, so that the Ctrl+C handler can tell whether it may
// close the port itself.
struct Locks {
    CRITICAL_SECTION module;
    CRITICAL_SECTION state; // guards the fields below, only for moments
    Locks() {
        InitializeCriticalSection(&module);
        InitializeCriticalSection(&state);
    }
};

Locks& TheLocks() {
    static Locks locks;
    return locks;
}

JobSnapshot g_job;
const PortFunctions* g_port = nullptr;
HANDLE g_handle = NULL;

struct StateLock {
    StateLock() { EnterCriticalSection(&TheLocks().state); }
    ~StateLock() { LeaveCriticalSection(&TheLocks().state); }
};

} // namespace

void SetJobTimeout(DWORD timeoutMs) {
    StateLock lock;
    g_job.timeoutMs = timeoutMs;
}

void BeginModuleCall(ModuleCall call) {
    EnterCriticalSection(&TheLocks().module);
    StateLock lock;
    g_job.call = call;
    g_job.callStartedTick = GetTickCount();
}

void EndModuleCall() {
    {
        StateLock lock;
        g_job.call = CALL_NONE;
    }
    LeaveCriticalSection(&TheLocks().module);
}

void NoteBytesTaken(unsigned long long sent) {
    StateLock lock;
    g_job.sent = sent;
}

void NotePortOpened(const PortFunctions* port, HANDLE handle) {
    StateLock lock;
    g_port = port;
    g_handle = handle;
    g_job.portOpen = true;
    g_job.ended = false;
    g_job.sent = 0;
}

void NoteDocumentEnded() {
    StateLock lock;
    g_job.ended = true;
}

void NotePortClosed() {
    StateLock lock;
    g_port = nullptr;
    g_handle = NULL;
    g_job.portOpen = false;
}

JobSnapshot CurrentJob() {
    StateLock lock;
    return g_job;
}

bool TakeIdleModule(const PortFunctions** port, HANDLE* handle) {
    if (!TryEnterCriticalSection(&TheLocks().module)) {
        return false;
    }
    StateLock lock;
    *port = g_port;
    *handle = g_handle;
    return true;
}

void ReleaseModule() {
    LeaveCriticalSection(&TheLocks().module);
}

DWORD StalledWriteGivesUpAfterMs(DWORD timeoutMs) {
    const DWORD wait = 15000;
    DWORD waits = timeoutMs / wait + (timeoutMs % wait != 0 ? 1 : 0);
    return (waits == 0 ? 1 : waits) * wait;
}
