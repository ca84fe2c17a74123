// Ctrl+C and Ctrl+Break as a flag: the system runs the console handler on a thread of its own,
// while the host's main thread may be inside a module call, so the handler only records the
// press and signals an event; the host looks at the flag where it can stop, and puts its keys
// back itself. When the console goes away (closed, logoff, shutdown) the process ends once the
// handler returns, so the handler then runs the host's last words itself.
#pragma once

#include "module/kvport.h"

// Installs the handler (once; later calls only replace onConsoleEnd). onConsoleEnd, when given,
// runs on the handler's thread when the console goes away, and should not return.
void InstallInterruptFlag(void (*onConsoleEnd)());

bool Interrupted();
// How many presses came (a second one may mean "at once").
int InterruptPresses();
// Signalled at the first press, for waits that must end with it.
HANDLE InterruptEvent();
// Sleeps ms milliseconds, or less when interrupted; true when interrupted.
bool WaitUnlessInterrupted(DWORD ms);
// Waits for handle until ms pass or a press comes: WAIT_OBJECT_0 for the handle, WAIT_TIMEOUT,
// or WAIT_OBJECT_0 + 1 for the press.
DWORD WaitForHandleOrInterrupt(HANDLE handle, DWORD ms);
