// The trace over real sockets, seen as kvprint shows it: ports with Trace 1 against a printer
// that refuses, one that stalls and one that resets, with a listener on the debug output buffer
// (trace_listener.h); the same ports with Trace 0 write no line and get the same results. Then
// printers of this process that close or reset at once, end their side at once but read, or reset
// after the end of the data: what the end of the document knows of each.
#include "module/module.h"
#include "port/port_context.h"
#include "trace_listener.h"
#include "wine_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>

namespace {

// One document on its own thread, written as a spooler writes: block by block, the rest again
// after a timeout, one more write after a transport error (which must fail alike).
struct Document {
    std::string port;
    std::string address;
    DWORD trace = 0;
    DWORD timeout = 0; // 0: the document's own
    std::vector<BYTE> job;
    int maxNotReady = 3;
    std::vector<Written> writes;
    size_t accepted = 0;
    int notReady = 0;
    int writeFaults = 0;
    BOOL opened = FALSE, ended = FALSE, closed = FALSE;
};

Written Write(HANDLE port, const BYTE* data, DWORD size) {
    return WritePortOnce(&PortFunctionTable, port, data, size);
}

DWORD WINAPI DocumentThread(LPVOID parameter) {
    Document* d = (Document*)parameter;
    const PortFunctions* t = &PortFunctionTable;
    HANDLE handle = NULL;
    d->opened = t->pfnOpenPort(&d->port[0], &handle);
    if (!d->opened) {
        return 0;
    }
    t->pfnStartDocPort(handle);
    if (d->timeout != 0) {
        COMMTIMEOUTS cto = {0, 0, 0, 0, d->timeout};
        t->pfnSetPortTimeOuts(handle, &cto, 0);
    }
    while (d->accepted < d->job.size()) {
        DWORD size = (DWORD)std::min<size_t>(65536, d->job.size() - d->accepted);
        Written w = Write(handle, d->job.data() + d->accepted, size);
        d->writes.push_back(w);
        d->accepted += w.count;
        if (!w.result && w.error == ERROR_WRITE_FAULT) {
            d->writeFaults++;
            d->writes.push_back(Write(handle, d->job.data(), 1000));
            break;
        }
        if (!w.result && ++d->notReady >= d->maxNotReady) {
            break;
        }
    }
    d->ended = t->pfnEndDocPort(handle);
    d->closed = t->pfnClosePort(handle);
    return 0;
}

// The listener's callback: the lines gathered in a stream, one a line.
void AppendLine(const std::string& line, void* stream) {
    *(std::ostringstream*)stream << line << '\n';
}

std::vector<std::string> LinesOf(const std::string& all, const std::string& port) {
    std::vector<std::string> lines;
    std::istringstream in(all);
    std::string line;
    std::string prefix = "kvport " + port + ": ";
    while (std::getline(in, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            lines.push_back(line.substr(prefix.size()));
        }
    }
    return lines;
}

// The index of the first line at or after from that starts with start, or lines.size().
size_t Find(const std::vector<std::string>& lines, size_t from, const std::string& start) {
    while (from < lines.size() && lines[from].compare(0, start.size(), start) != 0) {
        from++;
    }
    return from;
}

// Each start is found at the beginning of a line, in this order.
void ExpectLines(const std::vector<std::string>& lines, const std::vector<std::string>& starts) {
    size_t at = 0;
    for (const std::string& start : starts) {
        at = Find(lines, at, start);
        ASSERT_LT(at, lines.size()) << "no line (in order) begins: " << start;
        at++;
    }
}

class TraceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { BeginPortSuite(); }
    static void TearDownTestSuite() { EndPortSuite(); }
};

