// The hosts' one scheme of scratch keys, with real registry keys and real processes: a run's keys
// carry its mark and go newest first; what an ended run left is removed by the next, whichever
// host that is; a live run's keys and claims are left alone, and a claimed key is refused to any
// other run; a key without a mark, or with a mark whose process id was given to another process
// since, is judged rightly. One undo log puts back values, claims and keys newest first; one lock,
// held through nested holds, keeps other runs out until the outermost hold ends, and a run that
// cannot take it within its bound (the session's calls, and kvprint) changes nothing.
#include "tools/host/scratch_keys.h"
#include "wine_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const std::string PORTS = KV_PORTS_KEY_PATH;

bool KeyExists(const std::string& path) {
    HKEY key = NULL;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

std::string StringValue(const std::string& path, const char* name) {
    HKEY key = NULL;
    char text[256] = {0};
    DWORD size = sizeof(text) - 1;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        RegQueryValueExA(key, name, NULL, NULL, (LPBYTE)text, &size);
        RegCloseKey(key);
    }
    return text;
}

// A key made behind the scheme's back, as an operator makes one: no mark.
void MakeOperatorKey(const std::string& path, const char* value = NULL, const char* text = NULL) {
    HKEY key = NULL;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL,
                              &key, NULL),
              ERROR_SUCCESS);
    if (value != NULL) {
        RegSetValueExA(key, value, 0, REG_SZ, (const BYTE*)text, (DWORD)std::strlen(text) + 1);
    }
    RegCloseKey(key);
}

void DeleteOperatorKey(const std::string& path) {
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, path.c_str());
}

// Another run of a host: this program again, which makes a port key, claims claimPath, says so
// in ready and then either ends without removing anything (as a killed run does) or waits for
// the event named in its arguments.
struct OtherRun {
    PROCESS_INFORMATION process = {};
    std::string portName;
};

bool StartOtherRun(const std::string& mode, const std::string& claimPath, OtherRun* run) {
    std::string ready = ScratchDir("scratch-keys") + "/ready";
    std::string command = "\"" + OwnProgramPath() + "\" --other-run " + mode + " \"" + claimPath +
                          "\" \"" + WinePath(ready) + "\"";
    if (!StartProcess(command, &run->process)) {
        return false;
    }
    // The other run writes its port's name once its keys are there; a run that ends at once may
    // be gone by the time it is read.
    for (int i = 0; i < 1000; i++) {
        bool ended = WaitForSingleObject(run->process.hProcess, 10) == WAIT_OBJECT_0;
        std::vector<BYTE> text = ReadUnixFile(ready);
        if (!text.empty() && text.back() == '\n') {
            run->portName.assign(text.begin(), text.end() - 1);
            return true;
        }
        if (ended) {
            return false;
        }
    }
    return false;
}

void EndOtherRun(OtherRun* run) {
    TerminateProcess(run->process.hProcess, 9);
    WaitForSingleObject(run->process.hProcess, 10000);
    CloseHandle(run->process.hProcess);
    CloseHandle(run->process.hThread);
}

int OtherRunMain(const std::string& mode, const std::string& claimPath, const std::string& ready) {
    SetScratchProgram("otherhost");
    std::string name;
    std::string failure;
    DWORD holder = 0;
    std::string program;
    LONG error = 0;
    if (!MakeScratchPort("scratchtest", "192.0.2.10", &name, &failure) ||
        (!claimPath.empty() && !ClaimKey(claimPath, &holder, &program, &error))) {
        std::fprintf(stderr, "other run: %s (claim: holder %lu, error %ld)\n", failure.c_str(),
                     holder, error);
        return 2;
    }
    FILE* file = std::fopen(ready.c_str(), "wb");
    std::fprintf(file, "%s\n", name.c_str());
    std::fclose(file);
    if (mode == "wait") {
        Sleep(60000); // the test ends it; bounded should it not
    }
    // Ends as a killed run does: without removing its keys.
    TerminateProcess(GetCurrentProcess(), 0);
    return 0;
}

