// Ctrl+C and Ctrl+Break handling. The system runs the handler on a thread of its own, created
// for each event, while the main thread may be blocked inside a module call. Returning FALSE
// would pass the event on to the system's default handler, which under Wine ends the process at
// once with status 0: a cut-off job would look printed, and the system would close the socket
// with an ordinary end of stream. So every event is handled here, and kvprint ends itself with
// the interrupted status.
#include "tools/kvprint/interrupt.h"

#include <cstdio>

#include "tools/kvprint/exit_codes.h"
#include "tools/kvprint/job_state.h"
#include "tools/kvprint/progress.h"

namespace {

const DWORD INFINITE_TIMEOUT_MS = 0xFFFFFFFF;
// A script's SIGINT to a process and to its group arrives as two events within moments; a
// person's second press comes later.
const DWORD SAME_PRESS_MS = 500;

struct State {
    CRITICAL_SECTION lock; // guards the fields below and the cleanup
    HANDLE event;          // manual reset, signalled on the first press
    LONG presses = 0;
    DWORD firstPressTick = 0;
    bool ending = false;
    std::string printer = "the printer";
    void (*cleanup)(void*) = nullptr;
    void* cleanupContext = nullptr;
    bool cleanedUp = false;
    State() {
        InitializeCriticalSection(&lock);
        event = CreateEventA(NULL, TRUE, FALSE, NULL);
    }
};

State& TheState() {
    static State state;
    return state;
}

struct Lock {
    Lock() { EnterCriticalSection(&TheState().lock); }
    ~Lock() { LeaveCriticalSection(&TheState().lock); }
};

volatile LONG g_interrupted = 0;

std::string Bytes(unsigned long long count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

std::string TimeoutText(DWORD timeoutMs) {
    return "timeout " + std::to_string(timeoutMs) + " ms, tested after each wait of up to 15 s";
}

// How long the write under way can still take.
std::string WriteEndText(const JobSnapshot& job) {
    if (job.timeoutMs == INFINITE_TIMEOUT_MS) {
        return "with no timeout (-t infinite) that is when the printer takes data or the "
               "connection breaks";
    }
    DWORD waited = GetTickCount() - job.callStartedTick;
    DWORD giveUp = StalledWriteGivesUpAfterMs(job.timeoutMs);
    if (waited < giveUp) {
        return "that is at most about " + FormatDuration((giveUp - waited) / 1000.0) +
               " from now if the printer takes nothing more (" + TimeoutText(job.timeoutMs) + ")";
    }
    return "that is at most about 0:15 after the printer last took data (" +
           TimeoutText(job.timeoutMs) + ")";
}

void AcknowledgeFirstPress() {
    JobSnapshot job = CurrentJob();
    const char* again = "; press Ctrl+C again to end at once";
    switch (job.call) {
    case CALL_WRITE:
        SayOverProgress("Ctrl+C: stopping after the write under way returns; " + WriteEndText(job) +
                        again + " (the printer may then print the part it received)");
        break;
    case CALL_READ:
        SayOverProgress(std::string("Ctrl+C: stopping after the read of the printer's replies "
                                    "under way returns") +
                        again);
        break;
    case CALL_END:
        SayOverProgress(std::string("Ctrl+C: the whole document has been sent and ended; "
                                    "kvprint waits for the printer to close its side") +
                        again);
        break;
    default:
        if (job.portOpen) {
            SayOverProgress(std::string("Ctrl+C: stopping the job") + again);
        }
        break;
    }
}

// Ends kvprint now. TerminateProcess rather than ExitProcess: the main thread may be stopped
// inside a module call, and the module's detach code must not run on its half-done state.
void EndNow() {
    RunCleanupOnce();
    fflush(stderr);
    TerminateProcess(GetCurrentProcess(), KVP_EXIT_INTERRUPTED);
}

// The second press, or the console going away.
BOOL EndAtOnce() {
    {
        Lock lock;
        if (TheState().ending) {
            return TRUE; // another event's thread is at it
        }
        TheState().ending = true;
    }
    JobSnapshot job = CurrentJob();
    const PortFunctions* port = nullptr;
    HANDLE handle = NULL;
    std::string printer;
    {
        Lock lock;
        printer = TheState().printer;
    }
    if (TakeIdleModule(&port, &handle)) {
        if (port == nullptr) {
            // No document is open: before the port's opening the main thread stops by itself at
            // its first write, after its closing it is about to end with the job's own status.
            ReleaseModule();
            Lock lock;
            TheState().ending = false;
            return TRUE;
        }
        // The main thread is between calls; it waits for the module from now on.
        StopProgressLines();
        port->pfnClosePort(handle);
        NotePortClosed();
        if (job.ended) {
            SayOverProgress("interrupted again: the document had been sent and ended; kvprint "
                            "stops without waiting for the printer");
        } else {
            SayOverProgress("interrupted again after " + Bytes(job.sent) + " had been sent to " +
                            printer +
                            "; the connection was reset, so the printer does not take the "
                            "cut-off job for a whole one");
        }
        EndNow();
        return TRUE;
    }
    StopProgressLines();
    switch (job.call) {
    case CALL_END:
        SayOverProgress("interrupted again while waiting for " + printer +
                        " to close: the whole document had been sent and ended; kvprint stops "
                        "waiting");
        break;
    case CALL_WRITE:
    case CALL_READ:
        SayOverProgress(
            "interrupted again while a " +
            std::string(job.call == CALL_WRITE ? "write waits on the printer"
                                               : "read of the printer's replies waits") +
            ": ending now without a reset, as the module still holds the connection; the system "
            "closes it with an ordinary end of stream, so " +
            printer + " may print the part it received (" + Bytes(job.sent) +
            " and part of the write under way) as if it were the whole job");
        break;
    default:
        SayOverProgress("interrupted again while the module was busy with the port; ending now");
        break;
    }
    EndNow();
    return TRUE;
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        // The console is going away (closed, logoff, shutdown): there is no later moment.
        InterlockedExchange(&g_interrupted, 1);
        SetEvent(TheState().event);
        return EndAtOnce();
    }
    bool first = false;
    {
        Lock lock;
        State& state = TheState();
        DWORD now = GetTickCount();
        if (state.presses > 0 && now - state.firstPressTick < SAME_PRESS_MS) {
            return TRUE;
        }
        state.presses++;
        first = state.presses == 1;
        if (first) {
            state.firstPressTick = now;
        }
    }
    if (!first) {
        return EndAtOnce();
    }
    InterlockedExchange(&g_interrupted, 1);
    SetEvent(TheState().event);
    AcknowledgeFirstPress();
    return TRUE;
}

// As early as kvprint's own code runs: a Ctrl+C before the handler is in place would end the
// process with status 0.
struct InstallAtStart {
    InstallAtStart() { WatchForInterrupt(); }
} g_installAtStart;

} // namespace

void WatchForInterrupt() {
    static LONG installed = 0;
    TheState();
    if (InterlockedExchange(&installed, 1) == 0) {
        SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    }
}

bool Interrupted() {
    return g_interrupted != 0;
}

HANDLE InterruptEvent() {
    return TheState().event;
}

void WaitUnlessInterrupted(unsigned long ms) {
    WaitForSingleObject(TheState().event, ms);
}

void SetInterruptPrinter(const std::string& label) {
    Lock lock;
    TheState().printer = label;
}

void SetInterruptCleanup(void (*cleanup)(void* context), void* context) {
    Lock lock;
    TheState().cleanup = cleanup;
    TheState().cleanupContext = context;
}

void RunCleanupOnce() {
    Lock lock;
    State& state = TheState();
    if (state.cleanedUp || state.cleanup == nullptr) {
        return;
    }
    state.cleanedUp = true;
    state.cleanup(state.cleanupContext);
}
