// The registry journal and the port's key.
#include "tools/kvprint/registry.h"

#include "port/port_context.h"
#include "tools/kvprint/console.h"

namespace {

// Keys a kvprint run creates carry this value, the creating process's id: a later run can then
// tell a key left behind from a key of the system's own, and remove it once no port uses it.
const char MARK_VALUE[] = "CreatedByKvprint";
// Held while a run changes the registry, so that overlapping runs do not undo halfway through
// each other's set-up.
const char MUTEX_NAME[] = "kvprint registry set-up";
const DWORD MUTEX_WAIT_MS = 10000;

struct RegistryLock {
    HANDLE mutex = CreateMutexA(NULL, FALSE, MUTEX_NAME);
    RegistryLock() {
        if (mutex != NULL) {
            WaitForSingleObject(mutex, MUTEX_WAIT_MS); // an abandoned one is ours as well
        }
    }
    ~RegistryLock() {
        if (mutex != NULL) {
            ReleaseMutex(mutex);
            CloseHandle(mutex);
        }
    }
};

struct RegistryChange {
    bool createdKey = false; // else a value written over
    std::string path;        // the key, under HKEY_LOCAL_MACHINE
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

LONG QueryValue(HKEY key, const char* name, DWORD* type, std::vector<BYTE>* data) {
    DWORD size = 0;
    LONG result = RegQueryValueExA(key, name, NULL, type, NULL, &size);
    if (result == ERROR_SUCCESS) {
        data->resize(size);
        result =
            RegQueryValueExA(key, name, NULL, type, data->empty() ? NULL : data->data(), &size);
        data->resize(size);
    }
    return result;
}

bool HasSubkeys(HKEY key) {
    DWORD subkeys = 0;
    return RegQueryInfoKeyA(key, NULL, NULL, NULL, &subkeys, NULL, NULL, NULL, NULL, NULL, NULL,
                            NULL) != ERROR_SUCCESS ||
           subkeys > 0;
}

// The process that created the key, or 0 when kvprint did not make it.
DWORD Creator(HKEY key) {
    DWORD id = 0;
    return ReadRegistryDword(key, MARK_VALUE, &id) ? id : 0;
}

bool ProcessRuns(DWORD id) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (process == NULL) {
        return false;
    }
    bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return runs;
}

// Creates the key when it is missing, marks it, and records that; false with *failure set.
bool OpenOrCreate(RegistryJournal* journal, const std::string& path, HKEY* key,
                  std::string* failure) {
    DWORD disposition = 0;
    LONG result =
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, NULL, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_WRITE, NULL, key, &disposition);
    if (result == ERROR_SUCCESS && disposition == REG_CREATED_NEW_KEY) {
        RegistryChange change;
        change.createdKey = true;
        change.path = path;
        journal->push_back(change);
        DWORD self = GetCurrentProcessId();
        result = RegSetValueExA(*key, MARK_VALUE, 0, REG_DWORD, (const BYTE*)&self, sizeof(self));
        if (result != ERROR_SUCCESS) {
            RegCloseKey(*key);
        }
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

// A key that still has ports below it belongs to them too: it stays, and that is no failure.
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
    if (change.createdKey) {
        bool used = HasSubkeys(key);
        RegCloseKey(key);
        return used ? ERROR_SUCCESS : RegDeleteKeyA(HKEY_LOCAL_MACHINE, change.path.c_str());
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

// The ports key, then the monitor's key: removed when a kvprint run made it, that run has
// ended, and no port is left below it.
void RemoveUnusedMadeKeys() {
    for (const char* path : {KV_PORTS_KEY_PATH, KVPRINT_MONITOR_KEY_PATH}) {
        HKEY key = NULL;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
            continue;
        }
        DWORD creator = Creator(key);
        bool unused = creator != 0 && !HasSubkeys(key) &&
                      (creator == GetCurrentProcessId() || !ProcessRuns(creator));
        RegCloseKey(key);
        if (unused) {
            RegDeleteKeyA(HKEY_LOCAL_MACHINE, path);
        }
    }
}

std::string ExistingPortFailure(const Options& options, HKEY key) {
    std::string name = PortKeyDisplayName(options.portName);
    DWORD creator = Creator(key);
    if (creator != 0 && ProcessRuns(creator) && creator != GetCurrentProcessId()) {
        return "port " + options.portName + " is in use by another kvprint run (process " +
               std::to_string(creator) + "); give another --port-name";
    }
    std::string text = "port " + options.portName + " exists already (" + name + ")";
    if (creator != 0) {
        text += ": an earlier kvprint run (process " + std::to_string(creator) +
                ") set it up and ended without removing it; remove it with reg delete \"" + name +
                "\" /f, or";
    } else {
        text += "; kvprint does not point an existing port elsewhere unless asked:";
    }
    return text + " give --reuse-port to use it with " + options.host +
           " for this run, another --port-name, or no --host to print through it as it stands";
}

bool SetUpKeys(const Options& options, const std::string& driver, RegistryJournal* journal,
               std::string* failure) {
    HKEY key = NULL;
    if (!OpenOrCreate(journal, KVPRINT_MONITOR_KEY_PATH, &key, failure)) {
        return false;
    }
    // An installed monitor keeps its own Driver value.
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    LONG result = ERROR_SUCCESS;
    if (QueryValue(key, "Driver", &type, &data) != ERROR_SUCCESS || type != REG_SZ) {
        result = SetString(journal, key, KVPRINT_MONITOR_KEY_PATH, "Driver", driver);
    }
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) {
        *failure = ValueFailure("set", "Driver", KVPRINT_MONITOR_KEY_PATH, result);
        return false;
    }
    if (!OpenOrCreate(journal, KV_PORTS_KEY_PATH, &key, failure)) {
        return false;
    }
    RegCloseKey(key);

    std::string path = PortKeyPath(options.portName);
    // On a live server an existing port belongs to a print queue, which would print to the new
    // HostName for as long as kvprint runs.
    if (!options.reusePort &&
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        *failure = ExistingPortFailure(options, key);
        RegCloseKey(key);
        return false;
    }
    if (!OpenOrCreate(journal, path, &key, failure)) {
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

bool UndoChanges(RegistryJournal* journal, std::string* failure) {
    RegistryLock lock;
    bool ok = true;
    for (size_t i = journal->size(); i-- > 0;) {
        const RegistryChange& change = (*journal)[i];
        LONG result = Undo(change);
        if (result != ERROR_SUCCESS && ok) {
            ok = false;
            *failure = change.createdKey
                           ? KeyFailure("delete", change.path, result)
                           : ValueFailure("restore", change.value, change.path, result);
        }
    }
    journal->clear();
    RemoveUnusedMadeKeys();
    return ok;
}

void KeepChanges(RegistryJournal* journal) {
    RegistryLock lock;
    for (const RegistryChange& change : *journal) {
        HKEY key = NULL;
        if (change.createdKey && RegOpenKeyExA(HKEY_LOCAL_MACHINE, change.path.c_str(), 0,
                                               KEY_WRITE, &key) == ERROR_SUCCESS) {
            RegDeleteValueA(key, MARK_VALUE);
            RegCloseKey(key);
        }
    }
    journal->clear();
}

} // namespace

bool SetUpPort(const Options& options, const std::string& driver, std::string* failure) {
    g_keepKeys = options.keepKeys;
    bool ok = false;
    {
        RegistryLock lock;
        ok = SetUpKeys(options, driver, &g_portJournal, failure);
    }
    if (!ok) {
        std::string ignored;
        UndoChanges(&g_portJournal, &ignored);
    }
    return ok;
}

bool SetTraceOn(const std::string& portName, std::string* failure) {
    RegistryLock lock;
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
    if (!UndoChanges(&g_traceJournal, &failure)) {
        Warn(failure);
    }
    if (g_keepKeys) {
        KeepChanges(&g_portJournal);
    } else if (!UndoChanges(&g_portJournal, &failure)) {
        Warn(failure);
    }
}

PortKey ReadPortKey(const std::string& portName) {
    PortKey port;
    char path[PORT_KEY_PATH_SIZE];
    HKEY key = NULL;
    if (!BuildPortKeyPath(path, portName.c_str()) ||
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return port;
    }
    port.found = true;
    std::vector<BYTE> data;
    port.hostNameExists = QueryValue(key, "HostName", &port.type, &data) == ERROR_SUCCESS;
    port.size = (DWORD)data.size();
    for (size_t i = 0; i < data.size() && data[i] != 0 && i < 256; i++) {
        port.stored.push_back((char)data[i]);
    }
    PortContext context = {};
    ReadHostName(key, &context); // the module's own reading
    port.modulesText = context.HostName;
    RegCloseKey(key);
    return port;
}

std::vector<std::string> ListPorts() {
    std::vector<std::string> names;
    HKEY key = NULL;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, KV_PORTS_KEY_PATH, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return names;
    }
    char name[256];
    for (DWORD i = 0;; i++) {
        DWORD size = sizeof(name);
        if (RegEnumKeyExA(key, i, name, &size, NULL, NULL, NULL, NULL) != ERROR_SUCCESS) {
            break;
        }
        names.push_back(std::string(name, size));
    }
    RegCloseKey(key);
    return names;
}

std::string RegistryTypeName(DWORD type) {
    const char* names[] = {"REG_NONE",   "REG_SZ",      "REG_EXPAND_SZ",
                           "REG_BINARY", "REG_DWORD",   "REG_DWORD_BIG_ENDIAN",
                           "REG_LINK",   "REG_MULTI_SZ"};
    if (type < sizeof(names) / sizeof(names[0])) {
        return names[type];
    }
    return type == REG_QWORD ? "REG_QWORD" : "type " + std::to_string(type);
}

std::string PortKeyDisplayName(const std::string& portName) {
    return "HKLM\\" + PortKeyPath(portName);
}

std::string MonitorKeyDisplayName() {
    return "HKLM\\" KVPRINT_MONITOR_KEY_PATH;
}
