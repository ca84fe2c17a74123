#include "tools/kvcheck/temporary_ports.h"

#include <cstdlib>
#include <set>

namespace {

const char PREFIX[] = "kvcheck-";
// Every key kvcheck makes holds this value, so that only its own keys are ever removed.
const char MARKER[] = "kvcheck temporary port";

struct State {
    CRITICAL_SECTION lock;
    std::set<std::string> held;
    bool portsKeyMade = false;
    unsigned next = 1;
    State() { InitializeCriticalSection(&lock); }
};

State& TheState() {
    static State state;
    return state;
}

struct Lock {
    Lock() { EnterCriticalSection(&TheState().lock); }
    ~Lock() { LeaveCriticalSection(&TheState().lock); }
};

std::string PortPath(const std::string& name) {
    return std::string(KV_PORTS_KEY_PATH) + "\\" + name;
}

std::string ErrorText(LONG error) {
    std::string text = "error " + std::to_string(error);
    if (error == ERROR_ACCESS_DENIED) {
        text += ": run kvcheck as an administrator";
    }
    return text;
}

bool HasMarker(const std::string& name) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, PortPath(name).c_str(), 0, KEY_READ, &key) != 0) {
        return false;
    }
    char value[64];
    DWORD size = sizeof(value) - 1;
    DWORD type = 0;
    LONG result = RegQueryValueExA(key, "kvcheck", NULL, &type, (LPBYTE)value, &size);
    RegCloseKey(key);
    value[size < sizeof(value) ? size : sizeof(value) - 1] = 0;
    return result == 0 && type == REG_SZ && std::string(value) == MARKER;
}

// A key of an earlier run: kvcheck-PID-N, marked, whose process is gone.
bool IsStale(const std::string& name) {
    if (name.compare(0, sizeof(PREFIX) - 1, PREFIX) != 0) {
        return false;
    }
    unsigned long pid = std::strtoul(name.c_str() + sizeof(PREFIX) - 1, NULL, 10);
    if (!HasMarker(name)) {
        return false;
    }
    if (pid == GetCurrentProcessId()) {
        return true; // this run has made none yet: an earlier process had the same id
    }
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, (DWORD)pid);
    if (process == NULL) {
        return GetLastError() == ERROR_INVALID_PARAMETER; // no such process
    }
    bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

void DeleteKey(const std::string& name) {
    HKEY ports;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, KV_PORTS_KEY_PATH, 0, KEY_ALL_ACCESS, &ports) == 0) {
        RegDeleteKeyA(ports, name.c_str());
        RegCloseKey(ports);
    }
}

} // namespace

bool BeginTemporaryPorts(int* removedStale, std::string* failure) {
    *removedStale = 0;
    HKEY ports;
    DWORD disposition = 0;
    LONG result = RegCreateKeyExA(HKEY_LOCAL_MACHINE, KV_PORTS_KEY_PATH, 0, NULL, 0, KEY_ALL_ACCESS,
                                  NULL, &ports, &disposition);
    if (result != 0) {
        *failure = "cannot open " + TemporaryPortsLocation() + " (" + ErrorText(result) + ")";
        return false;
    }
    {
        Lock lock;
        TheState().portsKeyMade = disposition == REG_CREATED_NEW_KEY;
    }
    std::set<std::string> stale;
    char child[256];
    for (DWORD i = 0;; i++) {
        DWORD size = sizeof(child);
        if (RegEnumKeyExA(ports, i, child, &size, NULL, NULL, NULL, NULL) != 0) {
            break;
        }
        if (IsStale(child)) {
            stale.insert(child);
        }
    }
    RegCloseKey(ports);
    for (const std::string& name : stale) {
        DeleteKey(name);
        (*removedStale)++;
    }
    return true;
}

bool CreateTemporaryPort(const std::string& hostName, std::string* name, std::string* failure) {
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string candidate;
        {
            Lock lock;
            candidate = PREFIX + std::to_string(GetCurrentProcessId()) + "-" +
                        std::to_string(TheState().next++);
        }
        HKEY key;
        DWORD disposition = 0;
        LONG result = RegCreateKeyExA(HKEY_LOCAL_MACHINE, PortPath(candidate).c_str(), 0, NULL, 0,
                                      KEY_ALL_ACCESS, NULL, &key, &disposition);
        if (result != 0) {
            *failure = "cannot make the port key " + candidate + " (" + ErrorText(result) + ")";
            return false;
        }
        if (disposition != REG_CREATED_NEW_KEY) {
            RegCloseKey(key); // someone else's key: never touched
            continue;
        }
        {
            Lock lock;
            TheState().held.insert(candidate);
        }
        LONG marked =
            RegSetValueExA(key, "kvcheck", 0, REG_SZ, (const BYTE*)MARKER, (DWORD)sizeof(MARKER));
        LONG named = RegSetValueExA(key, "HostName", 0, REG_SZ, (const BYTE*)hostName.c_str(),
                                    (DWORD)hostName.size() + 1);
        RegCloseKey(key);
        if (marked != 0 || named != 0) {
            RemoveTemporaryPort(candidate);
            *failure = "cannot write the values of " + candidate + " (" +
                       ErrorText(marked != 0 ? marked : named) + ")";
            return false;
        }
        *name = candidate;
        return true;
    }
    *failure = "no free name for a port key";
    return false;
}

void RemoveTemporaryPort(const std::string& name) {
    Lock lock;
    if (TheState().held.erase(name) > 0) {
        DeleteKey(name);
    }
}

void RemoveAllTemporaryPorts() {
    Lock lock;
    State& state = TheState();
    for (const std::string& name : state.held) {
        DeleteKey(name);
    }
    state.held.clear();
    if (state.portsKeyMade) {
        // Only if nothing else was put there meanwhile.
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, KV_PORTS_KEY_PATH);
        state.portsKeyMade = false;
    }
}

std::string TemporaryPortsLocation() {
    return std::string("HKLM\\") + KV_PORTS_KEY_PATH;
}
