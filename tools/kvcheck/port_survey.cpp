#include "tools/kvcheck/port_survey.h"

#include "include/kvport_events.h"
#include "kvport_version.h"
#include "tools/host/error_names.h"
#include "tools/host/escaped.h"
#include "tools/host/module_record.h"
#include "tools/host/port_module.h"
#include "tools/host/port_reading.h"
#include "tools/host/scratch_keys.h"
#include "tools/host/trace_capture.h"
#include "tools/kvcheck/exit_codes.h"
#include "tools/kvcheck/lines.h"

#include <memory>
#include <vector>

namespace {

// A few seconds: a printer on the same network answers in milliseconds.
const DWORD CONNECT_BOUND_MS = 3000;

// One port's trial through the DLL, on a thread of its own.
struct Trial {
    PortReading reading;
    std::string scratch; // the temporary port's name; "" when none could be made
    std::string failure; // why not
    const PortFunctions* table = nullptr;
    HANDLE thread = NULL;
    bool traceTaken = false; // the port's own Trace value made the module trace the opening
    bool opened = false;     // the copy opened through the DLL
    size_t firstRecord = 0;  // the records of the trial's second opening start here
    DWORD connectMs = 0;     // how long the connecting write took
    std::vector<ModuleRecord> records; // under g_lock
};

CRITICAL_SECTION g_lock;
std::vector<std::unique_ptr<Trial>>* g_trials = nullptr;

// The capture's callback: a record goes to the trial whose temporary port it names.
void TakeLine(const std::string& line, void*) {
    ModuleRecord record;
    if (!ReadModuleRecord(line, &record)) {
        return;
    }
    EnterCriticalSection(&g_lock);
    for (auto& trial : *g_trials) {
        if (!trial->scratch.empty() && record.port == trial->scratch) {
            trial->records.push_back(record);
        }
    }
    LeaveCriticalSection(&g_lock);
}

size_t RecordCount(Trial* trial) {
    EnterCriticalSection(&g_lock);
    size_t count = trial->records.size();
    LeaveCriticalSection(&g_lock);
    return count;
}

LONG SetScratchValue(const Trial& trial, const char* name, const StoredValue& value) {
    HKEY key = NULL;
    std::string path = std::string(KV_PORTS_KEY_PATH) + "\\" + trial.scratch;
    LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key);
    if (result == ERROR_SUCCESS) {
        result = WriteStoredValue(key, name, value);
        RegCloseKey(key);
    }
    return result;
}

StoredValue TraceOn() {
    StoredValue on;
    on.present = true;
    on.type = REG_DWORD;
    on.data = {1, 0, 0, 0};
    return on;
}

// Opens the copy with the port's own Trace (does the module take it?), then with the trace on,
// starts a document and makes the module connect by a write of no bytes; the port's close
// without the document's end resets the connection, so the printer sees no job.
DWORD WINAPI TrialThread(LPVOID parameter) {
    Trial* trial = (Trial*)parameter;
    const PortFunctions* table = trial->table;
    std::string name = trial->scratch;
    HANDLE port = NULL;
    if (table->pfnOpenPort(&name[0], &port)) {
        table->pfnClosePort(port);
    }
    trial->traceTaken = RecordCount(trial) > 0;
    if (SetScratchValue(*trial, "Trace", TraceOn()) != ERROR_SUCCESS) {
        return 0;
    }
    trial->firstRecord = RecordCount(trial);
    if (!table->pfnOpenPort(&name[0], &port)) {
        return 0;
    }
    trial->opened = true;
    if (table->pfnStartDocPort(port)) {
        BYTE none = 0;
        DWORD taken = 0;
        DWORD start = GetTickCount();
        table->pfnWritePort(port, &none, 0, &taken);
        trial->connectMs = GetTickCount() - start;
    }
    table->pfnClosePort(port);
    return 0;
}

bool StartTrial(Trial* trial) {
    if (!MakeScratchPort("kvcheck", "", &trial->scratch, &trial->failure)) {
        trial->scratch.clear();
        return false;
    }
    // The copy holds what the module reads: HostName and Timeout as they are, and the port's
    // own Trace; never EventLog, so that the trial reports nothing to the System log.
    LONG result = SetScratchValue(*trial, "HostName", trial->reading.hostName);
    if (result == ERROR_SUCCESS) {
        result = SetScratchValue(*trial, "Timeout", trial->reading.timeout);
    }
    if (result == ERROR_SUCCESS) {
        result = SetScratchValue(*trial, "Trace", trial->reading.trace);
    }
    if (result != ERROR_SUCCESS) {
        trial->failure =
            "cannot copy the port's values (error " + ErrorCodeLabel((unsigned long)result) + ")";
        return false;
    }
    trial->thread = CreateThread(NULL, 0, TrialThread, trial, 0, NULL);
    if (trial->thread == NULL) {
        trial->failure = "no thread for the port";
        return false;
    }
    return true;
}

