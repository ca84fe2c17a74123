// The module's entry points and its load-time state.
#pragma once

#include "include/kvport.h"

extern const char MONITOR_NAME[];
extern const PortFunctions PortFunctionTable;

// Starts Windows Sockets 1.1 at load and stops them at unload, if they had started.
void StartSockets(void);
void StopSockets(void);
BOOL SocketsStarted(void);

extern "C" const PortFunctions* WINAPI KVInitializePrintMonitor(void);

// Called by the platform when the module is loaded or unloaded; never refuses the load.
extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID lpReserved);