TEST_F(TraceTest, ListenerShowsTheLinesOfRefusedStalledAndResettingPrinters) {
    // Each kind of printer twice, Trace 1 and Trace 0, all at once.
    constexpr size_t REFUSED = 0, STALLED = 1, RESET = 2;
    const char* kindNames[] = {"refused", "stalled", "reset"};
    std::vector<std::unique_ptr<Document>> documents;
    std::vector<Printer> printers(6);
    for (size_t i = 0; i < 6; i++) {
        size_t kind = i / 2;
        auto d = std::make_unique<Document>();
        d->trace = i % 2 == 0 ? 1 : 0;
        d->address = "127.0.57." + std::to_string(i + 1);
        d->port = std::string("KVTRACE_") + kindNames[kind] + "_" + std::to_string(d->trace);
        ASSERT_TRUE(SetPortString(d->port, "HostName", d->address));
        ASSERT_TRUE(SetPortDword(d->port, "Trace", d->trace));
        switch (kind) {
        case REFUSED: // nothing listens there
            d->job = TestPattern(1000, 1);
            break;
        case STALLED:
            // Reads nothing for 20 s, longer than the 1 s timeout and the send loop's 15 s wait,
            // with time to spare for filling the buffers on a busy machine.
            d->job = TestPattern(4 * 1024 * 1024, 2);
            d->timeout = 1000;
            d->maxNotReady = 20;
            ASSERT_TRUE(StartPrinter(&printers[i], d->address,
                                     "-n 1 --life 90000 --stall 20000 --rcvbuf 4096", false));
            break;
        case RESET:
            d->job = TestPattern(16 * 1024 * 1024, 3);
            ASSERT_TRUE(
                StartPrinter(&printers[i], d->address, "-n 1 --life 60000 --reset-after 300000"));
            break;
        }
        documents.push_back(std::move(d));
    }

    std::ostringstream shown;
    TraceListener listener;
    std::string error;
    ASSERT_TRUE(StartTraceListener(&listener, AppendLine, &shown, &error)) << error;
    std::vector<HANDLE> threads;
    for (auto& d : documents) {
        threads.push_back(CreateThread(NULL, 0, DocumentThread, d.get(), 0, NULL));
        ASSERT_NE(threads.back(), (HANDLE)NULL);
    }
    for (HANDLE thread : threads) {
        EXPECT_EQ(WaitForSingleObject(thread, 120000), WAIT_OBJECT_0);
        CloseHandle(thread);
    }
    StopTraceListener(&listener);
    for (auto& d : documents) {
        DeletePortKey(d->port);
    }
    std::printf("%s", shown.str().c_str());

    for (size_t i = 0; i < 6; i++) {
        const Document& d = *documents[i];
        SCOPED_TRACE(d.port);
        EXPECT_TRUE(d.opened && d.ended && d.closed);
        std::vector<std::string> lines = LinesOf(shown.str(), d.port);
        if (d.trace == 0) {
            EXPECT_TRUE(lines.empty()) << "Trace 0 writes nothing";
        }
        // What the host saw, in the form that does not hang on timing; the same with either.
        const Document& other = *documents[i ^ 1];
        EXPECT_EQ(d.writeFaults, other.writeFaults);
        EXPECT_EQ(d.accepted == d.job.size(), other.accepted == other.job.size());
        EXPECT_EQ(d.notReady > 0, other.notReady > 0);
    }

    {
        const Document& d = *documents[REFUSED * 2];
        const Document& off = *documents[REFUSED * 2 + 1];
        ASSERT_EQ(d.writes.size(), 3u);
        for (size_t w = 0; w < d.writes.size(); w++) {
            EXPECT_EQ(d.writes[w].result, off.writes[w].result);
            EXPECT_EQ(d.writes[w].count, off.writes[w].count);
            EXPECT_EQ(d.writes[w].error, (DWORD)ERROR_NOT_READY);
            EXPECT_EQ(off.writes[w].error, (DWORD)ERROR_NOT_READY);
        }
        std::vector<std::string> lines = LinesOf(shown.str(), d.port);
        std::string refused = "not ready: cannot connect to 127.0.57.1:9100 (HostName "
                              "\"127.0.57.1\"): WSAECONNREFUSED (10061: refused";
        ExpectLines(lines,
                    {"port opened with trace on; HostName \"127.0.57.1\"", "document started",
                     refused, refused, refused, "document ended: 0 bytes in ", "port closed"});
        EXPECT_EQ(lines.size(), 7u);
    }
    {
        const Document& d = *documents[STALLED * 2];
        EXPECT_EQ(d.writeFaults, 0);
        EXPECT_GE(d.notReady, 1);
        EXPECT_EQ(d.accepted, d.job.size());
        std::vector<std::string> lines = LinesOf(shown.str(), d.port);
        ExpectLines(lines, {"document started", "connected to 127.0.57.3:9100",
                            "printer stalled: it took nothing for 1",
                            "not ready: the printer "
                            "took nothing for 1",
                            "printer takes data again after ", "document ended: 4194304 bytes in ",
                            "port closed"});
        size_t end = Find(lines, 0, "document ended: ");
        ASSERT_LT(end, lines.size());
        EXPECT_NE(lines[end].find("the printer closed its side"), std::string::npos) << lines[end];
        for (size_t p = STALLED * 2; p < STALLED * 2 + 2; p++) {
            std::vector<PrinterRecord> records;
            ASSERT_TRUE(WaitForPrinter(printers[p], 60000, &records));
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].Text("end"), "fin");
            EXPECT_EQ(records[0].Number("bytes"), (long long)d.job.size());
        }
    }
    {
        const Document& d = *documents[RESET * 2];
        EXPECT_EQ(d.writeFaults, 1);
        ASSERT_GE(d.writes.size(), 2u);
        EXPECT_EQ(d.writes.back().error, (DWORD)ERROR_WRITE_FAULT);
        std::vector<std::string> lines = LinesOf(shown.str(), d.port);
        ExpectLines(lines,
                    {"connected to 127.0.57.5:9100",
                     "write fault: send failed with WSAECONNRESET (10054: reset by the printer)",
                     "write fault: the document's connection was reset by an earlier fault",
                     "document ended: ", "port closed"});
        size_t end = Find(lines, 0, "document ended: ");
        ASSERT_LT(end, lines.size());
        EXPECT_NE(lines[end].find("its connection had been reset after a write fault"),
                  std::string::npos)
            << lines[end];
        for (size_t p = RESET * 2; p < RESET * 2 + 2; p++) {
            std::vector<PrinterRecord> records;
            ASSERT_TRUE(WaitForPrinter(printers[p], 30000, &records));
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].Text("end"), "reset-by-us");
            EXPECT_EQ(records[0].Number("bytes"), 300000);
        }
    }
}