// The lock's other process: this program again, in the role of a second run that either waits for
// the lock (and checks, once it has it, that the first run had said it was giving it back) or
// takes it and keeps it until it is ended. Events named after the test's process tell the two
// apart in time.
std::string EventName(const char* what, DWORD pid) {
    return std::string("kvport scratch test ") + what + " " + std::to_string(pid);
}

const int LOCK_GOT_IN_ORDER = 0;
const int LOCK_NOT_HAD = 3;
const int LOCK_GOT_TOO_EARLY = 4;

int LockRunMain(const std::string& mode, DWORD parent) {
    HANDLE waiting = OpenEventA(EVENT_MODIFY_STATE, FALSE, EventName("waiting", parent).c_str());
    HANDLE released = OpenEventA(SYNCHRONIZE, FALSE, EventName("released", parent).c_str());
    if (waiting == NULL || released == NULL) {
        return 2;
    }
    if (mode == "hold") {
        ScratchKeysHeld held;
        if (!held.held) {
            return LOCK_NOT_HAD;
        }
        SetEvent(waiting); // here: it holds the lock
        Sleep(60000);      // the test ends it; bounded should it not
        return 0;
    }
    SetEvent(waiting);
    ScratchKeysHeld held;
    if (!held.held) {
        return LOCK_NOT_HAD;
    }
    return WaitForSingleObject(released, 0) == WAIT_OBJECT_0 ? LOCK_GOT_IN_ORDER
                                                             : LOCK_GOT_TOO_EARLY;
}

struct LockRun {
    PROCESS_INFORMATION process = {};
    HANDLE waiting = NULL;
    HANDLE released = NULL;
};

// Starts the other run and waits until it is about to take the lock ("wait") or holds it
// ("hold").
bool StartLockRun(const char* mode, LockRun* run) {
    DWORD pid = GetCurrentProcessId();
    run->waiting = CreateEventA(NULL, TRUE, FALSE, EventName("waiting", pid).c_str());
    run->released = CreateEventA(NULL, TRUE, FALSE, EventName("released", pid).c_str());
    std::string command =
        "\"" + OwnProgramPath() + "\" --lock-run " + mode + " " + std::to_string(pid);
    return run->waiting != NULL && run->released != NULL && StartProcess(command, &run->process) &&
           WaitForSingleObject(run->waiting, 20000) == WAIT_OBJECT_0;
}

// The other run's exit code once it has ended within timeoutMs; STILL_ACTIVE otherwise.
DWORD LockRunExit(LockRun* run, DWORD timeoutMs) {
    DWORD code = STILL_ACTIVE;
    WaitForSingleObject(run->process.hProcess, timeoutMs);
    GetExitCodeProcess(run->process.hProcess, &code);
    return code;
}

void EndLockRun(LockRun* run) {
    TerminateProcess(run->process.hProcess, 9);
    WaitForSingleObject(run->process.hProcess, 10000);
    CloseHandle(run->process.hProcess);
    CloseHandle(run->process.hThread);
    CloseHandle(run->waiting);
    CloseHandle(run->released);
}

class ScratchKeysTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        BeginPortSuite();
        SetScratchProgram("scratchtest");
        ASSERT_TRUE(InstallMonitor(KV_MONITOR_NAME));
        bool made = false;
        ASSERT_EQ(MakeScratchKey(PORTS, &made), ERROR_SUCCESS);
    }
    static void TearDownTestSuite() { EndPortSuite(); }
};

