// The simulated platform behind the native build: a virtual tick counter, an in-memory registry
// and monitor list, a counting heap, and sockets whose every result a test can script. Each
// platform call is also written to a call log, so a test can check what the module asked for.
#pragma once

#include "platform/platform.h"

#include <deque>
#include <string>
#include <vector>

namespace sim {

// Puts every part of the platform back to its defaults; every test starts with this.
void Reset();

// ---- Clock: GetTickCount reads it; Sleep and select waits advance it.
void SetTick(DWORD tick);
DWORD Tick();
// Every Sleep takes at least this many ms, as on a system whose timer ticks coarsely (0: exactly
// what was asked).
void SetSleepGrain(DWORD ms);

// ---- The ANSI code page that IsDBCSLeadByte answers for: 1252 (the default, no lead bytes),
// 932, 936, 949 or 950.
void SetCodePage(UINT codePage);

// ---- Call log.
const std::vector<std::string>& Calls();
void SetCallLog(bool on); // off for benchmarks: the log would cost more than the module
int CountCalls(const std::string& prefix); // calls whose entry starts with prefix
void ClearCalls();

// ---- Debug output: every OutputDebugStringA line, also in the call log ("OutputDebugStringA "
// and the line without its newline). Each call leaves this code in the last-error slot, as the
// system's does when nobody listens (0: the slot is left alone).
const std::vector<std::string>& DebugLines();
void SetDebugOutputError(DWORD error); // ERROR_FILE_NOT_FOUND after Reset

// ---- Event log: every ReportEventA, also in the call log ("ReportEventA TYPE ID" and the
// strings, each after a "|"). RegisterEventSourceA and DeregisterEventSource are logged too.
struct EventEntry {
    std::string source; // the source the handle was registered under
    WORD type;
    DWORD id;
    std::vector<std::string> strings;
    DWORD tick; // when it was reported
};
const std::vector<EventEntry>& EventEntries();
int OpenEventSources(); // registered and not yet deregistered
// The nth RegisterEventSourceA (or ReportEventA) from now fails (1: the next one).
void FailEventSource(int nth);
void FailReportEvent(int nth);

// ---- Heap (LocalAlloc / LocalFree).
int LiveBlocks();
void FailAllocation(int nth); // the nth LocalAlloc from now fails (1: the next one)

// ---- Registry, HKEY_LOCAL_MACHINE only; key paths compare without regard to case.
void CreateKey(const std::string& path);
void SetValue(const std::string& path, const std::string& name, DWORD type, const void* data,
              DWORD size);
void SetString(const std::string& path, const std::string& name, const std::string& text);
void SetDword(const std::string& path, const std::string& name, DWORD value);
int OpenKeys(); // keys opened and not yet closed

// ---- Spooler: installed monitors for EnumMonitorsA, level 1.
void SetMonitors(const std::vector<std::string>& names);
void FailEnumCall(int nth, DWORD error);                    // the nth EnumMonitorsA from now fails
void InstallMonitorAfterFirstEnum(const std::string& name); // the list grows between two calls
int EnumCalls();

// ---- Socket library start.
void SetStartup(int result, WORD version); // what WSAStartup returns and reports in wVersion
int Startups();
int Cleanups();

// ---- Faults: the nth socket-library call from now (socket, bind, connect, ioctlsocket, select,
// send, recv, shutdown, setsockopt, closesocket, gethostbyname) fails with error.
void FailSocketCall(int nth, int error);
int SocketCalls(); // socket-library calls so far

// ---- Name resolution: names gethostbyname knows; an address in network byte order.
void AddHost(const std::string& name, win32::u_long address);
// A name whose record is odd: h_length is length, and the first address holds exactly length
// bytes in a block of its own (so reading more is an overflow); with addresses 0 the list is
// empty, and with nullList there is no list at all.
void AddOddHost(const std::string& name, short length, int addresses, bool nullList = false);

// ---- The last-error slot. With a code set, every socket-library call that succeeds leaves that
// code there, as Windows may: a module that reads the last error anywhere but right after the
// call that failed then reads it. KV_SIM_CLOBBER_ERROR in the environment sets it at Reset.
void SetClobberError(int error); // 0: successful calls leave the slot alone

// One select result: result 1 (ready), 0 (timed out: the clock advances by the whole wait) or
// SOCKET_ERROR; error is the last-error code select leaves, or KEEP_ERROR to leave it as it was;
// a ready wait advances the clock by elapsed ms.
constexpr int KEEP_ERROR = -1;
struct Wait {
    int result;
    int error;
    DWORD elapsed = 0;
};
// One send or recv result: a count (send: at most what was offered), or SOCKET_ERROR with error.
struct Io {
    int result;
    int error;
};

// The simulated network, one connection at a time. Scripts are used in order; once a script is
// empty, the defaults describe a printer that takes everything and sends what inbox holds.
struct Network {
    int socketError = 0;  // socket() fails with this code
    int bindError = 0;    // bind() fails with this code
    int connectError = 0; // connect() fails with this code
    int ioctlError = 0;   // ioctlsocket() fails with this code
    int closeError = 0;   // closesocket() fails with this code
    std::deque<Wait> writeWaits;
    std::deque<Wait> readWaits;
    std::deque<Io> sends;
    std::deque<Io> recvs;
    long sendBudget = -1;           // bytes the printer still takes by default (-1: no limit)
    std::string inbox;              // bytes the printer has sent
    bool peerClosed = false;        // the printer has closed its side
    bool closesAtEndOfData = false; // the printer closes its side when the module half-closes
    bool captureData = true;        // keep the bytes sent in delivered
    DWORD readyWaitMs = 0;          // ms that pass in every select that finds the socket ready

    // What was seen.
    std::string delivered; // bytes the printer took (when captureData)
    unsigned long long deliveredBytes = 0;
    std::vector<int> sendOffers;         // length offered to each send
    std::vector<win32::timeval> waits;   // the timeval of each select
    int openSockets = 0;                 // created and not yet closed
    std::vector<int> sendBuffers;        // each SO_SNDBUF size set, on whatever socket
    win32::u_long lastRemoteAddress = 0; // sin_addr of the last connect
    // bind and connect calls given another address than the module's own: bind, anything but
    // AF_INET, port 0, INADDR_ANY; connect, anything but AF_INET, port 9100 and the address the
    // last inet_addr or gethostbyname gave; either, a length other than 16 or a non-zero
    // sin_zero. Such a call fails (WSAEAFNOSUPPORT, WSAEFAULT, WSAEADDRNOTAVAIL or
    // WSAECONNREFUSED) and is counted here.
    int addressFaults = 0;
    bool blockedForever = false; // a blocking recv found nothing, or a loop never ended
    long selects = 0;            // select calls; past a bound, a loop is taken to spin for ever
    long sleeps = 0;             // Sleep calls; likewise
    // How each connected socket ended, as the printer sees it: "reset" (closed with SO_LINGER
    // {1, 0}), "end" (half-closed, then closed without a zero linger), "close" (closed without
    // either: the system ends the stream, and a cut-off job looks whole to the printer).
    std::vector<std::string> closes;
};
Network& Net();

// The module's process ends while its sockets are open: the system closes each one, as
// closesocket would with the linger setting it has (recorded in Net().closes).
void EndProcess();
// The process ends at the start of the nth socket-library call from now; that call and every
// later one then find no socket.
void EndProcessAtSocketCall(int nth);

} // namespace sim
