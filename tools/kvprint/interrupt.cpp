// The first press sets the host layer's flag, which the job acts on between calls. A module call
// cannot be cut short from outside (a connect waits as long as the system lets it, a write on a
// printer that takes nothing as long as the timeout and the module's waits make it), so when the
// job has not ended STOP_WITHIN_MS after the press the host layer runs kvprint's last words,
// which end the process: the module keeps its connections on zero linger until the end of the
// document begins, so the system then resets the connection, exactly as a close without the end
// would.
#include "tools/kvprint/interrupt.h"

#include "tools/kvprint/console.h"
#include "tools/kvprint/exit_codes.h"
#include "tools/kvprint/registry.h"

JobState g_job;

namespace {

std::string g_printer = "the printer"; // set before the port is opened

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

void AcknowledgeFirstPress() {
    int call = g_job.call;
    if (call == CALL_END) {
        EndInterrupted(END_STOPPED); // the printer has the whole document
        return;
    }
    if (!g_job.started) {
        return;
    }
    std::string when = call == CALL_NONE ? std::string("at the job's next step")
                                         : "once " + CallName(call) + " returns";
    if (g_job.sentAll) {
        when = "every byte of the document was sent, so the document is ended " + when;
    }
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
// end.
void EndNow(InterruptEnd why) {
    int call = g_job.call;
    bool again = why == END_SECOND_PRESS || why == END_CONSOLE_GONE;
    StopProgressLines();
    PutRegistryBack();
    const std::string reset =
        "; the module resets the connection as kvprint ends, so the printer does not take the "
        "cut-off job for a whole one";
    if (g_job.ended) {
        Say(std::string(again ? "interrupted again" : "Ctrl+C") + " while waiting for " +
            g_printer +
            " to close: the whole document had been sent and ended; kvprint stops waiting");
        TerminateProcess(GetCurrentProcess(), KVP_EXIT_PRINTED);
    }
    std::string connection = g_job.connected || g_job.sent > 0 ? reset : std::string();
    if (!again) {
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

// As early as kvprint's own code runs: a Ctrl+C before the handler is in place would end the
// process with status 0.
const bool INSTALLED =
    (InstallInterruptHandling({STOP_WITHIN_MS, AcknowledgeFirstPress, EndNow}), true);

} // namespace

void BeginCall(ModuleCall call) {
    g_job.callStarted = GetTickCount();
    g_job.call = call;
}

void EndCall() {
    g_job.call = CALL_NONE;
}

void SetInterruptPrinter(const std::string& label) {
    g_printer = label;
}