TEST_F(ScratchKeysTest, AnEndedRunsKeysGoAndAClaimOnAnOperatorsKeyIsDropped) {
    const std::string operatorKey = PORTS + "\\OPERATOR_PORT";
    MakeOperatorKey(operatorKey, "HostName", "192.0.2.20");
    OtherRun run;
    ASSERT_TRUE(StartOtherRun("end", operatorKey, &run));
    WaitForSingleObject(run.process.hProcess, 10000);
    const std::string left = PORTS + "\\" + run.portName;
    EXPECT_TRUE(KeyExists(left)) << "an ended run's key stays until a later run looks";
    std::string mark = StringValue(left, KV_MADE_BY_VALUE);
    EXPECT_EQ(mark.compare(0, 10, "otherhost "), 0) << mark;
    EXPECT_NE(StringValue(operatorKey, KV_USED_BY_VALUE), "");
    EndOtherRun(&run);

    EXPECT_EQ(ReapScratchKeys(), 1);
    EXPECT_FALSE(KeyExists(left));
    EXPECT_TRUE(KeyExists(operatorKey)) << "a key without a made mark is never removed";
    EXPECT_EQ(StringValue(operatorKey, KV_USED_BY_VALUE), "") << "the ended run's claim";
    EXPECT_EQ(StringValue(operatorKey, "HostName"), "192.0.2.20");
    DWORD holder = 0;
    std::string program;
    LONG error = 0;
    EXPECT_TRUE(ClaimKey(operatorKey, &holder, &program, &error)) << holder << " " << error;
    RemoveScratchKeys();
    EXPECT_EQ(StringValue(operatorKey, KV_USED_BY_VALUE), "") << "this run's claim went with it";
    DeleteOperatorKey(operatorKey);
    // The suite's own keys stayed while the operator's hung below them, with this run's mark and
    // no record: gone only by hand, else a later host would find this run's monitor key.
    char own[32];
    std::snprintf(own, sizeof(own), "scratchtest %lu ", GetCurrentProcessId());
    for (const std::string& path : {PORTS, PORTS.substr(0, PORTS.rfind('\\'))}) {
        if (StringValue(path, KV_MADE_BY_VALUE).rfind(own, 0) == 0) {
            DeleteOperatorKey(path);
        }
    }
    // Make them again for the rest.
    SetUpTestSuite();
}

TEST_F(ScratchKeysTest, ALiveRunsKeysAndClaimsAreItsOwn) {
    const std::string operatorKey = PORTS + "\\SHARED_PORT";
    MakeOperatorKey(operatorKey, "HostName", "192.0.2.30");
    OtherRun run;
    ASSERT_TRUE(StartOtherRun("wait", operatorKey, &run));
    const std::string its = PORTS + "\\" + run.portName;
    EXPECT_EQ(ReapScratchKeys(), 0);
    EXPECT_TRUE(KeyExists(its)) << "a live run's key";
    EXPECT_NE(StringValue(operatorKey, KV_USED_BY_VALUE), "") << "a live run's claim";

    std::string program;
    EXPECT_EQ(KeyHolder(its, &program), run.process.dwProcessId);
    EXPECT_EQ(program, "otherhost");
    DWORD holder = 0;
    LONG error = 0;
    EXPECT_FALSE(ClaimKey(operatorKey, &holder, &program, &error));
    EXPECT_EQ(holder, run.process.dwProcessId) << "the claimed key is refused";
    EXPECT_FALSE(ClaimKey(its, &holder, &program, &error));
    EXPECT_EQ(holder, run.process.dwProcessId) << "as is the key it made";

    EndOtherRun(&run);
    EXPECT_EQ(KeyHolder(its, &program), 0u) << "once it has ended";
    EXPECT_TRUE(ClaimKey(operatorKey, &holder, &program, &error));
    EXPECT_EQ(ReapScratchKeys(), 1);
    EXPECT_FALSE(KeyExists(its));
    RemoveScratchKey(operatorKey);
    EXPECT_EQ(StringValue(operatorKey, KV_USED_BY_VALUE), "");
    DeleteOperatorKey(operatorKey);
}

