#include "tools/host/scratch_keys.h"

#include <cstdlib>
#include <vector>

namespace {

// Held while a host makes, claims or removes keys, across processes: a claim is a look and a
// write that no other run may come between.
const char MUTEX_NAME[] = "kvport host keys";
const DWORD MUTEX_WAIT_MS = 10000;

struct Record {
    std::string path;
    bool claim; // a claim on an existing key; else a key this run made
};

// "kvprint" for kvprint.exe: the program's own file name, without its extension.
std::string OwnProgramName() {
    char path[MAX_PATH + 1] = {0};
    DWORD length = GetModuleFileNameA(NULL, path, MAX_PATH);
    std::string name(path, length < MAX_PATH ? length : 0);
    name = name.substr(name.find_last_of("\\/:") + 1);
    name = name.substr(0, name.rfind('.'));
    return name.empty() || name.find(' ') != std::string::npos ? "host" : name;
}

struct State {
    CRITICAL_SECTION lock;
    std::vector<Record> records; // in the order made
    std::string program = OwnProgramName();
    unsigned next = 1;
    State() { InitializeCriticalSection(&lock); }
};

// The mutex a ScratchKeysHeld holds; only touched with the process lock held.
HANDLE g_heldMutex = NULL;

State& TheState() {
    static State state;
    return state;
}

// The process lock, then the other processes' lock; returns the mutex to give back.
HANDLE LockKeys() {
    EnterCriticalSection(&TheState().lock);
    HANDLE mutex = CreateMutexA(NULL, FALSE, MUTEX_NAME);
    if (mutex != NULL) {
        WaitForSingleObject(mutex, MUTEX_WAIT_MS); // an abandoned one is ours as well
    }
    return mutex;
}

void UnlockKeys(HANDLE mutex) {
    if (mutex != NULL) {
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
    LeaveCriticalSection(&TheState().lock);
}

struct KeysLock {
    HANDLE mutex = LockKeys();
    ~KeysLock() { UnlockKeys(mutex); }
};

unsigned long long ProcessStart(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        return 0;
    }
    return (unsigned long long)created.dwHighDateTime << 32 | created.dwLowDateTime;
}

std::string OwnMark() {
    return TheState().program + " " + std::to_string(GetCurrentProcessId()) + " " +
           std::to_string(ProcessStart(GetCurrentProcess()));
}

struct Mark {
    bool found = false;
    std::string program;
    DWORD pid = 0;
    unsigned long long start = 0;
};

Mark ReadMark(HKEY key, const char* value) {
    Mark mark;
    char text[160];
    DWORD size = sizeof(text) - 1;
    DWORD type = REG_NONE;
    if (RegQueryValueExA(key, value, NULL, &type, (LPBYTE)text, &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return mark;
    }
    text[size < sizeof(text) ? size : sizeof(text) - 1] = 0;
    std::string line = text;
    size_t space = line.find(' ');
    if (space == std::string::npos || space == 0) {
        return mark;
    }
    mark.found = true;
    mark.program = line.substr(0, space);
    char* end = NULL;
    mark.pid = (DWORD)std::strtoul(line.c_str() + space + 1, &end, 10);
    mark.start = std::strtoull(end, NULL, 10);
    return mark;
}

bool IsThisProcess(const Mark& mark) {
    return mark.pid == GetCurrentProcessId() && mark.start == ProcessStart(GetCurrentProcess());
}

// Whether the run of the mark still goes on: its process is there, not ended, and started when
// the mark says (an id the system gave again to another process is no match).
bool RunLives(const Mark& mark) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, mark.pid);
    if (process == NULL) {
        return GetLastError() != ERROR_INVALID_PARAMETER; // refused: it is there
    }
    bool lives = WaitForSingleObject(process, 0) == WAIT_TIMEOUT &&
                 (mark.start == 0 || ProcessStart(process) == mark.start);
    CloseHandle(process);
    return lives;
}