// The first record of kind among the trial's second opening's, or null.
const ModuleRecord* Find(const Trial& trial, const std::vector<int>& kinds) {
    for (size_t i = trial.firstRecord; i < trial.records.size(); i++) {
        for (int kind : kinds) {
            if (trial.records[i].event == kind) {
                return &trial.records[i];
            }
        }
    }
    return nullptr;
}

std::string Field(const ModuleRecord& record, const char* name) {
    const std::string* value = RecordField(record, name);
    return value != nullptr ? *value : "";
}

// What the module did with HostName (*use), and whether a printer answered (*connect): the
// trial's records.
bool DescribeUse(const Trial& trial, bool finished, std::string* use, std::string* connect) {
    const PortReading& port = trial.reading;
    const ModuleRecord* opening = Find(trial, {KV_EVENT_PORT_OPENED});
    *connect = "no connect";
    if (!trial.opened || opening == nullptr) {
        *use = finished ? "the DLL did not open a copy of the port with its trace on"
                        : "the DLL's opening of a copy of the port had not ended within " +
                              std::to_string(CONNECT_BOUND_MS / 1000) + " s";
        return false;
    }
    std::string read = Field(*opening, KV_FIELD_HOSTNAME);
    const StoredValue& stored = port.hostName;
    if (stored.present && stored.type != REG_SZ) {
        *use += "a value of the wrong type (HostName is a REG_SZ string); the module reads it "
                "as \"" +
                Escaped(read, true) + "\"; ";
    } else if (stored.present && stored.data.size() > HOST_NAME_SIZE && read.empty()) {
        *use += "longer than " + std::to_string(HOST_NAME_SIZE - 1) + " characters (" +
                std::to_string(stored.data.size()) +
                " bytes with its end), the module reads it as empty; ";
    }
    const ModuleRecord* outcome =
        Find(trial, {KV_EVENT_CONNECTED, KV_EVENT_HOSTNAME_EMPTY, KV_EVENT_HOSTNAME_NOT_PLAIN,
                     KV_EVENT_NAME_UNRESOLVED, KV_EVENT_NO_SOCKET, KV_EVENT_CONNECT_FAILED});
    if (outcome == nullptr) {
        *use += "the module looks it up or connects";
        *connect = finished ? "connect: the module said nothing of it"
                            : "connect: no answer within " +
                                  std::to_string(CONNECT_BOUND_MS / 1000) + " s";
        return false;
    }
    std::string address = Field(*outcome, KV_FIELD_ADDRESS);
    switch (outcome->event) {
    case KV_EVENT_CONNECTED:
        *use += "the module connects to " + address;
        *connect = "connect: connected in " + std::to_string(trial.connectMs) + " ms";
        return true;
    case KV_EVENT_CONNECT_FAILED:
        *use += "the module connects to " + address;
        *connect = "connect: the module: " + outcome->sentence;
        return false;
    default:
        *use += "no printer: the module: " + outcome->sentence;
        return false;
    }
}

// As the module finds it: by the spooler's list of installed monitors (level 1), by exact name.
bool MonitorInstalled(DWORD* error) {
    DWORD needed = 0;
    DWORD returned = 0;
    EnumMonitorsA(NULL, 1, NULL, 0, &needed, &returned);
    std::vector<BYTE> block(needed > 0 ? needed : 1);
    if (!EnumMonitorsA(NULL, 1, block.data(), (DWORD)block.size(), &needed, &returned)) {
        *error = GetLastError();
        return false;
    }
    *error = 0;
    const MONITOR_INFO_1A* monitors = (const MONITOR_INFO_1A*)block.data();
    for (DWORD i = 0; i < returned; i++) {
        if (lstrcmpA(monitors[i].pName, KV_MONITOR_NAME) == 0) {
            return true;
        }
    }
    return false;
}

std::string TraceText(const Trial& trial) {
    return StoredValueText("Trace", trial.reading.trace, REG_DWORD) + (trial.traceTaken ? " (on)"
                                                                       : trial.opened   ? " (off)"
                                                                                        : "");
}

} // namespace