// Printers of this process, each connection served as its mode says: closed at once, reading
// nothing; reset at once; its sending side ended at once, the whole job read; the whole job read
// and then the connection reset; the whole job read and the connection closed.
enum EarlyMode { CLOSES_AT_ONCE, RESETS_AT_ONCE, HALF_CLOSES_AND_READS, READS_THEN_RESETS, READS };

struct EarlyPrinter {
    std::vector<EarlyMode> modes; // one a connection, in order
    SOCKET listener = INVALID_SOCKET;
    HANDLE sideEnded = NULL; // set once the first connection's side has ended or been reset
    HANDLE thread = NULL;
    long long received = 0; // by the last connection
    size_t accepted = 0;
};

// A blocking call with a bound: whether the socket became readable within ms.
bool Readable(SOCKET s, DWORD ms) {
    fd_set set;
    set.fd_count = 1;
    set.fd_array[0] = s;
    timeval tv = {(long)(ms / 1000), (long)(ms % 1000) * 1000};
    return select(0, &set, NULL, NULL, &tv) == 1;
}

DWORD WINAPI EarlyPrinterThread(LPVOID parameter) {
    EarlyPrinter* p = (EarlyPrinter*)parameter;
    const linger reset = {1, 0};
    for (EarlyMode mode : p->modes) {
        if (!Readable(p->listener, 30000)) {
            return 0;
        }
        SOCKET c = accept(p->listener, NULL, NULL);
        if (c == INVALID_SOCKET) {
            return 0;
        }
        p->accepted++;
        p->received = 0;
        if (mode == RESETS_AT_ONCE) {
            setsockopt(c, SOL_SOCKET, SO_LINGER, (const char*)&reset, sizeof(reset));
        }
        if (mode == CLOSES_AT_ONCE || mode == RESETS_AT_ONCE) {
            closesocket(c);
            SetEvent(p->sideEnded);
            continue;
        }
        if (mode == HALF_CLOSES_AND_READS) {
            shutdown(c, SD_SEND);
            SetEvent(p->sideEnded);
        }
        char buffer[65536];
        while (Readable(c, 30000)) {
            int n = recv(c, buffer, sizeof(buffer), 0);
            if (n <= 0) {
                break;
            }
            p->received += n;
        }
        if (mode == READS_THEN_RESETS) {
            setsockopt(c, SOL_SOCKET, SO_LINGER, (const char*)&reset, sizeof(reset));
        }
        closesocket(c);
        SetEvent(p->sideEnded);
    }
    return 0;
}

