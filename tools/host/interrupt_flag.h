// Ctrl+C and Ctrl+Break for every host. The system runs the console handler on a thread of its
// own, while the host's main thread may be inside a module call that nothing can cut short, so
// the first press only sets a flag and signals an event: the host stops where it can. If it has
// not stopped within its bound, a thread of this layer's runs the host's last words (its keys put
// back, a line, the end of the process); a second press, or the console going away (closed,
// logoff, shutdown), runs them at once. Not in the handler itself: under Wine the next event waits
// until the handler returns.
#pragma once

#include "include/kvport.h"

enum InterruptEnd {
    END_STOPPED,      // the host ends on its own after a press
    END_BOUND_PASSED, // it had not stopped within its bound after the first press
    END_SECOND_PRESS,
    END_CONSOLE_GONE,
};

struct InterruptHandling {
    DWORD stopWithinMs;   // the host's bound after the first press; 0: none
    void (*firstPress)(); // on the handler's thread at the first press (may end); may be null
    // Ends the process (TerminateProcess: the main thread may be inside a module call, whose
    // detach code must not run then). Runs once, and never beside the main thread's own ending.
    void (*lastWords)(InterruptEnd why);
};

// Installs the handler; once, before any other call here.
void InstallInterruptHandling(const InterruptHandling& handling);

bool Interrupted();
// Signalled at the first press, for waits that must end with it.
HANDLE InterruptEvent();
// Sleeps ms milliseconds, or less when interrupted; true when interrupted.
bool WaitUnlessInterrupted(DWORD ms);
// Waits for handle until ms pass or a press comes: WAIT_OBJECT_0 for the handle, WAIT_TIMEOUT,
// or WAIT_OBJECT_0 + 1 for the press.
DWORD WaitForHandleOrInterrupt(HANDLE handle, DWORD ms);

// The calling thread is about to end the process, through the host's last words or its own way:
// true when it holds that claim (also when it took it before); false when another thread holds
// it, after waiting long enough for that one to end the process.
bool ClaimEnding();
// The host's last words, unless another thread has claimed the ending.
void EndInterrupted(InterruptEnd why);
