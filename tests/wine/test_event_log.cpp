// The event log as kvport.dll writes it. Under Wine the event log stores nothing, so the DLL's
// imports of RegisterEventSourceA, ReportEventA and DeregisterEventSource are pointed at this
// program, which keeps each entry: ports with EventLog 1 against a refused printer, a stalling
// one, a resetting one, one that closes at once, and a zero-padded HostName, each beside a port
// with EventLog 0 that reports nothing. Then the DLL's message table, loaded as a data file:
// every kind's message formats with sample insertion strings and shows each of its fields.
#include "port/decision.h"
#include "port/port_context.h"
#include "tools/host/import_slot.h"
#include "tools/host/port_module.h"
#include "wine_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <mutex>

namespace {

// ---- What the DLL reports, taken at its import slots.

struct Entry {
    WORD type;
    DWORD id;
    std::vector<std::string> strings;
};

std::mutex g_lock;
std::vector<Entry> g_entries;
int g_sources = 0; // registered and not yet deregistered
int g_registered = 0;
const HANDLE FAKE_SOURCE = (HANDLE)(UINT_PTR)0x5EED;

HANDLE WINAPI TakeRegister(LPCSTR server, LPCSTR source) {
    std::lock_guard<std::mutex> hold(g_lock);
    EXPECT_EQ(server, (LPCSTR)NULL) << "the local machine's log";
    EXPECT_STREQ(source, KV_EVENT_SOURCE);
    g_sources++;
    g_registered++;
    return FAKE_SOURCE;
}

BOOL WINAPI TakeReport(HANDLE source, WORD type, WORD category, DWORD id, PSID user, WORD count,
                       DWORD dataSize, LPCSTR* strings, LPVOID data) {
    std::lock_guard<std::mutex> hold(g_lock);
    EXPECT_EQ(source, FAKE_SOURCE);
    EXPECT_EQ(category, 0);
    EXPECT_EQ(user, (PSID)NULL);
    EXPECT_EQ(dataSize, 0u);
    EXPECT_EQ(data, (LPVOID)NULL);
    Entry e = {type, id, {}};
    for (WORD i = 0; i < count; i++) {
        e.strings.push_back(strings[i]);
    }
    g_entries.push_back(e);
    // The system's call may leave a code of its own behind.
    SetLastError(ERROR_IO_PENDING);
    return TRUE;
}

BOOL WINAPI TakeDeregister(HANDLE source) {
    std::lock_guard<std::mutex> hold(g_lock);
    EXPECT_EQ(source, FAKE_SOURCE);
    g_sources--;
    return TRUE;
}

bool PointImport(HMODULE module, const char* function, void* to) {
    return PointImport(module, "ADVAPI32.dll", function, to, nullptr) != FALSE;
}

HMODULE g_module = NULL;
const PortFunctions* g_table = NULL;

class EventLogTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        BeginPortSuite();
        g_table = LoadPortTable(&g_module);
        ASSERT_NE(g_table, (const PortFunctions*)NULL);
        ASSERT_TRUE(PointImport(g_module, "RegisterEventSourceA", (void*)TakeRegister));
        ASSERT_TRUE(PointImport(g_module, "ReportEventA", (void*)TakeReport));
        ASSERT_TRUE(PointImport(g_module, "DeregisterEventSource", (void*)TakeDeregister));
    }
    static void TearDownTestSuite() {
        FreeLibrary(g_module);
        EndPortSuite();
    }
};

// A printer of this process that closes each connection at once, reading nothing.
struct ClosingPrinter {
    SOCKET listener = INVALID_SOCKET;
    HANDLE closed = NULL;
    HANDLE thread = NULL;
};

DWORD WINAPI ClosingPrinterThread(LPVOID parameter) {
    ClosingPrinter* p = (ClosingPrinter*)parameter;
    SOCKET c = accept(p->listener, NULL, NULL);
    if (c != INVALID_SOCKET) {
        closesocket(c);
    }
    SetEvent(p->closed);
    return 0;
}

