// Ctrl+C and Ctrl+Break stop the job instead of killing kvprint. The first press stops it once
// the module call under way returns, so that the port is closed without ending the document (the
// module then resets the connection and the printer does not take the cut-off job for a whole
// one) and the registry keys are put back; a write that waits on the printer is named, with how
// long it can still take. A second press ends kvprint at once with the interrupted status: it
// closes the port itself when no call is under way, and otherwise says that the printer may
// print the part it received, since the module still holds the connection.
#pragma once

#include <string>

#include "module/kvport.h"

// Installed when kvprint's image starts, before main; this only makes sure of it.
void WatchForInterrupt();
bool Interrupted();
// Signalled on the first press, for waits that must end with it.
HANDLE InterruptEvent();

// Sleeps ms milliseconds, or less when interrupted.
void WaitUnlessInterrupted(unsigned long ms);

// For the handler's messages: "HOST:9100".
void SetInterruptPrinter(const std::string& label);
// What must be undone before kvprint ends on a second press (the registry keys).
void SetInterruptCleanup(void (*cleanup)(void* context), void* context);
// Runs that cleanup once, whichever thread comes first; a second caller waits until it is done.
void RunCleanupOnce();
