// State shared by the simulated platform's parts. Internal to sim/.
#pragma once

#include "sim/sim.h"

#include <map>
#include <string>
#include <vector>

namespace sim {

struct RegValue {
    DWORD type;
    std::string data;
};
struct RegKey {
    std::map<std::string, RegValue> values; // by value name, exact case
};

struct HostRecord {
    short length = 4;
    int addresses = 1;
    bool nullList = false;
    bool odd = false;          // made by AddOddHost: the address bytes are 10, 11, 12, ...
    win32::u_long address = 0; // otherwise
};

struct SocketState {
    bool connected = false;
    bool nonBlocking = false;
    bool zeroLinger = false; // SO_LINGER {1, 0}: closing resets
    bool halfClosed = false; // shutdown SD_SEND or SD_BOTH
};

struct State {
    DWORD tick = 0;
    DWORD lastError = 0; // one slot for GetLastError and WSAGetLastError, as on Windows
    std::vector<std::string> calls;
    bool logCalls = true;
    std::vector<std::string> debugLines;
    DWORD debugOutputError = ERROR_FILE_NOT_FOUND;

    std::vector<EventEntry> eventEntries;
    std::map<uintptr_t, std::string> eventSources; // handle -> source name
    uintptr_t nextEventSource = 0x2000;
    int eventSourceCountdown = 0;
    int reportCountdown = 0;

    int liveBlocks = 0;
    int allocationCountdown = 0; // 0: no failure scheduled

    std::map<std::string, RegKey> keys;        // by lower-case path
    std::map<uintptr_t, std::string> openKeys; // handle -> lower-case path
    uintptr_t nextKey = 0x1000;

    std::vector<std::string> monitors;
    int enumCountdown = 0;
    DWORD enumError = 0;
    std::string monitorAfterFirstEnum;
    int enumCalls = 0;

    int startupResult = 0;
    WORD startupVersion = 0x0101;
    int startups = 0;
    int cleanups = 0;

    int socketCalls = 0;
    int faultCountdown = 0; // 0: no fault scheduled
    int faultError = 0;
    int endCountdown = 0; // 0: the process does not end

    std::map<std::string, HostRecord> hosts;
    // The address the module was last given by inet_addr or gethostbyname; none after a record
    // without a four-byte address.
    bool resolved = false;
    win32::u_long resolvedAddress = 0;
    int clobberError = 0;
    DWORD sleepGrain = 0;
    UINT codePage = 1252;
    std::map<SOCKET, SocketState> sockets;
    SOCKET nextSocket = 100;
    Network net;
};

State& S();
// Counts a socket-library call; true when it is the one scheduled to fail (its error is set).
bool Injected();
// The end of a socket-library call that succeeded: returns result, leaving the clobber code.
int Succeeded(int result);
// Whether call log entries are wanted; callers skip building them otherwise.
inline bool Logging() {
    return S().logCalls;
}
void Log(const std::string& entry);
std::string Lower(const std::string& text);

} // namespace sim
