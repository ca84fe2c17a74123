// Ctrl+C and Ctrl+Break stop the job instead of killing kvprint: the first press once the module
// call under way returns, a second one at once (the README's "Stopping a job").
#pragma once

#include <atomic>
#include <string>

#include "module/kvport.h"

// The document as kvprint's other threads see it: the Ctrl+C handler, which the system runs on a
// thread of its own, and the progress line's thread. A few atomics, written by the thread that
// drives the module and read by the others.
enum ModuleCall { CALL_NONE, CALL_PORT, CALL_WRITE, CALL_READ, CALL_END };

struct JobState {
    std::atomic<int> call{CALL_NONE};  // the module call under way
    std::atomic<DWORD> callStarted{0}; // GetTickCount when it began
    std::atomic<DWORD> lastTaken{0};   // when the printer last took bytes, as far as known
    std::atomic<unsigned long long> sent{0};
    std::atomic<DWORD> repeat{0};       // the repeats in a row of the current write, 0: none
    std::atomic<bool> refused{false};   // the last not-ready write found no connection
    std::atomic<bool> connected{false}; // a write has connected: a cut-off job is reset
    std::atomic<bool> ended{false};     // EndDocPort was called: the printer has it all
    // The open port while no call holds it; PORT_BUSY while one does; NULL when closed.
    std::atomic<HANDLE> port{NULL};
    const PortFunctions* functions = nullptr;
    DWORD timeoutMs = 0; // the document's, set before the other threads look
    DWORD retries = 0;
};

extern JobState g_job;

#define PORT_BUSY ((HANDLE)1)

// The port for one call, or NULL when the Ctrl+C handler has closed it (kvprint is ending).
HANDLE BeginCall(ModuleCall call);
void EndCall(HANDLE port);

// When a write on a printer that takes nothing gives up: the module tests the timeout after each
// wait for the socket, so at the first such test at or after the timeout.
DWORD StalledWriteGivesUpAfterMs(DWORD timeoutMs);

bool Interrupted();
// Signalled on the first press, for waits that must end with it.
HANDLE InterruptEvent();
// Sleeps ms milliseconds, or less when interrupted.
void WaitUnlessInterrupted(DWORD ms);

// For the handler's messages: "HOST:9100".
void SetInterruptPrinter(const std::string& label);
// Puts the registry back before kvprint ends: once, by whichever thread comes first, and waited
// for by the other.
void RunCleanupOnce();
