/*
 * Keeps the loaded module's trace as records sorted by port: the capture calls OnLine with a line,
 * OnLine files it under the lock, and PortRecords hands back a copy of one port's list.
 */
#include "tools/kvcheck/module_records.h"

#include "tools/host/trace_capture.h"

#include <map>

namespace {

struct Kept {
    CRITICAL_SECTION lock;
    std::map<std::string, std::vector<ModuleRecord>> byPort;
    Kept() { InitializeCriticalSection(&lock); }
};

Kept& Records() {
    static Kept kept;
    return kept;
}

void OnLine(const std::string& line, void*) {
    ModuleRecord record;
    if (!ReadModuleRecord(line, &record)) {
        return;
    }
    Kept& kept = Records();
    EnterCriticalSection(&kept.lock);
    kept.byPort[record.port].push_back(record);
    LeaveCriticalSection(&kept.lock);
}

} // namespace

bool TakeModuleRecords(HMODULE module, std::string* failure) {
    static std::string first;
    // The capture fills first while TAKEN is initialised, so first must be declared ahead of it; a
    // later call's module is not looked at.
    static const bool TAKEN = CaptureModuleTrace(module, OnLine, nullptr, &first);
    *failure = first;
    return TAKEN;
}

std::vector<ModuleRecord> PortRecords(const std::string& port) {
    Kept& kept = Records();
    EnterCriticalSection(&kept.lock);
    auto found = kept.byPort.find(port);
    std::vector<ModuleRecord> records =
        found != kept.byPort.end() ? found->second : std::vector<ModuleRecord>();
    LeaveCriticalSection(&kept.lock);
    return records;
}