TEST_F(ScratchKeysTest, AMarkIsJudgedByItsProcessAndThatProcessesStart) {
    char own[64];
    std::snprintf(own, sizeof(own), "otherhost %lu 1", GetCurrentProcessId());
    struct MarkCase {
        const char* name;
        std::string mark;
        bool reaped;
    } cases[] = {
        {"GONE_PROCESS", "otherhost 999999 0", true},
        // This process's id with another start: a run that ended before this one got the id.
        {"REUSED_ID", own, true},
        {"NOT_A_MARK", "x", false},
    };
    for (const MarkCase& c : cases) {
        MakeOperatorKey(PORTS + "\\" + c.name, KV_MADE_BY_VALUE, c.mark.c_str());
    }
    EXPECT_EQ(ReapScratchKeys(), 2);
    for (const MarkCase& c : cases) {
        EXPECT_EQ(KeyExists(PORTS + "\\" + c.name), !c.reaped) << c.name;
    }
    DeleteOperatorKey(PORTS + "\\NOT_A_MARK");
}

TEST_F(ScratchKeysTest, KeysGoNewestFirstAndOnlyWhereNothingElseHangsBelow) {
    const std::string top = PORTS + "\\NESTED";
    bool made = false;
    ASSERT_EQ(MakeScratchKey(top + "\\INNER\\DEEPEST", &made), ERROR_SUCCESS);
    EXPECT_TRUE(made);
    EXPECT_NE(StringValue(top + "\\INNER", KV_MADE_BY_VALUE), "") << "each level it made is marked";
    ASSERT_EQ(MakeScratchKey(top + "\\INNER", &made), ERROR_SUCCESS);
    EXPECT_FALSE(made) << "an existing key is not made again";
    MakeOperatorKey(top + "\\OPERATORS");
    RemoveScratchKey(top);
    EXPECT_FALSE(KeyExists(top + "\\INNER")) << "below first, then the level above";
    EXPECT_TRUE(KeyExists(top + "\\OPERATORS"));
    EXPECT_TRUE(KeyExists(top)) << "another's key still hangs below it";
    DeleteOperatorKey(top + "\\OPERATORS");
    EXPECT_EQ(ReapScratchKeys(), 0) << "its mark is this live run's";
    DeleteOperatorKey(top);
}

TEST_F(ScratchKeysTest, NestedHoldsKeepTheLockUntilTheOutermostEnds) {
    const std::string mine = PORTS + "\\NESTED_HOLDS";
    LockRun run;
    {
        ScratchKeysHeld outer;
        ASSERT_TRUE(outer.held);
        {
            ScratchKeysHeld inner;
            ASSERT_TRUE(inner.held);
            bool made = false;
            // A call inside takes the lock a third time.
            EXPECT_EQ(MakeScratchKey(mine, &made), ERROR_SUCCESS);
        }
        ASSERT_TRUE(StartLockRun("wait", &run));
        // The other run has had a second to take the lock, which the outer hold still keeps.
        EXPECT_EQ(LockRunExit(&run, 1000), (DWORD)STILL_ACTIVE)
            << "the other run got the lock, or gave up, while the outer hold went on";
        SetEvent(run.released);
    }
    // Its wait is bounded by 10 s from the start; it gets the lock as soon as the outer hold ends.
    EXPECT_EQ(LockRunExit(&run, 15000), (DWORD)LOCK_GOT_IN_ORDER)
        << "3: it never got the lock; 4: it got it before the outer hold ended";
    EndLockRun(&run);
    RemoveScratchKey(mine);
    EXPECT_FALSE(KeyExists(mine));
}

