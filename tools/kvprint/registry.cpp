// The registry journal and the port's key.
#include "tools/kvprint/registry.h"

#include "tools/host/port_reading.h"
#include "tools/host/scratch_keys.h"
#include "tools/kvprint/console.h"

namespace {

// The keys a run makes, and its claim on an existing port it points elsewhere, are the hosts'
// scratch keys (tools/host/scratch_keys.h): marked, removed newest first, and reaped by a later
// run once the run is gone. The values it writes over are recorded here and put back in reverse.
// Each set-up and each putting back holds the keys' lock, so that overlapping runs do not undo
// halfway through each other's set-up.
struct RegistryChange {
    std::string path; // the key, under HKEY_LOCAL_MACHINE
    std::string value;
    bool existed = false; // the value's old state
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

using RegistryJournal = std::vector<RegistryChange>;

RegistryJournal g_portJournal;
RegistryJournal g_traceJournal; // undone also with --keep-keys: the trace is for this run only
bool g_keepKeys = false;

std::string PortKeyPath(const std::string& portName) {
    return std::string(KV_PORTS_KEY_PATH) + "\\" + portName;
}

std::string KeyFailure(const char* what, const std::string& path, LONG result) {
    std::string text = std::string("cannot ") + what + " registry key HKLM\\" + path + " " +
                       ErrorInBrackets((DWORD)result);
    if (result == ERROR_ACCESS_DENIED) {
        text += "; changing a port's keys needs administrator rights";
    } else if (result == ERROR_MORE_DATA) {
        // Wine's 8-bit registry calls take paths of at most 260 characters.
        text += ": the key's path of " + std::to_string(path.size()) +
                " characters is longer than this system's registry calls take; use a shorter "
                "port name";
    }
    return text;
}

std::string ValueFailure(const char* what, const std::string& name, const std::string& path,
                         LONG result) {
    return std::string("cannot ") + what + " value " + name + " of HKLM\\" + path + " " +
           ErrorInBrackets((DWORD)result);
}

// Opens the key, made where it is missing; false with *failure set.
bool OpenOrCreate(const std::string& path, HKEY* key, std::string* failure) {
    bool made = false;
    LONG result = MakeScratchKey(path, &made);
    if (result == ERROR_SUCCESS) {
        result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WRITE, key);
    }
    if (result != ERROR_SUCCESS) {
        *failure = KeyFailure("create", path, result);
    }
    return result == ERROR_SUCCESS;
}

// Writes a value, recording what it held before.
LONG SetValue(RegistryJournal* journal, HKEY key, const std::string& path, const char* name,
              DWORD type, const BYTE* data, DWORD size) {
    RegistryChange change;
    change.path = path;
    change.value = name;
    LONG result = QueryValue(key, name, &change.type, &change.data);
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
        return result;
    }
    change.existed = result == ERROR_SUCCESS;
    result = RegSetValueExA(key, name, 0, type, data, size);
    if (result == ERROR_SUCCESS) {
        journal->push_back(change);
    }
    return result;
}

LONG SetString(RegistryJournal* journal, HKEY key, const std::string& path, const char* name,
               const std::string& text) {
    return SetValue(journal, key, path, name, REG_SZ, (const BYTE*)text.c_str(),
                    (DWORD)text.size() + 1);
}

LONG Undo(const RegistryChange& change) {
    HKEY key = NULL;
    LONG result =
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, change.path.c_str(), 0, KEY_READ | KEY_WRITE, &key);
    if (result == ERROR_FILE_NOT_FOUND) {
        return ERROR_SUCCESS;
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (change.existed) {
        result = RegSetValueExA(key, change.value.c_str(), 0, change.type, change.data.data(),
                                (DWORD)change.data.size());
    } else {
        result = RegDeleteValueA(key, change.value.c_str());
        result = result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
    }
    RegCloseKey(key);
    return result;
}

// A run that holds the port: one that made it or points it elsewhere for its own run.
std::string HeldPortFailure(const Options& options, DWORD holder, const std::string& program) {
    return "port " + options.portName + " is in use by " +
           (program == "kvprint" ? std::string("another kvprint run") : "a run of " + program) +
           " (process " + std::to_string(holder) + "); give another --port-name";
}

std::string ExistingPortFailure(const Options& options) {
    return "port " + options.portName + " exists already (" + PortKeyDisplayName(options.portName) +
           "); kvprint does not point an existing port elsewhere unless asked: give --reuse-port "
           "to use it with " +
           options.host +
           " for this run, another --port-name, or no --host to print through it as it stands";
}