// The mark (made, then claimed) of a live run other than this one, found false for none.
Mark LiveHolder(HKEY key) {
    for (const char* value : {KV_MADE_BY_VALUE, KV_USED_BY_VALUE}) {
        Mark mark = ReadMark(key, value);
        if (mark.found && !IsThisProcess(mark) && RunLives(mark)) {
            return mark;
        }
    }
    return Mark();
}

bool HasSubkeys(HKEY key) {
    DWORD subkeys = 0;
    return RegQueryInfoKeyA(key, NULL, NULL, NULL, &subkeys, NULL, NULL, NULL, NULL, NULL, NULL,
                            NULL) != ERROR_SUCCESS ||
           subkeys > 0;
}

// Deletes a made key unless other keys hang below it; whether it went.
bool DeleteMadeKey(const std::string& path) {
    HKEY key = NULL;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    bool used = HasSubkeys(key);
    RegCloseKey(key);
    return !used && RegDeleteKeyA(HKEY_LOCAL_MACHINE, path.c_str()) == ERROR_SUCCESS;
}

void DeleteValue(const std::string& path, const char* value) {
    HKEY key = NULL;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueA(key, value);
        RegCloseKey(key);
    }
}

LONG WriteMark(HKEY key, const char* value) {
    std::string mark = OwnMark();
    return RegSetValueExA(key, value, 0, REG_SZ, (const BYTE*)mark.c_str(), (DWORD)mark.size() + 1);
}

// With the lock held: removes the records at path and below, newest first.
void RemoveRecords(const std::string& path, bool all) {
    std::vector<Record>& records = TheState().records;
    for (size_t i = records.size(); i-- > 0;) {
        const Record& record = records[i];
        bool below =
            all || record.path == path ||
            (record.path.size() > path.size() && record.path.compare(0, path.size(), path) == 0 &&
             record.path[path.size()] == '\\');
        if (!below) {
            continue;
        }
        if (record.claim) {
            DeleteValue(record.path, KV_USED_BY_VALUE);
        } else {
            DeleteMadeKey(record.path);
        }
        records.erase(records.begin() + (std::ptrdiff_t)i);
    }
}

// With the lock held: the marked keys of ended runs below path (deepest first), then path itself.
int Reap(const std::string& path) {
    HKEY key = NULL;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return 0;
    }
    std::vector<std::string> children = SubkeyNames(path);
    Mark made = ReadMark(key, KV_MADE_BY_VALUE);
    Mark used = ReadMark(key, KV_USED_BY_VALUE);
    RegCloseKey(key);
    int removed = 0;
    for (const std::string& name : children) {
        removed += Reap(path + "\\" + name);
    }
    if (used.found && !IsThisProcess(used) && !RunLives(used)) {
        DeleteValue(path, KV_USED_BY_VALUE);
    }
    if (made.found && !IsThisProcess(made) && !RunLives(made) && DeleteMadeKey(path)) {
        removed++;
    }
    return removed;
}

} // namespace

void SetScratchProgram(const std::string& program) {
    KeysLock lock;
    TheState().program = program;
}

int ReapScratchKeys() {
    KeysLock lock;
    return Reap(KV_MONITOR_KEY_PATH);
}

LONG MakeScratchKey(const std::string& path, bool* made) {
    KeysLock lock;
    *made = false;
    HKEY key = NULL;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        RegCloseKey(key);
        return ERROR_SUCCESS;
    }
    // Each level from the top, so that every key this run makes carries its mark.
    for (size_t end = path.find('\\');; end = path.find('\\', end + 1)) {
        std::string level = end == std::string::npos ? path : path.substr(0, end);
        DWORD disposition = 0;
        LONG result = RegCreateKeyExA(HKEY_LOCAL_MACHINE, level.c_str(), 0, NULL, 0,
                                      KEY_READ | KEY_WRITE, NULL, &key, &disposition);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        if (disposition == REG_CREATED_NEW_KEY) {
            TheState().records.push_back(Record{level, false});
            result = WriteMark(key, KV_MADE_BY_VALUE);
        }
        RegCloseKey(key);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        if (end == std::string::npos) {
            *made = disposition == REG_CREATED_NEW_KEY;
            return ERROR_SUCCESS;
        }
    }
}