bool StartEarlyPrinter(EarlyPrinter* p, const std::string& address) {
    p->listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_port = htons(9100);
    at.sin_addr.s_addr = inet_addr(address.c_str());
    if (p->listener == INVALID_SOCKET ||
        bind(p->listener, (const sockaddr*)&at, sizeof(at)) == SOCKET_ERROR ||
        listen(p->listener, 1) == SOCKET_ERROR) {
        return false;
    }
    p->sideEnded = CreateEventA(NULL, TRUE, FALSE, NULL);
    p->thread = CreateThread(NULL, 0, EarlyPrinterThread, p, 0, NULL);
    return p->sideEnded != NULL && p->thread != NULL;
}

void StopEarlyPrinter(EarlyPrinter* p) {
    if (p->thread != NULL) {
        EXPECT_EQ(WaitForSingleObject(p->thread, 60000), WAIT_OBJECT_0);
        CloseHandle(p->thread);
    }
    if (p->sideEnded != NULL) {
        CloseHandle(p->sideEnded);
    }
    closesocket(p->listener);
}

// Waits, at most ms, until condition holds.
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

struct EarlyCase {
    const char* what;
    std::vector<EarlyMode> modes;
    size_t jobSize;
    std::vector<std::string> lines; // line starts, in order
    // What the document-ended line says of the end: one of these. Under Wine a reset that comes
    // after the module's end of the data reads as the printer's close; on Windows the read
    // reports it (WSAECONNRESET).
    std::vector<std::string> endTails;
    bool fault;         // a write fault was traced
    long long received; // what the printer read on its last connection (-1: not checked)
};

