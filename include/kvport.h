// What a host sees of the module and may rely on: the exported initialiser and the table of port
// operations it hands out, the port keys' names and sizes, the document's timeouts and the
// trace's byte escaping. Declarations and constants only: how the module reads HostName and which
// dotted forms it takes are its own sources' (port/, transport/); a host that needs to know asks
// the module (its records, include/kvport_events.h). Shared by the module, kvprint, kvcheck, the
// Windows test programs and the benchmarks.
#pragma once

#include "platform/platform.h"

#define KV_MONITOR_NAME "Pelmora KV-3170 Port"
#define KV_INITIALISER_NAME "KVInitializePrintMonitor"

// The registry keys under HKEY_LOCAL_MACHINE: the installed monitors', the monitor's own, and the
// one that holds one subkey per port.
#define KV_MONITORS_KEY_PATH "System\\CurrentControlSet\\Control\\Print\\Monitors"
#define KV_MONITOR_KEY_PATH KV_MONITORS_KEY_PATH "\\" KV_MONITOR_NAME
#define KV_PORTS_KEY_PATH KV_MONITOR_KEY_PATH "\\Ports"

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

// ---- A port's key and its values, as OpenPort reads them.

// The key path buffer: the ports key, a backslash and the port name with its terminator.
constexpr int PORT_KEY_PATH_SIZE = 264;
// The longest port name that fits in it.
constexpr int MAX_PORT_NAME_LENGTH = PORT_KEY_PATH_SIZE - (int)sizeof(KV_PORTS_KEY_PATH) - 1;

// Whether OpenPort takes the name. A registry key's own name cannot hold a backslash, so no port
// has such a name: a backslash in it would reach a nested key, or another port's key through
// trailing backslashes, and the empty name would open the ports key itself. The name is read by
// the characters of the ANSI code page, as the registry reads it: in a double-byte page the
// second byte of a character may be 0x5C (83 5C in code page 932) without being a backslash. A
// name longer than MAX_PORT_NAME_LENGTH does not fit the key path.
inline BOOL IsOpenablePortName(LPCSTR portName) {
    if (portName == NULL || portName[0] == 0) {
        return FALSE;
    }
    for (LPCSTR c = portName; *c != 0; c++) {
        if (*c == '\\') {
            return FALSE;
        }
        if (IsDBCSLeadByte((BYTE)*c) && c[1] != 0) {
            c++; // the trail byte
        }
    }
    return lstrlenA(portName) <= MAX_PORT_NAME_LENGTH;
}

constexpr DWORD HOST_NAME_SIZE = 17; // HostName: 16 characters and their terminator

// ---- The printer and the document's timing.

constexpr WORD PRINTER_TCP_PORT = 9100;
constexpr DWORD DEFAULT_JOB_TIMEOUT_MS = 60000; // every document starts with this timeout
constexpr DWORD INFINITE_TIMEOUT = 0xFFFFFFFF;
// The send loop's longest wait for the printer in one pass; the timeout is tested after each, so
// a stalled write gives up at the first such test at or after the timeout.
constexpr DWORD SEND_WAIT_MS = 15000;

// ---- The trace (a port key's Trace value): its lines through OutputDebugStringA.

// A byte as the lines show it, handed to put one character at a time: printable ASCII as it
// stands, anything else as \xHH, so that no byte can end or forge a line.
template <typename Sink> void PutTraceByte(Sink* sink, void (*put)(Sink*, char), BYTE b) {
    static const char HEX[] = "0123456789ABCDEF";
    if (b >= 0x20 && b < 0x7F) {
        put(sink, (char)b);
    } else {
        put(sink, '\\');
        put(sink, 'x');
        put(sink, HEX[b >> 4]);
        put(sink, HEX[b & 0xF]);
    }
}
