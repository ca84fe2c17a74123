// kvprint's keys and values for a run with --host, and the port's key.
#include "tools/kvprint/registry.h"

#include "tools/host/port_reading.h"
#include "tools/host/scratch_keys.h"
#include "tools/kvprint/console.h"

namespace {

// kvprint's policy over the hosts' registry session (tools/host/scratch_keys.h): which keys it
// makes, which existing port it claims, which values it sets. The session logs each change as it
// is made and undoes them newest first; the set-up and the putting back each hold its lock, so
// that overlapping runs do not undo halfway through each other's set-up.
bool g_keepKeys = false;
bool g_changing = false;   // the set-up or the trace began: something may have to be put back
std::string g_claimedPort; // the existing port pointed elsewhere for this run, with its host
std::string g_claimedHost;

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

// Makes the key where it is missing; false with *failure set.
bool MakeKey(const std::string& path, std::string* failure) {
    bool made = false;
    LONG result = MakeScratchKey(path, &made);
    if (result != ERROR_SUCCESS) {
        *failure = KeyFailure("create", path, result);
    }
    return result == ERROR_SUCCESS;
}

LONG SetString(const std::string& path, const char* name, const std::string& text) {
    return SetScratchValue(path, name, REG_SZ, text.c_str(), (DWORD)text.size() + 1);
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

// With the session's lock held.
bool SetUpKeys(const Options& options, const std::string& driver, std::string* failure) {
    // What runs that are gone left behind goes first, so that their ports can be set up again.
    ReapScratchKeys();
    if (!MakeKey(KV_MONITOR_KEY_PATH, failure)) {
        return false;
    }
    // An installed monitor keeps its own Driver value.
    HKEY key = NULL;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, KV_MONITOR_KEY_PATH, 0, KEY_READ, &key);
    if (result == ERROR_SUCCESS) {
        result = QueryValue(key, "Driver", &type, &data);
        RegCloseKey(key);
    }
    if (result != ERROR_SUCCESS || type != REG_SZ) {
        result = SetString(KV_MONITOR_KEY_PATH, "Driver", driver);
        if (result != ERROR_SUCCESS) {
            *failure = ValueFailure("set", "Driver", KV_MONITOR_KEY_PATH, result);
            return false;
        }
    }
    if (!MakeKey(KV_PORTS_KEY_PATH, failure)) {
        return false;
    }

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
        g_claimedPort = options.portName;
        g_claimedHost = options.host;
    }
    if (!MakeKey(path, failure)) {
        return false;
    }
    result = SetString(path, "HostName", options.host);
    if (result == ERROR_SUCCESS && options.registryTimeout >= 0) {
        DWORD timeout = (DWORD)options.registryTimeout;
        result = SetScratchValue(path, "Timeout", REG_DWORD, &timeout, sizeof(timeout));
    }
    if (result != ERROR_SUCCESS) {
        *failure = ValueFailure("set", "HostName or Timeout", path, result);
        return false;
    }
    return true;
}

// With the session's lock held: the log undone, then what runs that ended meanwhile left (a key
// of theirs that this run's port kept in place).
bool UndoChanges(ScratchFailure* failure) {
    bool ok = RemoveScratchKeys(failure);
    ReapScratchKeys();
    return ok;
}

} // namespace

bool SetUpPort(const Options& options, const std::string& driver, std::string* failure) {
    g_keepKeys = options.keepKeys;
    ScratchKeysHeld held;
    if (!held.held) {
        *failure = "cannot set up port " + options.portName + ": " + KeysLockFailure(held.error);
        return false;
    }
    g_changing = true;
    if (SetUpKeys(options, driver, failure)) {
        return true;
    }
    ScratchFailure ignored;
    UndoChanges(&ignored);
    g_claimedPort.clear();
    return false;
}

bool SetTraceOn(const std::string& portName, std::string* failure) {
    g_changing = true;
    std::string path = PortKeyPath(portName);
    DWORD on = 1;
    LONG result = SetScratchValue(path, "Trace", REG_DWORD, &on, sizeof(on), true);
    if (result == ERROR_FILE_NOT_FOUND) {
        *failure = KeyFailure("open", path, result);
    } else if (result == ERROR_TIMEOUT) {
        *failure = "cannot set value Trace of HKLM\\" + path + ": " + KeysLockFailure(result);
    } else if (result != ERROR_SUCCESS) {
        *failure = ValueFailure("set", "Trace", path, result);
    }
    return result == ERROR_SUCCESS;
}

void PutRegistryBack() {
    // A run that changed nothing has nothing to put back, and need not wait for the lock.
    if (!g_changing) {
        return;
    }
    ScratchFailure failure;
    bool ok = false;
    {
        ScratchKeysHeld held;
        if (!held.held) {
            failure.result = held.error;
        } else {
            // The trace is for this run only: it goes also when the keys are kept, which then
            // stay as the operator's own, without the marks of a run's keys.
            ok = g_keepKeys ? KeepScratchKeys(&failure) : UndoChanges(&failure);
        }
    }
    if (ok) {
        return;
    }
    if (failure.path.empty()) {
        std::string claimed = g_claimedPort.empty()
                                  ? std::string()
                                  : "; port " + g_claimedPort + " still points to " +
                                        g_claimedHost + ": give it its HostName back by hand";
        Warn("cannot put the registry back: " + KeysLockFailure(failure.result) +
             "; the keys this run made stay, marked, for the next run of a host to remove" +
             claimed);
    } else {
        Warn(ValueFailure("restore", failure.value, failure.path, failure.result));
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