TEST_F(ScratchKeysTest, ARunThatCannotTakeTheLockSaysSoAndChangesNothing) {
    const std::string operatorKey = PORTS + "\\LOCKED_OUT";
    const std::string mine = PORTS + "\\LOCKED_OUT_MINE";
    const std::string ended = PORTS + "\\LOCKED_OUT_ENDED";
    MakeOperatorKey(operatorKey, "HostName", "192.0.2.40");
    MakeOperatorKey(ended, KV_MADE_BY_VALUE, "otherhost 999999 0");
    bool made = false;
    ASSERT_EQ(MakeScratchKey(mine, &made), ERROR_SUCCESS);
    ASSERT_EQ(SetScratchValue(operatorKey, "HostName", REG_SZ, "192.0.2.41", 11), ERROR_SUCCESS);

    LockRun run;
    ASSERT_TRUE(StartLockRun("hold", &run)); // it holds the lock from here on
    SetScratchLockWait(300);
    {
        ScratchKeysHeld held;
        EXPECT_FALSE(held.held);
        EXPECT_EQ(held.error, ERROR_TIMEOUT);
        std::string said = KeysLockFailure(held.error);
        EXPECT_NE(said.find("nothing was changed"), std::string::npos) << said;
    }
    EXPECT_EQ(MakeScratchKey(PORTS + "\\LOCKED_OUT_NEW", &made), ERROR_TIMEOUT);
    EXPECT_FALSE(KeyExists(PORTS + "\\LOCKED_OUT_NEW"));
    EXPECT_EQ(SetScratchValue(operatorKey, "HostName", REG_SZ, "192.0.2.42", 11), ERROR_TIMEOUT);
    DWORD holder = 0;
    std::string program;
    LONG error = 0;
    EXPECT_FALSE(ClaimKey(operatorKey, &holder, &program, &error));
    EXPECT_EQ(error, ERROR_TIMEOUT);
    std::string name;
    std::string failure;
    EXPECT_FALSE(MakeScratchPort("scratchtest", "192.0.2.43", &name, &failure));
    EXPECT_NE(failure.find("registry lock"), std::string::npos) << failure;
    EXPECT_EQ(ReapScratchKeys(), 0);
    ScratchFailure undone;
    EXPECT_FALSE(RemoveScratchKeys(&undone));
    EXPECT_EQ(undone.result, ERROR_TIMEOUT);
    EXPECT_EQ(undone.path, "");
    // Nothing changed: not the values, not the claims, not the keys, not an ended run's.
    EXPECT_EQ(StringValue(operatorKey, "HostName"), "192.0.2.41");
    EXPECT_EQ(StringValue(operatorKey, KV_USED_BY_VALUE), "");
    EXPECT_TRUE(KeyExists(mine));
    EXPECT_TRUE(KeyExists(ended));
    EXPECT_TRUE(KeyExists(PORTS));

    SetScratchLockWait(KV_KEYS_LOCK_WAIT_MS);
    EndLockRun(&run);
    // The log was kept: once the lock is free, the same changes are undone.
    RemoveScratchKey(operatorKey);
    RemoveScratchKey(mine);
    EXPECT_EQ(StringValue(operatorKey, "HostName"), "192.0.2.40");
    EXPECT_FALSE(KeyExists(mine));
    EXPECT_EQ(ReapScratchKeys(), 1);
    EXPECT_FALSE(KeyExists(ended));
    DeleteOperatorKey(operatorKey);
}

