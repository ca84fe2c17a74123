// The trace over real sockets, seen as kvprint shows it: ports with Trace 1 against a printer
// that refuses, one that stalls and one that resets, with kvprint's listener on the debug output
// buffer; the same ports with Trace 0 write no line and get the same results.
#include "module/module.h"
#include "tools/kvprint/trace_listener.h"
#include "wine_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>

namespace {

struct Written {
    BOOL result;
    DWORD count;
    DWORD error;
};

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
    Written w = {FALSE, 0xDEAD, 0};
    SetLastError(0);
    w.result = PortFunctionTable.pfnWritePort(port, (LPBYTE)data, size, &w.count);
    w.error = w.result ? 0 : GetLastError();
    return w;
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
