// Ctrl+C and Ctrl+Break stop the job instead of killing kvprint. The first press stops it once
// the module call under way returns: kvprint then closes the port without ending the document, so
// the module resets the connection, and puts the registry back. A second press, or the console
// going away, ends kvprint at once with the interrupted status: the handler closes the port
// itself when no call holds it, and otherwise the module resets the connection as the process
// ends; the registry is put back either way.
#pragma once

#include <string>

#include "module/kvport.h"

bool Interrupted();
// Signalled on the first press, for waits that must end with it.
HANDLE InterruptEvent();
// Sleeps ms milliseconds, or less when interrupted.
void WaitUnlessInterrupted(DWORD ms);

// For the handler's messages: "HOST:9100".
void SetInterruptPrinter(const std::string& label);
// What must be undone before kvprint ends (the registry journal); run once, by whichever thread
// comes first, and waited for by the other.
void SetInterruptCleanup(void (*cleanup)());
void RunCleanupOnce();