// The end of the document against printers that ended their side before the end of the data, or
// reset after it: a job that a printer closed on before reading it is a write fault even when
// every write was taken; one whose printer still read it is not; a reset after the end of the
// data is named as a reset. The writes begin once the printer's side has ended and its end of
// stream has reached the module, and the end of the document once a reset of the printer's has
// arrived where it sends one, so that each case sees one order of events. A write fault before
// any byte of the document was taken leaves it unconnected: the next write connects anew.
TEST_F(TraceTest, PrintersThatCloseOrResetEarly) {
    const EarlyCase cases[] = {
        {"closes at once, 10000 bytes",
         {CLOSES_AT_ONCE},
         10000,
         {"connected to 127.0.57.21:9100",
          "write fault: the printer closed its side before the end of the data, and the "
          "connection then failed with WSAECONNRESET (10054: reset by the printer); 10000 bytes "
          "in the document, not all of them read; the connection is reset",
          "document ended: 10000 bytes in "},
         {"its connection had been reset after a write fault"},
         true,
         -1},
        {"closes at once, 300 KiB",
         {CLOSES_AT_ONCE},
         300 * 1024,
         {"connected to 127.0.57.22:9100", "write fault: send failed with WSAECONNRESET",
          "write fault: the document's connection was reset by an earlier fault",
          "document ended: "},
         {"its connection had been reset after a write fault"},
         true,
         -1},
        {"ends its side at once but reads",
         {HALF_CLOSES_AND_READS},
         10000,
         {"connected to 127.0.57.23:9100", "document ended: 10000 bytes in "},
         {"the printer had closed its side before the end of the data and sent no reset; whether "
          "it read the whole job cannot be told"},
         false,
         10000},
        {"reads all, then resets",
         {READS_THEN_RESETS},
         10000,
         {"connected to 127.0.57.24:9100", "document ended: 10000 bytes in "},
         {"reset after the end of the data: whether the printer read the whole job cannot be told",
          "the printer closed its side "},
         false,
         10000},
        {"resets at once: a write fault before any byte, then a new connection",
         {RESETS_AT_ONCE, READS},
         10000,
         {"connected to 127.0.57.25:9100",
          "write fault: send failed with WSAECONNRESET (10054: reset by the printer); 0 bytes of "
          "this write taken, 0 in the document; the connection is reset",
          "connected to 127.0.57.25:9100", "document ended: 10000 bytes in "},
         {"the printer closed its side "},
         true,
         10000},
    };
    std::ostringstream shown;
    TraceListener listener;
    std::string error;
    ASSERT_TRUE(StartTraceListener(&listener, AppendLine, &shown, &error)) << error;
    std::vector<std::string> ports;
    int number = 21;
    for (const EarlyCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string address = "127.0.57." + std::to_string(number);
        std::string port = "KVTRACE_EARLY_" + std::to_string(number++);
        ports.push_back(port);
        ASSERT_TRUE(SetPortString(port, "HostName", address));
        ASSERT_TRUE(SetPortDword(port, "Trace", 1));
        EarlyPrinter printer;
        printer.modes = c.modes;
        ASSERT_TRUE(StartEarlyPrinter(&printer, address));
        const PortFunctions* t = &PortFunctionTable;
        HANDLE handle = NULL;
        ASSERT_TRUE(t->pfnOpenPort(&port[0], &handle));
        ASSERT_TRUE(t->pfnStartDocPort(handle));
        Written connect = Write(handle, NULL, 0); // connects, sends nothing
        EXPECT_TRUE(connect.result);
        SOCKET s = ((PortContext*)handle)->Socket;
        EarlyMode first = c.modes[0];
        if (first != READS_THEN_RESETS) {
            EXPECT_EQ(WaitForSingleObject(printer.sideEnded, 30000), WAIT_OBJECT_0);
            EXPECT_TRUE(Readable(s, 30000)) << "the printer's end or reset reached the module";
        }
        if (first == RESETS_AT_ONCE) {
            EXPECT_TRUE(WaitFor([s] { return send(s, "", 0, 0) == SOCKET_ERROR; }, 30000));
        }
        std::vector<BYTE> job = TestPattern(c.jobSize, 7);
        size_t accepted = 0;
        int faults = 0;
        while (accepted < job.size() && faults < 2) {
            DWORD size = (DWORD)std::min<size_t>(65536, job.size() - accepted);
            Written w = Write(handle, job.data() + accepted, size);
            accepted += w.count;
            if (!w.result) {
                EXPECT_EQ(w.error, (DWORD)ERROR_WRITE_FAULT);
                faults++;
                if (accepted > 0) {
                    Written again = Write(handle, job.data(), 1000);
                    EXPECT_EQ(again.error, (DWORD)ERROR_WRITE_FAULT) << "no new connection";
                    break;
                }
            }
        }
        if (faults == 0 && first == CLOSES_AT_ONCE) {
            // The reset that answers the data: a send of no bytes fails once it is there.
            EXPECT_TRUE(WaitFor([s] { return send(s, "", 0, 0) == SOCKET_ERROR; }, 30000));
        }
        if (first == READS_THEN_RESETS || first == RESETS_AT_ONCE) {
            // The printer resets only after the end of the data, so that end comes first.
            EXPECT_EQ(accepted, job.size());
        }
        EXPECT_TRUE(t->pfnEndDocPort(handle)) << "the end of a document always succeeds";
        EXPECT_TRUE(t->pfnClosePort(handle));
        StopEarlyPrinter(&printer);
        EXPECT_EQ(printer.accepted, c.modes.size());
        if (c.received >= 0) {
            EXPECT_EQ(printer.received, c.received);
        }
    }
    StopTraceListener(&listener);
    std::printf("%s", shown.str().c_str());
    for (size_t i = 0; i < ports.size(); i++) {
        DeletePortKey(ports[i]);
        const EarlyCase& c = cases[i];
        SCOPED_TRACE(c.what);
        std::vector<std::string> lines = LinesOf(shown.str(), ports[i]);
        ExpectLines(lines, c.lines);
        size_t end = Find(lines, 0, "document ended: ");
        ASSERT_LT(end, lines.size());
        bool named = false;
        for (const std::string& tail : c.endTails) {
            named = named || lines[end].find(tail) != std::string::npos;
        }
        EXPECT_TRUE(named) << lines[end];
        EXPECT_EQ(Find(lines, 0, "write fault: ") < lines.size(), c.fault);
    }
}

TEST_F(TraceTest, ASecondListenerIsRefusedWhileOneListens) {
    std::ostringstream first, second;
    TraceListener a, b;
    std::string error;
    ASSERT_TRUE(StartTraceListener(&a, AppendLine, &first, &error)) << error;
    EXPECT_FALSE(StartTraceListener(&b, AppendLine, &second, &error));
    EXPECT_NE(error.find("another debug viewer"), std::string::npos) << error;
    StopTraceListener(&b);
    // Lines of this process only, several lines of one text apart, bytes escaped.
    OutputDebugStringA("one\r\ntwo\x01\n");
    StopTraceListener(&a);
    EXPECT_EQ(first.str(), "one\ntwo\\x01\n");
    EXPECT_EQ(a.lines, 2u);
    ASSERT_TRUE(StartTraceListener(&b, AppendLine, &second, &error))
        << "free again after the stop: " << error;
    StopTraceListener(&b);
}

} // namespace