bool SetUpKeys(const Options& options, const std::string& driver, RegistryJournal* journal,
               std::string* failure) {
    // What runs that are gone left behind goes first, so that their ports can be set up again.
    ReapScratchKeys();
    HKEY key = NULL;
    if (!OpenOrCreate(KV_MONITOR_KEY_PATH, &key, failure)) {
        return false;
    }
    // An installed monitor keeps its own Driver value.
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    LONG result = ERROR_SUCCESS;
    if (QueryValue(key, "Driver", &type, &data) != ERROR_SUCCESS || type != REG_SZ) {
        result = SetString(journal, key, KV_MONITOR_KEY_PATH, "Driver", driver);
    }
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) {
        *failure = ValueFailure("set", "Driver", KV_MONITOR_KEY_PATH, result);
        return false;
    }
    if (!OpenOrCreate(KV_PORTS_KEY_PATH, &key, failure)) {
        return false;
    }
    RegCloseKey(key);

    std::string path = PortKeyPath(options.portName);
    std::string program;
    DWORD holder = KeyHolder(path, &program);
    if (holder != 0) {
        *failure = HeldPortFailure(options, holder, program);
        return false;
    }
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        RegCloseKey(key);
        // On a live server an existing port belongs to a print queue, which would print to the
        // new HostName for as long as kvprint runs.
        if (!options.reusePort) {
            *failure = ExistingPortFailure(options);
            return false;
        }
        // Claimed for this run, so that no other run points it elsewhere meanwhile.
        if (!ClaimKey(path, &holder, &program, &result)) {
            *failure = holder != 0 ? HeldPortFailure(options, holder, program)
                                   : ValueFailure("mark", KV_USED_BY_VALUE, path, result);
            return false;
        }
    }
    if (!OpenOrCreate(path, &key, failure)) {
        return false;
    }
    result = SetString(journal, key, path, "HostName", options.host);
    if (result == ERROR_SUCCESS && options.registryTimeout >= 0) {
        DWORD timeout = (DWORD)options.registryTimeout;
        result = SetValue(journal, key, path, "Timeout", REG_DWORD, (const BYTE*)&timeout,
                          sizeof(timeout));
    }
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) {
        *failure = ValueFailure("set", "HostName or Timeout", path, result);
        return false;
    }
    return true;
}

// Puts the values back newest first; the first failure is described in *failure.
bool UndoValues(RegistryJournal* journal, std::string* failure) {
    bool ok = true;
    for (size_t i = journal->size(); i-- > 0;) {
        const RegistryChange& change = (*journal)[i];
        LONG result = Undo(change);
        if (result != ERROR_SUCCESS && ok) {
            ok = false;
            *failure = ValueFailure("restore", change.value, change.path, result);
        }
    }
    journal->clear();
    return ok;
}

// The values, then the keys this run made and its claim; then what runs that ended meanwhile
// left (a key of theirs that this run's port kept in place).
bool UndoChanges(RegistryJournal* journal, std::string* failure) {
    ScratchKeysHeld held;
    bool ok = UndoValues(journal, failure);
    RemoveScratchKeys();
    ReapScratchKeys();
    return ok;
}

} // namespace

bool SetUpPort(const Options& options, const std::string& driver, std::string* failure) {
    g_keepKeys = options.keepKeys;
    bool ok = false;
    {
        ScratchKeysHeld held;
        ok = SetUpKeys(options, driver, &g_portJournal, failure);
    }
    if (!ok) {
        std::string ignored;
        UndoChanges(&g_portJournal, &ignored);
    }
    return ok;
}

bool SetTraceOn(const std::string& portName, std::string* failure) {
    ScratchKeysHeld held;
    std::string path = PortKeyPath(portName);
    HKEY key = NULL;
    LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WRITE, &key);
    if (result != ERROR_SUCCESS) {
        *failure = KeyFailure("open", path, result);
        return false;
    }
    DWORD on = 1;
    result = SetValue(&g_traceJournal, key, path, "Trace", REG_DWORD, (const BYTE*)&on, sizeof(on));
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) {
        *failure = ValueFailure("set", "Trace", path, result);
        return false;
    }
    return true;
}

void PutRegistryBack() {
    std::string failure;
    ScratchKeysHeld held;
    if (!UndoValues(&g_traceJournal, &failure)) {
        Warn(failure);
    }
    if (g_keepKeys) {
        // The port's keys stay as the operator's own, without the marks of a run's keys.
        g_portJournal.clear();
        KeepScratchKeys();
    } else if (!UndoChanges(&g_portJournal, &failure)) {
        Warn(failure);
    }
}

std::vector<std::string> ListPorts() {
    return SubkeyNames(KV_PORTS_KEY_PATH);
}

std::string PortKeyDisplayName(const std::string& portName) {
    return KeyDisplayName(PortKeyPath(portName));
}

std::string MonitorKeyDisplayName() {
    return KeyDisplayName(KV_MONITOR_KEY_PATH);
}