bool StartClosingPrinter(ClosingPrinter* p, const char* address) {
    p->listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_port = htons(9100);
    at.sin_addr.s_addr = inet_addr(address);
    if (p->listener == INVALID_SOCKET ||
        bind(p->listener, (const sockaddr*)&at, sizeof(at)) == SOCKET_ERROR ||
        listen(p->listener, 1) == SOCKET_ERROR) {
        return false;
    }
    p->closed = CreateEventA(NULL, TRUE, FALSE, NULL);
    p->thread = CreateThread(NULL, 0, ClosingPrinterThread, p, 0, NULL);
    return p->closed != NULL && p->thread != NULL;
}

void StopClosingPrinter(ClosingPrinter* p) {
    closesocket(p->listener); // ends an accept still waiting
    if (p->thread != NULL) {
        EXPECT_EQ(WaitForSingleObject(p->thread, 30000), WAIT_OBJECT_0);
        CloseHandle(p->thread);
    }
    if (p->closed != NULL) {
        CloseHandle(p->closed);
    }
}

bool WaitFor(const std::function<bool()>& condition, DWORD ms) {
    DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start >= ms) {
            return false;
        }
        Sleep(10);
    }
    return true;
}

// An entry as Event Viewer shows it: its ID, its level and its message from the DLL's table,
// formatted with its strings; empty when the table has no message for it.
std::string AsEventViewerShowsIt(const Entry& e) {
    HMODULE data = LoadLibraryExA(DefaultModulePath().c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    std::vector<const char*> strings;
    for (const std::string& text : e.strings) {
        strings.push_back(text.c_str());
    }
    char text[4096];
    DWORD length = data == NULL
                       ? 0
                       : FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                        data, e.id, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                        text, sizeof(text), (va_list*)strings.data());
    if (data != NULL) {
        FreeLibrary(data);
    }
    if (length == 0) {
        return "";
    }
    const char* level = e.type == EVENTLOG_ERROR_TYPE     ? "Error"
                        : e.type == EVENTLOG_WARNING_TYPE ? "Warning"
                                                          : "Information";
    return "Event ID " + std::to_string(e.id) + ", " + level + ", source kvport:\n" +
           std::string(text, length);
}

// The entries of one port, as "TYPE ID|%1|...|%9".
std::vector<std::string> EntriesOf(const std::string& port) {
    std::lock_guard<std::mutex> hold(g_lock);
    std::vector<std::string> found;
    for (const Entry& e : g_entries) {
        if (!e.strings.empty() && e.strings[0] == port) {
            std::string text = std::to_string(e.type) + " " + std::to_string(e.id);
            for (const std::string& s : e.strings) {
                text += "|" + s;
            }
            found.push_back(text);
        }
    }
    return found;
}

// One document: writes the job as a spooler does, block by block, the rest again after a
// timeout, at most maxNotReady times; stops at a write fault.
void Print(const std::string& port, const std::vector<BYTE>& job, DWORD timeout, int maxNotReady) {
    HANDLE handle = NULL;
    std::string name = port;
    ASSERT_TRUE(g_table->pfnOpenPort(&name[0], &handle));
    ASSERT_TRUE(g_table->pfnStartDocPort(handle));
    if (timeout != 0) {
        COMMTIMEOUTS cto = {0, 0, 0, 0, timeout};
        g_table->pfnSetPortTimeOuts(handle, &cto, 0);
    }
    size_t accepted = 0;
    int notReady = 0;
    while (accepted < job.size()) {
        DWORD size = (DWORD)std::min<size_t>(65536, job.size() - accepted);
        Written w = WritePortOnce(g_table, handle, job.data() + accepted, size);
        accepted += w.count;
        if (!w.result && (w.error == ERROR_WRITE_FAULT || ++notReady >= maxNotReady)) {
            break;
        }
    }
    EXPECT_TRUE(g_table->pfnEndDocPort(handle));
    EXPECT_TRUE(g_table->pfnClosePort(handle));
}

