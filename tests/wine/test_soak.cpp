// Long use of the real DLL: many documents on one port and many OpenPort/ClosePort cycles, with
// this process's handles, heap blocks, private bytes and file descriptors, and the wineserver's
// file descriptors, counted before and after. The default is small enough for every test run;
// KV_SOAK_DOCUMENTS and KV_SOAK_CYCLES ask for a long one, for example
//   KV_SOAK_DOCUMENTS=20000 KV_SOAK_CYCLES=20000 ctest --test-dir build/win32 -R wine_soak -V
// (inside the loopback-only namespace, as every Wine test).
#include "wine_support.h"

#include <gtest/gtest.h>

#include <psapi.h>

#include <cstdio>
#include <cstdlib>

namespace {

int Setting(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != NULL && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

std::string ReadText(const std::string& unixPath) {
    std::vector<BYTE> bytes = ReadUnixFile(unixPath);
    return std::string(bytes.begin(), bytes.end());
}

// Entries of a directory such as /proc/PID/fd, or -1 when it cannot be listed.
int CountEntries(const std::string& unixPath) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((WinePath(unixPath) + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return -1;
    }
    int count = 0;
    do {
        std::string name = found.cFileName;
        count += name != "." && name != ".." ? 1 : 0;
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return count;
}

// Wine opens files in the wineserver, so /proc/self names the wineserver, not this process.
bool SelfIsTheWineserver() {
    return ReadText("/proc/self/comm").compare(0, 10, "wineserver") == 0;
}

// This process's Unix process id: the one process whose command line begins with this program's
// name and whose environment names this prefix.
std::string OwnUnixPid() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(NULL, path, sizeof(path));
    std::string program(path, length);
    program = program.substr(program.find_last_of("\\/") + 1);
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == NULL) {
        return "";
    }
    std::string marker = std::string("WINEPREFIX=") + prefix;
    marker.push_back(0);
    std::string pid;
    int matches = 0;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA("Z:\\proc\\*", &found);
    if (search == INVALID_HANDLE_VALUE) {
        return "";
    }
    do {
        std::string name = found.cFileName;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string command = ReadText("/proc/" + name + "/cmdline");
        size_t base = command.find_last_of("\\/", command.find('\0'));
        base = base == std::string::npos ? 0 : base + 1;
        if (command.compare(base, program.size(), program) != 0) {
            continue;
        }
        if (ReadText("/proc/" + name + "/environ").find(marker) != std::string::npos) {
            pid = name;
            matches++;
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return matches == 1 ? pid : "";
}

struct Counts {
    int handles;
    int heapBlocks;
    long long privateKiB;
    long long rssKiB;
    int fds;
    int serverFds;
};

Counts Measure(const std::string& pid) {
    Counts c;
    c.handles = CountOpenHandles();
    c.heapBlocks = CountBusyHeapBlocks();
    PROCESS_MEMORY_COUNTERS_EX memory;
    memory.cb = sizeof(memory);
    c.privateKiB = K32GetProcessMemoryInfo(GetCurrentProcess(), (PROCESS_MEMORY_COUNTERS*)&memory,
                                           sizeof(memory))
                       ? (long long)memory.PrivateUsage / 1024
                       : -1;
    std::string status = ReadText("/proc/" + pid + "/status");
    size_t rss = status.find("VmRSS:");
    c.rssKiB = rss == std::string::npos ? -1 : std::atoll(status.c_str() + rss + 6);
    c.fds = CountEntries("/proc/" + pid + "/fd");
    c.serverFds = CountEntries("/proc/self/fd");
    return c;
}

void Print(const char* when, const Counts& c) {
    std::printf("%s: handles %d, heap blocks %d, private %lld KiB, resident %lld KiB, "
                "descriptors %d, wineserver descriptors %d\n",
                when, c.handles, c.heapBlocks, c.privateKiB, c.rssKiB, c.fds, c.serverFds);
}

TEST(SoakTest, DocumentsAndPortCyclesLeaveNothingBehind) {
    const int documents = Setting("KV_SOAK_DOCUMENTS", 500);
    const int cycles = Setting("KV_SOAK_CYCLES", 500);
    bool monitorWasThere = MonitorKeyExists();
    HMODULE module = NULL;
    const PortFunctions* t = LoadPortTable(&module);
    ASSERT_NE(t, nullptr);

    // The probes must see what they count, or equal counts would prove nothing.
    ASSERT_TRUE(SelfIsTheWineserver());
    std::string pid = OwnUnixPid();
    ASSERT_FALSE(pid.empty()) << "this process's Unix id was not found";
    Counts probe = Measure(pid);
    std::vector<HANDLE> files;
    std::string dir = ScratchDir("soak");
    for (int i = 0; i < 20; i++) {
        files.push_back(CreateFileA(WinePath(dir + "/probe-" + std::to_string(i)).c_str(),
                                    GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL));
        ASSERT_NE(files.back(), INVALID_HANDLE_VALUE);
        DWORD wrote;
        ASSERT_TRUE(WriteFile(files.back(), "x", 1, &wrote, NULL)); // brings its descriptor here
    }
    HLOCAL block = LocalAlloc(LMEM_ZEROINIT, 40);
    Counts seen = Measure(pid);
    EXPECT_EQ(seen.handles, probe.handles + 20);
    EXPECT_EQ(seen.heapBlocks, probe.heapBlocks + 1);
    EXPECT_GE(seen.fds, probe.fds + 20);
    EXPECT_GE(seen.serverFds, probe.serverFds + 10); // its services' descriptors come and go
    LocalFree(block);
    for (HANDLE file : files) {
        CloseHandle(file);
    }

    const std::string address = "127.0.7.1";
    Printer printer;
    ASSERT_TRUE(StartPrinter(&printer, address,
                             "-n " + std::to_string(documents + 1) + " --no-digest --life " +
                                 std::to_string(60000 + 30 * documents),
                             false));
    std::string name = "KVSOAK_DOCS";
    ASSERT_TRUE(SetPortString(name, "HostName", address));
    std::string cycled = "KVSOAK_CYCLES";
    ASSERT_TRUE(SetPortString(cycled, "HostName", "127.0.7.2"));
    ASSERT_TRUE(SetPortDword(cycled, "Timeout", 750));
    std::vector<BYTE> job = TestPattern(8192, 7);

    // One document and one cycle first, so that what stays for the life of the process (the
    // socket library's, the registry's) is there before the counting starts.
    HANDLE port = NULL;
    ASSERT_TRUE(t->pfnOpenPort(&name[0], &port));
    DWORD count = 0;
    ASSERT_TRUE(t->pfnStartDocPort(port));
    ASSERT_TRUE(t->pfnWritePort(port, job.data(), 4096, &count));
    ASSERT_TRUE(t->pfnEndDocPort(port));
    HANDLE other = NULL;
    ASSERT_TRUE(t->pfnOpenPort(&cycled[0], &other));
    ASSERT_TRUE(t->pfnClosePort(other));
    Counts before = Measure(pid);
    Print("before", before);

    DWORD start = GetTickCount();
    for (int i = 0; i < documents; i++) {
        DWORD size = 1 + (DWORD)(i * 37 % 8192);
        ASSERT_TRUE(t->pfnStartDocPort(port)) << "document " << i;
        BOOL written = t->pfnWritePort(port, job.data(), size, &count);
        ASSERT_TRUE(written) << "document " << i << ", error " << GetLastError();
        ASSERT_EQ(count, size);
        ASSERT_TRUE(t->pfnEndDocPort(port)) << "document " << i;
    }
    for (int i = 0; i < cycles; i++) {
        ASSERT_TRUE(t->pfnOpenPort(&cycled[0], &other)) << "cycle " << i;
        ASSERT_TRUE(t->pfnStartDocPort(other));
        ASSERT_TRUE(t->pfnEndDocPort(other));
        ASSERT_TRUE(t->pfnClosePort(other)) << "cycle " << i;
    }
    DWORD took = GetTickCount() - start;
    Counts after = Measure(pid);
    Print("after", after);
    std::printf("%d documents and %d cycles in %lu ms\n", documents, cycles, took);

    EXPECT_EQ(after.handles, before.handles);
    EXPECT_EQ(after.heapBlocks, before.heapBlocks);
    EXPECT_EQ(after.fds, before.fds);
    // The wineserver also serves the prefix's own services, whose descriptors come and go; a
    // leak would add one for every document or cycle.
    EXPECT_LE(after.serverFds, before.serverFds + 10);
    // Memory is measured in pages and moves a little with the system's own work; a leak of even
    // a few bytes per call would show in the heap's blocks above.
    EXPECT_LT(after.privateKiB - before.privateKiB, 1024);
    EXPECT_LT(after.rssKiB - before.rssKiB, 2048);

    EXPECT_TRUE(t->pfnClosePort(port));
    DeletePortKey(name);
    DeletePortKey(cycled);
    if (!monitorWasThere) {
        RemoveMonitor(KV_MONITOR_NAME);
    }
    std::vector<PrinterRecord> records;
    ASSERT_TRUE(WaitForPrinter(printer, 30000, &records));
    ASSERT_EQ(records.size(), (size_t)documents + 1) << "one connection per document";
    for (int i = 0; i < documents; i++) {
        const PrinterRecord& record = records[(size_t)i + 1];
        ASSERT_EQ(record.Text("end"), "fin") << "document " << i;
        ASSERT_EQ(record.Number("bytes"), 1 + i * 37 % 8192) << "document " << i;
    }
    FreeLibrary(module);
}

} // namespace
