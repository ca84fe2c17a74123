// Ctrl+C and Ctrl+Break handling. The system runs the handler on a thread of its own, created for
// each event, while the main thread may be blocked inside a module call. Returning FALSE would
// pass the event to the system's default handler, which under Wine ends the process at once with
// status 0, so a cut-off job would look printed: every event is handled here.
//
// The first press sets a flag that the job acts on between calls. A module call cannot be cut
// short from outside (a connect waits as long as the system lets it, a write on a printer that
// takes nothing as long as the timeout and the module's waits make it), so a thread of kvprint's
// waits STOP_WITHIN_MS for the job to end on its own, and otherwise ends the process: the module
// keeps its connections on zero linger until the end of the document begins, so the system then
// resets the connection, exactly as a close without the end would.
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
HANDLE g_mainEnds = CreateEventA(NULL, TRUE, FALSE, NULL); // the main thread says how it ended
std::string g_printer = "the printer";                     // set before the port is opened
std::atomic<int> g_cleanupState{0};                        // 0 not run, 1 running, 2 done

// What the job waits on, for the messages; "" between the module's calls.
std::string CallName(int call) {
    switch (call) {
    case CALL_WRITE:
        return "the write under way";
    case CALL_READ:
        return "the read of the printer's replies under way";
    case CALL_PORT:
        return "the module call under way";
    default:
        return "";
    }
}

std::string Seconds(DWORD ms) {
    return std::to_string(ms / 1000) + " s";
}

void AcknowledgeFirstPress(int call) {
    if (!g_job.started) {
        return;
    }
    std::string when = call == CALL_NONE ? std::string("at the job's next step")
                                         : "once " + CallName(call) + " returns";
    // A connection made is reset as the process ends; without one there is nothing to reset.
    std::string orElse = g_job.connected || g_job.sent > 0
                             ? ", or else kvprint ends, and the connection is reset as it ends"
                             : ", or else kvprint ends";
    Say("Ctrl+C: stopping within " + Seconds(STOP_WITHIN_MS) + ": " + when + orElse +
        "; press Ctrl+C again to end at once");
}

std::string SentText() {
    if (!g_job.connected && g_job.sent == 0) {
        return "nothing had been sent to " + g_printer;
    }
    return Bytes(g_job.sent) + " had been sent to " + g_printer;
}

// The job cannot end through the main thread: put the registry back, say what the printer got,
// end. TerminateProcess rather than ExitProcess: the main thread may be inside a module call, and
// the module's detach code must not run then.
void EndNow(bool secondPress) {
    if (g_ending.exchange(true)) {
        return; // the main thread or another event's thread is at it
    }
    int call = g_job.call;
    StopProgressLines();
    RunCleanupOnce();
    const std::string reset =
        "; the module resets the connection as kvprint ends, so the printer does not take the "
        "cut-off job for a whole one";
    if (g_job.ended) {
        Say(std::string(secondPress ? "interrupted again" : "Ctrl+C") + " while waiting for " +
            g_printer +
            " to close: the whole document had been sent and ended; kvprint stops waiting");
        TerminateProcess(GetCurrentProcess(), KVP_EXIT_PRINTED);
    }
    std::string connection = g_job.connected || g_job.sent > 0 ? reset : std::string();
    if (!secondPress) {
        std::string what = call == CALL_NONE ? std::string("the job had not stopped")
                                             : CallName(call) + " had not returned";
        Say("interrupted: " + what + " " + Seconds(STOP_WITHIN_MS) + " after Ctrl+C; ending now, " +
            SentText() + connection);
    } else if (call == CALL_WRITE || call == CALL_READ) {
        Say(std::string("interrupted again while a ") +
            (call == CALL_WRITE ? "write waits on the printer"
                                : "read of the printer's replies waits") +
            ": ending now after " + SentText() + connection);
    } else {
        Say("interrupted again; ending now after " + SentText() + connection);
    }
    TerminateProcess(GetCurrentProcess(), KVP_EXIT_INTERRUPTED);
}

// After the first press: ends the process unless the main thread says how the run ended first.
DWORD WINAPI EndUnlessStopped(LPVOID) {
    if (WaitForSingleObject(g_mainEnds, STOP_WITHIN_MS) != WAIT_OBJECT_0) {
        EndNow(false);
    }
    return 0;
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
            int call = g_job.call;
            if (call == CALL_END) {
                EndNow(false); // the printer has the whole document
                return TRUE;
            }
            AcknowledgeFirstPress(call);
            // Not waited for here: the system may hold the next event until this one returns.
            HANDLE watch = CreateThread(NULL, 0, EndUnlessStopped, NULL, 0, NULL);
            if (watch == NULL) {
                EndNow(false); // no way to keep the bound but to end now
            } else {
                CloseHandle(watch);
            }
            return TRUE;
        }
    }
    // A second press, or the console is going away (closed, logoff, shutdown).
    g_interrupted = true;
    SetEvent(g_event);
    EndNow(true);
    return TRUE;
}

// As early as kvprint's own code runs: a Ctrl+C before the handler is in place would end the
// process with status 0.
const BOOL INSTALLED = SetConsoleCtrlHandler(OnConsoleEvent, TRUE);

} // namespace

void BeginCall(ModuleCall call) {
    g_job.callStarted = GetTickCount();
    g_job.call = call;
}

void EndCall() {
    g_job.call = CALL_NONE;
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

bool ClaimEnding() {
    if (g_ending.exchange(true)) {
        Sleep(CLEANUP_WAIT_MS); // the handler ends the process; this bounds a handler that fails
        return false;
    }
    SetEvent(g_mainEnds);
    return true;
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