TEST_F(ScratchKeysTest, ValuesClaimsAndKeysAreUndoneNewestFirstFromOneLog) {
    const std::string operatorKey = PORTS + "\\UNDO_LOG";
    const std::string below = operatorKey + "\\MADE";
    MakeOperatorKey(operatorKey, "HostName", "192.0.2.50");
    DWORD holder = 0;
    std::string program;
    LONG error = 0;
    ASSERT_TRUE(ClaimKey(operatorKey, &holder, &program, &error));
    // Written twice: put back oldest first, the first new value would stay.
    ASSERT_EQ(SetScratchValue(operatorKey, "HostName", REG_SZ, "192.0.2.51", 11), ERROR_SUCCESS);
    ASSERT_EQ(SetScratchValue(operatorKey, "HostName", REG_SZ, "192.0.2.52", 11), ERROR_SUCCESS);
    DWORD timeout = 750;
    ASSERT_EQ(SetScratchValue(operatorKey, "Timeout", REG_DWORD, &timeout, 4), ERROR_SUCCESS);
    const wchar_t wide[] = L"192.0.2.53";
    ASSERT_EQ(SetScratchValueW(operatorKey, L"HostNameW", REG_SZ, wide, sizeof(wide)),
              ERROR_SUCCESS);
    bool made = false;
    ASSERT_EQ(MakeScratchKey(below, &made), ERROR_SUCCESS);
    ASSERT_EQ(SetScratchValue(below, "HostName", REG_SZ, "192.0.2.54", 11), ERROR_SUCCESS);
    EXPECT_EQ(StringValue(operatorKey, "HostName"), "192.0.2.52");
    EXPECT_EQ(StringValue(operatorKey, "HostNameW"), "192.0.2.53");

    RemoveScratchKey(operatorKey);
    EXPECT_EQ(StringValue(operatorKey, "HostName"), "192.0.2.50");
    HKEY key = NULL;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, operatorKey.c_str(), 0, KEY_READ, &key),
              ERROR_SUCCESS);
    for (const char* gone : {"Timeout", "HostNameW", KV_USED_BY_VALUE}) {
        EXPECT_EQ(RegQueryValueExA(key, gone, NULL, NULL, NULL, NULL), ERROR_FILE_NOT_FOUND)
            << gone << " was not there before";
    }
    RegCloseKey(key);
    EXPECT_FALSE(KeyExists(below));
    EXPECT_TRUE(KeyExists(operatorKey)) << "the operator's own key";
    DeleteOperatorKey(operatorKey);
}

// kvprint, locked out as the session's calls are: it says so, ends with 3 (the port could not be
// set up) after its own 10 s bound, and makes no key.
TEST_F(ScratchKeysTest, KvprintLockedOutSaysSoAndMakesNoKey) {
    std::string dir = ScratchDir("scratch-keys-kvprint");
    std::string job = WinePath(dir + "/job.bin");
    std::string said = WinePath(dir + "/said.txt");
    FILE* file = std::fopen(job.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("%!PS\n", file);
    std::fclose(file);
    std::string kvprint = OwnProgramPath();
    kvprint = kvprint.substr(0, kvprint.find_last_of('\\') + 1) + "kvprint.exe";
    const std::string port = PORTS + "\\KVLOCKED";

    LockRun run;
    ASSERT_TRUE(StartLockRun("hold", &run));
    SECURITY_ATTRIBUTES inherited = {sizeof(inherited), NULL, TRUE};
    HANDLE output = CreateFileA(said.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(output, INVALID_HANDLE_VALUE);
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
    std::string command = "\"" + kvprint + "\" -H 127.0.94.5 -p KVLOCKED \"" + job + "\"";
    std::vector<char> line(command.begin(), command.end());
    line.push_back(0);
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(
        CreateProcessA(NULL, line.data(), NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process))
        << command;
    CloseHandle(output);
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 40000), WAIT_OBJECT_0);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process.hProcess, &code);
    TerminateProcess(process.hProcess, 9);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    EXPECT_FALSE(KeyExists(port)) << "made while another run held the lock";
    EndLockRun(&run);

    EXPECT_EQ(code, 3u);
    std::vector<BYTE> text = ReadUnixFile(dir + "/said.txt");
    std::string words(text.begin(), text.end());
    EXPECT_NE(words.find("cannot set up port KVLOCKED: another run of a host has held the hosts' "
                         "registry lock"),
              std::string::npos)
        << words;
    EXPECT_NE(words.find("nothing was changed"), std::string::npos) << words;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--other-run") == 0) {
        return OtherRunMain(argv[2], argv[3], argv[4]);
    }
    if (argc == 4 && std::strcmp(argv[1], "--lock-run") == 0) {
        return LockRunMain(argv[2], (DWORD)std::strtoul(argv[3], NULL, 10));
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
