// Ctrl+C and Ctrl+Break handling. The system runs the handler on a thread of its own, created for
// each event, while the main thread may be blocked inside a module call. Returning FALSE would
// pass the event to the system's default handler, which under Wine ends the process at once with
// status 0, so a cut-off job would look printed: every event is handled here.
#include "tools/kvprint/interrupt.h"

#include "tools/kvprint/console.h"
#include "tools/kvprint/exit_codes.h"
#include "tools/kvprint/registry.h"

JobState g_job;

namespace {

// A script's SIGINT to a process and to its group arrives as two events within moments; a
// person's second press comes later.
const DWORD SAME_PRESS_MS = 500;
const DWORD CLEANUP_WAIT_MS = 10000;

std::atomic<bool> g_interrupted{false};
std::atomic<int> g_presses{0};
std::atomic<DWORD> g_firstPress{0};
std::atomic<bool> g_ending{false};
HANDLE g_event = CreateEventA(NULL, TRUE, FALSE, NULL);
std::string g_printer = "the printer"; // set before the port is opened
std::atomic<int> g_cleanupState{0};    // 0 not run, 1 running, 2 done

std::string TimeoutText(DWORD timeoutMs) {
    return "timeout " + std::to_string(timeoutMs) + " ms, tested after each wait of up to " +
           std::to_string(SEND_WAIT_MS / 1000) + " s";
}

// How long the write under way can still take.
std::string WriteEndText() {
    DWORD timeout = g_job.timeoutMs;
    if (timeout == INFINITE_TIMEOUT) {
        return "with no timeout (-t infinite) that is when the printer takes data or the "
               "connection breaks";
    }
    DWORD waited = GetTickCount() - g_job.callStarted;
    DWORD giveUp = StalledWriteGivesUpAfterMs(timeout);
    if (waited < giveUp) {
        return "that is at most about " + FormatDuration((giveUp - waited) / 1000.0) +
               " from now if the printer takes nothing more (" + TimeoutText(timeout) + ")";
    }
    return "that is at most about " + FormatDuration(SEND_WAIT_MS / 1000.0) +
           " after the printer last took data (" + TimeoutText(timeout) + ")";
}

void AcknowledgeFirstPress() {
    const std::string again = "; press Ctrl+C again to end at once";
    switch (g_job.call) {
    case CALL_WRITE:
        Say("Ctrl+C: stopping after the write under way returns; " + WriteEndText() + again);
        break;
    case CALL_READ:
        Say("Ctrl+C: stopping after the read of the printer's replies under way "
            "returns" +
            again);
        break;
    case CALL_END:
        Say("Ctrl+C: the whole document has been sent and ended; kvprint waits for "
            "the printer to close its side" +
            again);
        break;
    default:
        if (g_job.port != NULL) {
            Say("Ctrl+C: stopping the job" + again);
        }
        break;
    }
}

// The second press, or the console going away: close the port first when no call holds it, put
// the registry back, say what the printer got, end. TerminateProcess rather than ExitProcess:
// the main thread may be inside a module call, and the module's detach code must not run then.
void EndAtOnce() {
    if (g_ending.exchange(true)) {
        return; // another event's thread is at it
    }
    int call = g_job.call;
    HANDLE port = g_job.port.load();
    bool closed = port != NULL && port != PORT_BUSY &&
                  g_job.port.compare_exchange_strong(port, (HANDLE)NULL) &&
                  g_job.functions->pfnClosePort(port);
    StopProgressLines();
    RunCleanupOnce();
    std::string sent = Bytes(g_job.sent) + " had been sent to " + g_printer;
    if (g_job.ended) {
        Say("interrupted again while waiting for " + g_printer +
            " to close: the whole document had been sent and ended; kvprint stops "
            "waiting");
    } else if (closed && g_job.connected) {
        Say("interrupted again after " + sent +
            "; the connection was reset, so the printer does not take the cut-off "
            "job for a whole one");
    } else if (call == CALL_WRITE || call == CALL_READ) {
        Say(std::string("interrupted again while a ") +
            (call == CALL_WRITE ? "write waits on the printer"
                                : "read of the printer's replies waits") +
            ": ending now after " + sent +
            "; the module resets the connection as kvprint ends, so the printer "
            "does not take the cut-off job for a whole one");
    } else {
        Say("interrupted again; ending now, " + sent);
    }
    TerminateProcess(GetCurrentProcess(), KVP_EXIT_INTERRUPTED);
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        DWORD now = GetTickCount();
        int presses = g_presses.load();
        if (presses > 0 && now - g_firstPress < SAME_PRESS_MS) {
            return TRUE; // the same request, delivered twice
        }
        if (++g_presses == 1) {
            g_firstPress = now;
            g_interrupted = true;
            SetEvent(g_event);
            AcknowledgeFirstPress();
            return TRUE;
        }
    }
    // A second press, or the console is going away (closed, logoff, shutdown).
    g_interrupted = true;
    SetEvent(g_event);
    EndAtOnce();
    return TRUE;
}

// As early as kvprint's own code runs: a Ctrl+C before the handler is in place would end the
// process with status 0.
const BOOL INSTALLED = SetConsoleCtrlHandler(OnConsoleEvent, TRUE);

} // namespace

HANDLE BeginCall(ModuleCall call) {
    HANDLE port = g_job.port.exchange(PORT_BUSY);
    if (port == NULL) {
        g_job.port = (HANDLE)NULL;
        Sleep(INFINITE); // the handler closed the port and ends the process
    }
    g_job.callStarted = GetTickCount();
    g_job.call = call;
    return port;
}

void EndCall(HANDLE port) {
    g_job.call = CALL_NONE;
    g_job.port = port;
}

DWORD StalledWriteGivesUpAfterMs(DWORD timeoutMs) {
    DWORD waits = timeoutMs / SEND_WAIT_MS + (timeoutMs % SEND_WAIT_MS != 0 ? 1 : 0);
    return (waits == 0 ? 1 : waits) * SEND_WAIT_MS;
}

bool Interrupted() {
    return g_interrupted;
}

HANDLE InterruptEvent() {
    return g_event;
}

void WaitUnlessInterrupted(DWORD ms) {
    WaitForSingleObject(g_event, ms);
}

void SetInterruptPrinter(const std::string& label) {
    g_printer = label;
}

void RunCleanupOnce() {
    int expected = 0;
    if (g_cleanupState.compare_exchange_strong(expected, 1)) {
        PutRegistryBack();
        g_cleanupState = 2;
        return;
    }
    for (DWORD waited = 0; g_cleanupState != 2 && waited < CLEANUP_WAIT_MS; waited += 10) {
        Sleep(10);
    }
}
