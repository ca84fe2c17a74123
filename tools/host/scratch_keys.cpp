#include "tools/host/scratch_keys.h"

#include <cstdlib>
#include <vector>

namespace {

// Held while a host makes, claims, sets or undoes, across processes: a claim is a look and a
// write that no other run may come between.
const char MUTEX_NAME[] = "kvport host keys";

enum ChangeKind {
    CHANGE_MADE,  // a key this run made
    CHANGE_CLAIM, // a claim on an existing key
    CHANGE_VALUE, // a value written over, or written where there was none
};

// One entry of the undo log.
struct Change {
    ChangeKind kind;
    std::string path;
    std::wstring value;  // CHANGE_VALUE: the value's name
    bool forThisRunOnly; // CHANGE_VALUE: put back also when the keys are kept
    bool existed;        // CHANGE_VALUE: whether it was there before
    DWORD type;          // CHANGE_VALUE: its old type and data, as stored
    std::vector<BYTE> data;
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
    // This process's threads, one at a time; the thread that holds it enters it again for a
    // nested hold.
    CRITICAL_SECTION lock;
    // The holds of the thread inside the section; the mutex is held, through one handle, from the
    // first until the last ends.
    unsigned depth = 0;
    HANDLE mutex = NULL;
    DWORD waitMs = KV_KEYS_LOCK_WAIT_MS;
    std::vector<Change> log; // in the order made
    std::string program = OwnProgramName();
    unsigned next = 1;
    State() { InitializeCriticalSection(&lock); }
};

State& TheState() {
    static State state;
    return state;
}

// Takes the lock: this process's section, then, for the outermost hold, the other runs' mutex
// within the bound. ERROR_SUCCESS, or why it was not had (nothing is held then).
LONG LockKeys() {
    State& state = TheState();
    EnterCriticalSection(&state.lock);
    if (state.depth > 0) {
        state.depth++;
        return ERROR_SUCCESS;
    }
    HANDLE mutex = CreateMutexA(NULL, FALSE, MUTEX_NAME);
    LONG error = ERROR_SUCCESS;
    if (mutex == NULL) {
        error = GetLastError() != 0 ? (LONG)GetLastError() : ERROR_INVALID_HANDLE;
    }
    if (mutex != NULL) {
        // An abandoned mutex is ours as well: its run ended without giving it back.
        DWORD waited = WaitForSingleObject(mutex, state.waitMs);
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
            error = waited == WAIT_TIMEOUT ? ERROR_TIMEOUT : (LONG)GetLastError();
            CloseHandle(mutex);
        }
    }
    if (error != ERROR_SUCCESS) {
        LeaveCriticalSection(&state.lock);
        return error;
    }
    state.mutex = mutex;
    state.depth = 1;
    return ERROR_SUCCESS;
}

// Ends one hold; the outermost gives the mutex back.
void UnlockKeys() {
    State& state = TheState();
    if (--state.depth == 0) {
        ReleaseMutex(state.mutex);
        CloseHandle(state.mutex);
        state.mutex = NULL;
    }
    LeaveCriticalSection(&state.lock);
}

struct KeysLock {
    LONG error = LockKeys();
    bool held = error == ERROR_SUCCESS;
    ~KeysLock() {
        if (held) {
            UnlockKeys();
        }
    }
    KeysLock() = default;
    KeysLock(const KeysLock&) = delete;
    KeysLock& operator=(const KeysLock&) = delete;
};

std::wstring Wide(const char* text) {
    int length = MultiByteToWideChar(CP_ACP, 0, text, -1, NULL, 0);
    std::wstring wide(length > 0 ? (size_t)length : 1, L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], length);
    }
    wide.resize(wide.size() - 1);
    return wide;
}

std::string Narrow(const std::wstring& wide) {
    int length = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, NULL, 0, NULL, NULL);
    std::string text(length > 0 ? (size_t)length : 1, '\0');
    if (length > 0) {
        WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, &text[0], length, NULL, NULL);
    }
    text.resize(text.size() - 1);
    return text;
}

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