struct PortCase {
    const char* what;
    const char* address; // HostName
    std::function<void(const std::string& port)> print;
    // The entries of the port with EventLog 1; "*" matches any one string.
    std::vector<std::string> entries;
};

bool Matches(const std::string& seen, const std::string& pattern) {
    size_t s = 0, p = 0;
    while (p < pattern.size()) {
        if (pattern[p] == '*') {
            size_t bar = seen.find('|', s);
            s = bar == std::string::npos ? seen.size() : bar;
            p++;
            continue;
        }
        if (s >= seen.size() || seen[s] != pattern[p]) {
            return false;
        }
        s++;
        p++;
    }
    return s == seen.size();
}

TEST_F(EventLogTest, FailuresReachTheEventLogOnlyWithEventLogOn) {
    Printer stalling, resetting;
    ASSERT_TRUE(StartPrinter(&stalling, "127.0.91.2",
                             "-n 2 --life 120000 --stall 20000 --rcvbuf 4096", false));
    ASSERT_TRUE(
        StartPrinter(&resetting, "127.0.91.3", "-n 2 --life 60000 --reset-after 300000", false));
    const PortCase cases[] = {
        {"a refused printer",
         "127.0.91.1",
         [](const std::string& port) { Print(port, TestPattern(1000, 1), 0, 3); },
         {"2 206|*|127.0.91.1|127.0.91.1|10061|-|-|-|-|0"}},
        {"a stalling printer",
         "127.0.91.2",
         [](const std::string& port) { Print(port, TestPattern(4 * 1024 * 1024, 2), 1000, 20); },
         {"2 303|*|-|-|-|*|*|*|1000|0"}},
        {"a resetting printer",
         "127.0.91.3",
         [](const std::string& port) { Print(port, TestPattern(16 * 1024 * 1024, 3), 0, 3); },
         {"1 304|*|-|-|10054|*|*|-|-|0"}},
        {"a printer that closes at once",
         "127.0.91.4",
         [](const std::string& port) {
             ClosingPrinter printer;
             ASSERT_TRUE(StartClosingPrinter(&printer, "127.0.91.4"));
             HANDLE handle = NULL;
             std::string name = port;
             ASSERT_TRUE(g_table->pfnOpenPort(&name[0], &handle));
             ASSERT_TRUE(g_table->pfnStartDocPort(handle));
             EXPECT_TRUE(WritePortOnce(g_table, handle, NULL, 0).result) << "connected";
             SOCKET s = ((PortContext*)handle)->Socket;
             EXPECT_EQ(WaitForSingleObject(printer.closed, 30000), WAIT_OBJECT_0);
             std::vector<BYTE> job = TestPattern(10000, 4);
             Written w = WritePortOnce(g_table, handle, job.data(), (DWORD)job.size());
             EXPECT_TRUE(w.result) << "taken by the system before the printer's reset";
             // The printer's reset answers the data: a send of no bytes fails once it is there.
             EXPECT_TRUE(WaitFor([s] { return send(s, "", 0, 0) == SOCKET_ERROR; }, 30000));
             EXPECT_TRUE(g_table->pfnEndDocPort(handle));
             EXPECT_TRUE(g_table->pfnClosePort(handle));
             StopClosingPrinter(&printer);
         },
         {"1 402|*|-|-|10054|-|10000|-|-|0"}},
        {"a zero-padded HostName",
         "127.0.91.010",
         [](const std::string& port) { Print(port, TestPattern(1000, 5), 0, 2); },
         {"1 203|*|127.0.91.010|127.0.91.8|-|-|-|-|-|0"}},
    };
    int number = 1;
    for (const PortCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string on = "KVEVENT_ON_" + std::to_string(number);
        std::string off = "KVEVENT_OFF_" + std::to_string(number++);
        for (const std::string& port : {on, off}) {
            ASSERT_TRUE(SetPortString(port, "HostName", c.address));
            ASSERT_TRUE(SetPortDword(port, KV_EVENT_LOG_VALUE, port == on ? 1 : 0));
            c.print(port);
            DeletePortKey(port);
        }
        std::vector<std::string> seen = EntriesOf(on);
        for (const std::string& entry : seen) {
            std::printf("%s: %s\n", c.what, entry.c_str());
        }
        {
            std::lock_guard<std::mutex> hold(g_lock);
            for (const Entry& e : g_entries) {
                if (e.strings.empty() || e.strings[0] != on) {
                    continue;
                }
                std::string shown = AsEventViewerShowsIt(e);
                EXPECT_NE(shown.find(" " + on + " "), std::string::npos)
                    << "names the port: " << shown;
                std::printf("%s\n\n", shown.c_str());
            }
        }
        ASSERT_EQ(seen.size(), c.entries.size()) << (seen.empty() ? "" : seen[0]);
        for (size_t i = 0; i < seen.size(); i++) {
            EXPECT_TRUE(Matches(seen[i], c.entries[i])) << seen[i] << " against " << c.entries[i];
            EXPECT_EQ(seen[i].find("|" + on + "|"), seen[i].find('|')) << "%1 is the port";
        }
        EXPECT_TRUE(EntriesOf(off).empty()) << "EventLog 0 reports nothing";
    }
    std::lock_guard<std::mutex> hold(g_lock);
    EXPECT_EQ(g_sources, 0) << "every registered source deregistered";
    EXPECT_EQ(g_registered, (int)g_entries.size()) << "one registration an entry";
}

