// The simulated spooler's monitor list.
#include "sim/sim_state.h"

#include <cstring>

namespace sim {

void SetMonitors(const std::vector<std::string>& names) {
    S().monitors = names;
}

void FailEnumCall(int nth, DWORD error) {
    // The count starts with the next call: 1 fails that one, 2 the one after it. Zero or less
    // schedules nothing.
    S().enumCountdown = nth;
    S().enumError = error;
}

void InstallMonitorAfterFirstEnum(const std::string& name) {
    S().monitorAfterFirstEnum = name;
}

int EnumCalls() {
    return S().enumCalls;
}

} // namespace sim

namespace win32 {

using sim::S;

BOOL WINAPI EnumMonitorsA(LPSTR pName, DWORD level, LPBYTE pMonitor, DWORD cbBuf, LPDWORD pcbNeeded,
                          LPDWORD pcReturned) {
    sim::Log("EnumMonitorsA " + std::string(pName ? pName : "(local)") + " " +
             std::to_string(level) + " " + std::to_string(cbBuf));
    S().enumCalls++;
    // The copy is taken before a pending monitor joins the list, so this call still measures the
    // old list and the next one finds it longer. The pending monitor is installed even when this
    // call then fails.
    std::vector<std::string> names = S().monitors;
    if (!S().monitorAfterFirstEnum.empty()) {
        // Installed once the first call has measured the list.
        S().monitors.push_back(S().monitorAfterFirstEnum);
        S().monitorAfterFirstEnum.clear();
    }
    // The countdown stops at 0, so one scheduled failure happens once. It returns before either
    // output count is written.
    if (S().enumCountdown > 0 && --S().enumCountdown == 0) {
        S().lastError = S().enumError;
        return FALSE;
    }
    if (level != 1) {
        S().lastError = 124; // ERROR_INVALID_LEVEL
        return FALSE;
    }
    // Names "ab" and "c" need two records plus 3 + 2 bytes, terminators included.
    DWORD needed = (DWORD)(names.size() * sizeof(MONITOR_INFO_1A));
    for (const std::string& name : names) {
        needed += (DWORD)name.size() + 1;
    }
    *pcbNeeded = needed;
    // An empty list needs 0 bytes, so it succeeds even with no buffer and returns 0 records.
    if (cbBuf < needed || (pMonitor == NULL && needed > 0)) {
        S().lastError = ERROR_INSUFFICIENT_BUFFER;
        return FALSE;
    }
    // The records first, then their strings, as the spooler lays them out.
    MONITOR_INFO_1A* records = (MONITOR_INFO_1A*)pMonitor;
    char* strings = (char*)pMonitor + names.size() * sizeof(MONITOR_INFO_1A);
    for (size_t i = 0; i < names.size(); i++) {
        std::memcpy(strings, names[i].c_str(), names[i].size() + 1);
        records[i].pName = strings;
        strings += names[i].size() + 1;
    }
    *pcReturned = (DWORD)names.size();
    return TRUE;
}

} // namespace win32
