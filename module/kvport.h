// What a host sees of the module: the exported initialiser and the table of port operations it
// hands out. Shared by the module, the command-line host and the tests that drive the real DLL.
#pragma once

#include "platform/platform.h"

#define KV_MONITOR_NAME "Pelmora KV-3170 Port"
#define KV_INITIALISER_NAME "KVInitializePrintMonitor"

// The registry key under HKEY_LOCAL_MACHINE that holds one subkey per port.
#define KV_PORTS_KEY_PATH                                                                          \
    "System\\CurrentControlSet\\Control\\Print\\Monitors\\" KV_MONITOR_NAME "\\Ports"

typedef BOOL(WINAPI* KvOpenPortFn)(LPSTR pName, PHANDLE pHandle);
typedef BOOL(WINAPI* KvStartDocPortFn)(HANDLE hPort);
typedef BOOL(WINAPI* KvWritePortFn)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten);
typedef BOOL(WINAPI* KvReadPortFn)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead);
typedef BOOL(WINAPI* KvEndDocPortFn)(HANDLE hPort);
typedef BOOL(WINAPI* KvClosePortFn)(HANDLE hPort);
typedef BOOL(WINAPI* KvSetPortTimeOutsFn)(HANDLE hPort, LPCOMMTIMEOUTS lpCTO, DWORD reserved);

// The size field, then the seven operations in the order the host expects them.
struct PortFunctions {
    DWORD cbSize; // PORT_FUNCTIONS_SIZE
    KvOpenPortFn pfnOpenPort;
    KvStartDocPortFn pfnStartDocPort;
    KvWritePortFn pfnWritePort;
    KvReadPortFn pfnReadPort;
    KvEndDocPortFn pfnEndDocPort;
    KvClosePortFn pfnClosePort;
    KvSetPortTimeOutsFn pfnSetPortTimeOuts;
};

// The size the host reads in cbSize: the table's own, a 32-bit field padded to an entry's width and
// seven entry addresses (32 bytes on x86, 64 on x86-64).
#define PORT_FUNCTIONS_SIZE ((DWORD)sizeof(PortFunctions))

typedef const PortFunctions*(WINAPI* KvInitializePrintMonitorFn)(void);