bool MakeScratchPort(const std::string& prefix, const std::string& hostName, std::string* name,
                     std::string* failure) {
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string candidate;
        {
            KeysLock lock;
            candidate = prefix + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                        std::to_string(TheState().next++);
        }
        std::string path = std::string(KV_PORTS_KEY_PATH) + "\\" + candidate;
        bool made = false;
        LONG result = MakeScratchKey(path, &made);
        if (result != ERROR_SUCCESS) {
            *failure =
                "cannot make the port key " + candidate + " (error " + std::to_string(result) + ")";
            return false;
        }
        if (!made) {
            continue; // someone else's key: never touched
        }
        HKEY key = NULL;
        result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key);
        if (result == ERROR_SUCCESS) {
            result = RegSetValueExA(key, "HostName", 0, REG_SZ, (const BYTE*)hostName.c_str(),
                                    (DWORD)hostName.size() + 1);
            RegCloseKey(key);
        }
        if (result != ERROR_SUCCESS) {
            RemoveScratchKey(path);
            *failure =
                "cannot write HostName of " + candidate + " (error " + std::to_string(result) + ")";
            return false;
        }
        *name = candidate;
        return true;
    }
    *failure = "no free name for a port key";
    return false;
}

DWORD KeyHolder(const std::string& path, std::string* program) {
    KeysLock lock;
    HKEY key = NULL;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return 0;
    }
    Mark holder = LiveHolder(key);
    RegCloseKey(key);
    if (holder.found) {
        *program = holder.program;
    }
    return holder.pid;
}

bool ClaimKey(const std::string& path, DWORD* holder, std::string* program, LONG* error) {
    // The look and the claim under one lock: no other run comes between them.
    KeysLock lock;
    *holder = 0;
    HKEY key = NULL;
    *error = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WRITE, &key);
    if (*error != ERROR_SUCCESS) {
        return false;
    }
    Mark live = LiveHolder(key);
    if (live.found) {
        *holder = live.pid;
        *program = live.program;
    } else {
        *error = WriteMark(key, KV_USED_BY_VALUE);
        if (*error == ERROR_SUCCESS) {
            TheState().records.push_back(Record{path, true});
        }
    }
    RegCloseKey(key);
    return *holder == 0 && *error == ERROR_SUCCESS;
}

void RemoveScratchKey(const std::string& path) {
    KeysLock lock;
    RemoveRecords(path, false);
}

void RemoveScratchKeys() {
    KeysLock lock;
    RemoveRecords("", true);
}

void KeepScratchKeys() {
    KeysLock lock;
    for (const Record& record : TheState().records) {
        DeleteValue(record.path, record.claim ? KV_USED_BY_VALUE : KV_MADE_BY_VALUE);
    }
    TheState().records.clear();
}

// Held for as long as the object lives; KeysLock is re-entered by the calls made meanwhile.
ScratchKeysHeld::ScratchKeysHeld() {
    g_heldMutex = LockKeys();
}

ScratchKeysHeld::~ScratchKeysHeld() {
    HANDLE mutex = g_heldMutex;
    g_heldMutex = NULL;
    UnlockKeys(mutex);
}

std::vector<std::string> SubkeyNames(const std::string& path, LONG* error) {
    std::vector<std::string> names;
    HKEY key = NULL;
    LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key);
    if (error != nullptr) {
        *error = opened;
    }
    if (opened != ERROR_SUCCESS) {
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

std::string KeyDisplayName(const std::string& path) {
    return "HKLM\\" + path;
}