int RunPortSurvey(const std::string& modulePath) {
    DWORD enumError = 0;
    if (!MonitorInstalled(&enumError)) {
        Refuse(enumError != 0 ? "cannot list the installed print monitors (error " +
                                    ErrorCodeLabel(enumError) + ")"
                              : "the host port monitor \"" KV_MONITOR_NAME
                                "\" is not installed on this machine, so it has no ports to "
                                "check (see the deployment guide)");
        return KVC_EXIT_CANNOT_RUN;
    }
    LONG listError = 0;
    std::vector<std::string> names = SubkeyNames(KV_PORTS_KEY_PATH, &listError);
    std::string location = KeyDisplayName(KV_PORTS_KEY_PATH);
    if (listError != ERROR_SUCCESS && listError != ERROR_FILE_NOT_FOUND) {
        Refuse("cannot read " + location + " (error " + ErrorCodeLabel((unsigned long)listError) +
               ")");
        return KVC_EXIT_CANNOT_RUN;
    }
    std::string path = FullPath(modulePath.empty() ? DefaultModulePath() : modulePath);
    PortModule module;
    ModuleStatus loaded = LoadPortModule(path, &module);
    if (loaded != MODULE_OK) {
        Refuse(ModuleFailureText(loaded, module));
        return KVC_EXIT_CANNOT_RUN;
    }
    std::string version = ReadFileVersion(path).text;
    Say("kvcheck --ports: " + std::to_string(names.size()) +
        (names.size() == 1 ? " port key under " : " port keys under ") + location + "; what " +
        path + " " + (version.empty() ? "(no version resource)" : version) +
        " does with each, a connect to port 9100 of the address it takes, within " +
        std::to_string(CONNECT_BOUND_MS / 1000) + " s, nothing sent, reset at its close");
    if (version != KV_VERSION_STRING) {
        Say("note: the DLL is " +
            (version.empty() ? std::string("without a version") : "version " + version) +
            ", kvcheck " KV_VERSION_STRING ": the lines say what that DLL does");
    }

    InitializeCriticalSection(&g_lock);
    std::vector<std::unique_ptr<Trial>> trials;
    g_trials = &trials;
    for (const std::string& name : names) {
        auto trial = std::make_unique<Trial>();
        trial->reading = ReadPortKey(name);
        trial->table = module.functions;
        trials.push_back(std::move(trial));
    }
    std::string captureFailure;
    bool captured = CaptureModuleTrace(module.library, TakeLine, nullptr, &captureFailure);
    ReapScratchKeys();
    DWORD started = GetTickCount();
    for (auto& trial : trials) {
        if (captured && trial->reading.opened) {
            StartTrial(trial.get());
        }
    }
    bool allEnded = true;
    for (auto& trial : trials) {
        if (trial->thread != NULL) {
            DWORD spent = GetTickCount() - started;
            DWORD left = spent < CONNECT_BOUND_MS ? CONNECT_BOUND_MS - spent : 0;
            allEnded = WaitForSingleObject(trial->thread, left) == WAIT_OBJECT_0 && allEnded;
        }
    }

    int passed = 0;
    int failed = 0;
    EnterCriticalSection(&g_lock);
    for (auto& trial : trials) {
        const PortReading& port = trial->reading;
        std::string line = Escaped(port.name, true) + ": ";
        bool ok = false;
        if (!port.opened) {
            line += port.notOpened;
        } else {
            std::string use;
            std::string connect = "no connect";
            if (!captured) {
                use = "kvcheck cannot read the DLL's records (" + captureFailure + ")";
            } else if (trial->scratch.empty()) {
                use = trial->failure;
            } else {
                bool finished =
                    trial->thread != NULL && WaitForSingleObject(trial->thread, 0) == WAIT_OBJECT_0;
                ok = DescribeUse(*trial, finished, &use, &connect);
            }
            line += (port.hostName.present ? StoredValueText("HostName", port.hostName, REG_SZ)
                                           : std::string("HostName missing")) +
                    ": " + use + "; " + StoredValueText("Timeout", port.timeout, REG_DWORD) + "; " +
                    TraceText(*trial) + "; " +
                    StoredValueText(KV_EVENT_LOG_VALUE, port.eventLog, REG_DWORD) + "; " + connect;
        }
        (ok ? passed : failed)++;
        Say((ok ? "PASS " : "FAIL ") + line);
    }
    LeaveCriticalSection(&g_lock);
    Say(std::to_string(passed) + " passed, " + std::to_string(failed) + " failed");
    RemoveScratchKeys();
    // A trial still inside the DLL keeps it loaded: the process's end stops that thread.
    if (allEnded) {
        UnloadPortModule(&module);
    }
    return failed == 0 ? KVC_EXIT_PASSED : KVC_EXIT_FAILED;
}