// With the lock held: the old state of a value, for the log. The wide-character call, so that
// the data come back as stored, whichever call wrote them.
LONG ReadOldValue(HKEY key, Change* change) {
    DWORD size = 0;
    LONG result = RegQueryValueExW(key, change->value.c_str(), NULL, &change->type, NULL, &size);
    // A value that grows between the two calls is asked for again, with its new size.
    for (int attempt = 0; result == ERROR_SUCCESS && attempt < 4; attempt++) {
        change->data.resize(size);
        result = RegQueryValueExW(key, change->value.c_str(), NULL, &change->type,
                                  change->data.empty() ? NULL : change->data.data(), &size);
        if (result == ERROR_SUCCESS) {
            change->data.resize(size);
            change->existed = true;
            return ERROR_SUCCESS;
        }
        result = result == ERROR_MORE_DATA ? ERROR_SUCCESS : result;
    }
    change->existed = false;
    if (result == ERROR_FILE_NOT_FOUND) {
        return ERROR_SUCCESS;
    }
    return result == ERROR_SUCCESS ? ERROR_MORE_DATA : result;
}

// With the lock held: sets a value through write, after logging what it held.
template <typename Write>
LONG SetLogged(const std::string& path, const std::wstring& name, bool forThisRunOnly,
               Write write) {
    HKEY key = NULL;
    LONG result =
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    Change change = {CHANGE_VALUE, path, name, forThisRunOnly, false, REG_NONE, {}};
    result = ReadOldValue(key, &change);
    if (result == ERROR_SUCCESS) {
        result = write(key);
        if (result == ERROR_SUCCESS) {
            TheState().log.push_back(change);
        }
    }
    RegCloseKey(key);
    return result;
}

// Puts a value back as the log has it; a key that is gone has nothing to put back.
LONG PutValueBack(const Change& change) {
    HKEY key = NULL;
    LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, change.path.c_str(), 0, KEY_SET_VALUE, &key);
    if (result == ERROR_FILE_NOT_FOUND) {
        return ERROR_SUCCESS;
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (change.existed) {
        result = RegSetValueExW(key, change.value.c_str(), 0, change.type,
                                change.data.empty() ? NULL : change.data.data(),
                                (DWORD)change.data.size());
    } else {
        result = RegDeleteValueW(key, change.value.c_str());
        result = result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
    }
    RegCloseKey(key);
    return result;
}

bool Below(const std::string& path, const std::string& top) {
    return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 &&
                           path[top.size()] == '\\');
}

void NoteFailure(ScratchFailure* failure, const Change& change, LONG result) {
    if (failure != nullptr && failure->result == ERROR_SUCCESS) {
        failure->result = result;
        failure->path = change.path;
        failure->value = Narrow(change.value);
    }
}

// With the lock held: undoes the log's changes at top and below (all: every one), newest first,
// and forgets them; with keep, only the values set for this run only are put back, the made keys
// lose their marks and the other values stay. Whether every change was undone.
bool UndoLog(const std::string& top, bool all, bool keep, ScratchFailure* failure) {
    std::vector<Change>& log = TheState().log;
    bool ok = true;
    for (size_t i = log.size(); i-- > 0;) {
        const Change& change = log[i];
        if (!all && !Below(change.path, top)) {
            continue;
        }
        switch (change.kind) {
        case CHANGE_MADE:
            if (keep) {
                DeleteValue(change.path, KV_MADE_BY_VALUE);
            } else {
                DeleteMadeKey(change.path);
            }
            break;
        case CHANGE_CLAIM:
            DeleteValue(change.path, KV_USED_BY_VALUE);
            break;
        case CHANGE_VALUE:
            if (!keep || change.forThisRunOnly) {
                LONG result = PutValueBack(change);
                if (result != ERROR_SUCCESS) {
                    ok = false;
                    NoteFailure(failure, change, result);
                }
            }
            break;
        }
        log.erase(log.begin() + (std::ptrdiff_t)i);
    }
    return ok;
}

