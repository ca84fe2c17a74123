// kvprint's side of Ctrl+C and Ctrl+Break (the host layer's handling, tools/host/interrupt_flag.h):
// the first press stops the job within a bound that kvprint states, whatever the module call
// under way waits on; a second one at once (the README's "Stopping a job").
#pragma once

#include <atomic>
#include <string>

#include "include/kvport.h"
#include "tools/host/interrupt_flag.h"

// The document as kvprint's other threads see it: the Ctrl+C handler, which the system runs on a
// thread of its own, and the progress line's thread. A few atomics, written by the thread that
// drives the module (also from the module's trace lines, which reach kvprint on that thread) and
// read by the others.
enum ModuleCall { CALL_NONE, CALL_PORT, CALL_WRITE, CALL_READ, CALL_END };

struct JobState {
    std::atomic<int> call{CALL_NONE};  // the module call under way
    std::atomic<DWORD> callStarted{0}; // GetTickCount when it began
    std::atomic<unsigned long long> sent{0};
    std::atomic<DWORD> repeat{0}; // the repeats in a row of the current write, 0: none
    // From the module's trace, when it is on: the tick since which the printer has taken nothing
    // (0: it is taking data, or the trace has not said), and whether the last not-ready write
    // found no connection.
    std::atomic<DWORD> stalledSince{0};
    std::atomic<bool> refused{false};
    std::atomic<bool> connected{false}; // a connection was made: a cut-off job is reset
    std::atomic<bool> started{false};   // the port is open and the document under way
    std::atomic<bool> sentAll{false};   // the module took every byte: a press ends the document
    std::atomic<bool> ended{false};     // EndDocPort was called: the printer has it all
    DWORD timeoutMs = 0;                // the document's, set before the other threads look
    DWORD retries = 0;
};

extern JobState g_job;

// How long the first press gives the job to stop on its own before kvprint ends the process,
// which resets the connection as surely as a close without the end of the document.
const DWORD STOP_WITHIN_MS = 5000;

void BeginCall(ModuleCall call);
void EndCall();

// For the handler's messages: "HOST:9100".
void SetInterruptPrinter(const std::string& label);
