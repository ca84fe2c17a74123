// The simulated event log: sources registered by name, and every entry reported, kept in order.
#include "sim/sim_state.h"

namespace sim {

const std::vector<EventEntry>& EventEntries() {
    return S().eventEntries;
}

int OpenEventSources() {
    return (int)S().eventSources.size();
}

void FailEventSource(int nth) {
    S().eventSourceCountdown = nth;
}

void FailReportEvent(int nth) {
    S().reportCountdown = nth;
}

} // namespace sim

namespace win32 {

using sim::S;

// A failing call leaves this code, as the system's does when the service is not running.
static const DWORD RPC_S_SERVER_UNAVAILABLE = 1722;

HANDLE WINAPI RegisterEventSourceA(LPCSTR lpUNCServerName, LPCSTR lpSourceName) {
    sim::Log(std::string("RegisterEventSourceA ") + (lpUNCServerName ? lpUNCServerName : "-") +
             " " + lpSourceName);
    if (S().eventSourceCountdown > 0 && --S().eventSourceCountdown == 0) {
        S().lastError = RPC_S_SERVER_UNAVAILABLE;
        return NULL;
    }
    uintptr_t handle = S().nextEventSource++;
    S().eventSources[handle] = lpSourceName;
    // The system's call leaves its own code behind even when it succeeds.
    S().lastError = 997; // ERROR_IO_PENDING
    return (HANDLE)handle;
}

BOOL WINAPI ReportEventA(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID,
                         PSID lpUserSid, WORD wNumStrings, DWORD dwDataSize, LPCSTR* lpStrings,
                         LPVOID lpRawData) {
    (void)wCategory;
    (void)lpUserSid;
    (void)dwDataSize;
    (void)lpRawData;
    auto source = S().eventSources.find((uintptr_t)hEventLog);
    sim::EventEntry entry;
    entry.source = source == S().eventSources.end() ? "" : source->second;
    entry.type = wType;
    entry.id = dwEventID;
    entry.tick = S().tick;
    std::string logged = "ReportEventA " + std::to_string(wType) + " " + std::to_string(dwEventID);
    for (WORD i = 0; i < wNumStrings; i++) {
        entry.strings.push_back(lpStrings[i]);
        logged += std::string("|") + lpStrings[i];
    }
    sim::Log(logged);
    if (source == S().eventSources.end()) {
        S().lastError = 6; // ERROR_INVALID_HANDLE
        return FALSE;
    }
    if (S().reportCountdown > 0 && --S().reportCountdown == 0) {
        S().lastError = RPC_S_SERVER_UNAVAILABLE;
        return FALSE;
    }
    S().eventEntries.push_back(entry);
    return TRUE;
}

BOOL WINAPI DeregisterEventSource(HANDLE hEventLog) {
    sim::Log("DeregisterEventSource");
    if (S().eventSources.erase((uintptr_t)hEventLog) == 0) {
        S().lastError = 6;
        return FALSE;
    }
    return TRUE;
}

} // namespace win32
