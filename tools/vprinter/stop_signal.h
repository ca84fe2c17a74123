// The printer's end on a signal: SIGINT and SIGTERM ask it to stop after what it is doing, and a
// client that went away makes a write fail instead of ending the printer (SIGPIPE).
#pragma once

// Installs the handlers. Call once, early in main.
void CatchStopSignals();
// True once SIGINT or SIGTERM has arrived.
bool StopRequested();