bool LockFailed(const KeysLock& lock, ScratchFailure* failure) {
    if (!lock.held && failure != nullptr) {
        failure->result = lock.error;
        failure->path.clear();
        failure->value.clear();
    }
    return !lock.held;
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

// "10 s"; "300 ms" for a bound of less than whole seconds.
std::string WaitText(DWORD milliseconds) {
    return milliseconds % 1000 == 0 ? std::to_string(milliseconds / 1000) + " s"
                                    : std::to_string(milliseconds) + " ms";
}

} // namespace

void SetScratchProgram(const std::string& program) {
    EnterCriticalSection(&TheState().lock);
    TheState().program = program;
    LeaveCriticalSection(&TheState().lock);
}

void SetScratchLockWait(DWORD milliseconds) {
    EnterCriticalSection(&TheState().lock);
    TheState().waitMs = milliseconds;
    LeaveCriticalSection(&TheState().lock);
}

ScratchKeysHeld::ScratchKeysHeld() : held(false), error(LockKeys()) {
    held = error == ERROR_SUCCESS;
}

ScratchKeysHeld::~ScratchKeysHeld() {
    if (held) {
        UnlockKeys();
    }
}

std::string KeysLockFailure(LONG error) {
    if (error == ERROR_TIMEOUT) {
        return "another run of a host has held the hosts' registry lock (\"" +
               std::string(MUTEX_NAME) + "\") for more than " + WaitText(TheState().waitMs) +
               ", so nothing was changed; try again once that run has ended";
    }
    return "the hosts' registry lock (\"" + std::string(MUTEX_NAME) +
           "\") cannot be taken (error " + std::to_string(error) + "), so nothing was changed";
}

int ReapScratchKeys() {
    KeysLock lock;
    return lock.held ? Reap(KV_MONITOR_KEY_PATH) : 0;
}

LONG MakeScratchKey(const std::string& path, bool* made) {
    *made = false;
    KeysLock lock;
    if (!lock.held) {
        return lock.error;
    }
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
            TheState().log.push_back(Change{CHANGE_MADE, level, L"", false, false, REG_NONE, {}});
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

LONG SetScratchValue(const std::string& path, const char* name, DWORD type, const void* data,
                     DWORD size, bool forThisRunOnly) {
    KeysLock lock;
    if (!lock.held) {
        return lock.error;
    }
    // The 8-bit call, so that a string is stored as this program's code page says.
    return SetLogged(path, Wide(name), forThisRunOnly, [&](HKEY key) {
        return RegSetValueExA(key, name, 0, type, (const BYTE*)data, size);
    });
}

LONG SetScratchValueW(const std::string& path, const wchar_t* name, DWORD type, const void* data,
                      DWORD size) {
    KeysLock lock;
    if (!lock.held) {
        return lock.error;
    }
    return SetLogged(path, name, false, [&](HKEY key) {
        return RegSetValueExW(key, name, 0, type, (const BYTE*)data, size);
    });
}

bool MakeScratchPort(const std::string& prefix, const std::string& hostName, std::string* name,
                     std::string* failure) {
    KeysLock lock;
    if (!lock.held) {
        *failure = "cannot make a port key: " + KeysLockFailure(lock.error);
        return false;
    }
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string candidate = prefix + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                                std::to_string(TheState().next++);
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
        result =
            SetScratchValue(path, "HostName", REG_SZ, hostName.c_str(), (DWORD)hostName.size() + 1);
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
    // Only a look: without the lock it may be stale by the time it is used, as any look is once
    // the lock is given back.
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
    *holder = 0;
    KeysLock lock;
    if (!lock.held) {
        *error = lock.error;
        return false;
    }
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
            TheState().log.push_back(Change{CHANGE_CLAIM, path, L"", false, false, REG_NONE, {}});
        }
    }
    RegCloseKey(key);
    return *holder == 0 && *error == ERROR_SUCCESS;
}

void RemoveScratchKey(const std::string& path) {
    KeysLock lock;
    if (lock.held) {
        UndoLog(path, false, false, nullptr);
    }
}

bool RemoveScratchKeys(ScratchFailure* failure) {
    KeysLock lock;
    return !LockFailed(lock, failure) && UndoLog("", true, false, failure);
}

bool KeepScratchKeys(ScratchFailure* failure) {
    KeysLock lock;
    return !LockFailed(lock, failure) && UndoLog("", true, true, failure);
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
