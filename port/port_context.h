// The per-port record, the port handle the host holds, and the operations on it.
#pragma once

#include "include/kvport.h"
#include "platform/platform.h"

// HOST_NAME_SIZE, the timeouts and the key path's size come from include/kvport.h, which hosts
// rely on.

// State bits of Flags.
constexpr DWORD PORT_FLAG_DOC_OPEN = 0x1;
constexpr DWORD PORT_FLAG_WRITE_FAILED = 0x2;
constexpr DWORD PORT_FLAG_CONNECTED = 0x4;

// Status codes: what the transport last recorded.
constexpr LONG PORT_STATUS_OK = 0;
constexpr LONG PORT_STATUS_NO_SOCKET = 1;
constexpr LONG PORT_STATUS_SOCKET_ERROR = 2;
constexpr LONG PORT_STATUS_TIMEOUT = 3;
constexpr LONG PORT_STATUS_CONNECT_FAILED = 300;

// The opt-in trace and event log (port/trace.h, port/decision.h): what their records need beyond
// the port's own fields.
constexpr DWORD TRACE_NAME_SIZE = 48; // bytes of the port name the lines show; longer ones are cut
// The kinds that go to the event log, each with its own rate limit.
constexpr int EVENT_LOG_KIND_COUNT = 15;
// After an entry, the next of its kind on the port waits this long; those that come meanwhile are
// counted, and the next entry says how many.
constexpr DWORD EVENT_LOG_INTERVAL_MS = 60000;
struct EventLogLimit {
    BOOL Reported;   // an entry of this kind was written on this port
    DWORD LastEntry; // tick of that entry
    DWORD HeldBack;  // entries of this kind not written since
};
struct PortTrace {
    DWORD On;            // the port key's Trace value; 0 (the default) writes nothing
    DWORD EventLog;      // the port key's EventLog value; 0 (the default) reports nothing
    DWORD DocumentStart; // tick of StartDocPort
    DWORD StallMark;     // tick of the last progress before the current stall
    BOOL Stalled;        // the printer stopped taking data and has not taken any since
    BOOL Reset;          // a write fault reset the document's connection
    int DrainEnd;        // TRACE_DRAIN_: how the end of the document ended; 0 for none
    int DrainError;      // the Windows Sockets code of the end's failed read
    DWORD DrainMs;       // how long the drain took
    char Name[TRACE_NAME_SIZE + 1];
    EventLogLimit Limits[EVENT_LOG_KIND_COUNT];
};

struct PortContext {
    DWORD Flags;   // PORT_FLAG_ bits
    SOCKET Socket; // the document's connection, or INVALID_SOCKET
    // The print server's name or dotted address. The byte after the 17 that the registry read
    // fills is never written, so a value without a terminator still ends there.
    char HostName[HOST_NAME_SIZE + 1];
    DWORD Timeout;  // ms; INFINITE_TIMEOUT for no limit
    LONG Status;    // PORT_STATUS_ code
    LONG BytesSent; // bytes of this document the network took; saturates at the largest LONG
    // The same count in 64 bits, which does not saturate: what the trace and the event log
    // report, so that a document of several GiB is counted right.
    ULONGLONG DocumentBytes;
    // All zero, and unused, unless the port's key switches the trace on.
    PortTrace Trace;
};

// Host-facing operations (entries of PortFunctionTable).
BOOL WINAPI OpenPort(LPSTR pName, PHANDLE pHandle);
BOOL WINAPI StartDocPort(HANDLE hPort);
BOOL WINAPI WritePort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten);
BOOL WINAPI ReadPort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead);
BOOL WINAPI EndDocPort(HANDLE hPort);
BOOL WINAPI ClosePort(HANDLE hPort);
BOOL WINAPI SetPortTimeOuts(HANDLE hPort, LPCOMMTIMEOUTS lpCTO, DWORD reserved);

// Port settings in the registry.
// FALSE, with path untouched, for an empty name, one holding a backslash, or one that does not fit.
BOOL BuildPortKeyPath(char* path, LPCSTR portName);
BOOL ReadRegistryDword(HKEY key, LPCSTR valueName, DWORD* value);
void ReadHostName(HKEY key, PortContext* port);

// The write path.
BOOL WriteJobData(PortContext* port, const BYTE* data, DWORD count, LPDWORD written);
BOOL SendJobData(PortContext* port, const BYTE* data, DWORD count, LPDWORD written);