// ---- The message table.

// Every kind's message, formatted from the DLL's own table as Event Viewer formats an entry: it
// exists, names the port, shows each field its kind has, and, for a kind that is logged, the
// entries held back. A field shown where the kind has none would be a "-" to the administrator.
TEST_F(EventLogTest, EveryMessageFormatsWithItsInsertionStrings) {
    HMODULE data = LoadLibraryExA(DefaultModulePath().c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(data, (HMODULE)NULL) << GetLastError();
    const char* samples[9] = {"PORT_SAMPLE", "HOST_SAMPLE", "203.0.113.77", "10061", "4321",
                              "98765",       "1234",        "56789",        "17"};
    const DWORD bits[7] = {FIELD_HOSTNAME, FIELD_ADDRESS, FIELD_WSA,    FIELD_TAKEN,
                           FIELD_DOCUMENT, FIELD_ELAPSED, FIELD_TIMEOUT};
    for (int kind : KV_EVENT_KINDS) {
        SCOPED_TRACE(kind);
        char text[4096];
        DWORD length = FormatMessageA(
            FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, data, (DWORD)kind,
            MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, sizeof(text), (va_list*)samples);
        ASSERT_GT(length, 0u) << "no message for the kind (error " << GetLastError() << ")";
        std::string message(text, length);
        DWORD fields = 0;
        WORD level = 0;
        int slot = 0;
        ASSERT_TRUE(DecisionKind(kind, &fields, &level, &slot));
        EXPECT_NE(message.find(samples[0]), std::string::npos) << "the port: " << message;
        for (int i = 0; i < 7; i++) {
            bool has = (fields & bits[i]) != 0;
            EXPECT_EQ(message.find(samples[1 + i]) != std::string::npos, has)
                << "field %" << (2 + i) << ": " << message;
        }
        EXPECT_EQ(message.find(samples[8]) != std::string::npos, level != DECISION_TRACE_ONLY)
            << "%9: " << message;
        EXPECT_EQ(message.find('%'), std::string::npos) << "an insertion left unfilled";
        if (level != DECISION_TRACE_ONLY) {
            std::printf("%d: %s\n", kind, message.c_str());
        }
    }
    FreeLibrary(data);
}

} // namespace
