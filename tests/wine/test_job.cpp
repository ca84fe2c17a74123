// Whole documents through the real DLL's table, as a host drives it, against the virtual
// printer.
#include "wine_support.h"

#include <gtest/gtest.h>

namespace {

class JobTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        g_table = LoadPortTable(&g_module);
        ASSERT_NE(g_table, nullptr);
    }
    static void TearDownTestSuite() { FreeLibrary(g_module); }

    // Opens a port named after the address, whose HostName is that address.
    HANDLE OpenDocument(const std::string& address) {
        portName_ = "KVJOB_" + address;
        EXPECT_TRUE(SetPortString(portName_, "HostName", address));
        HANDLE port = NULL;
        EXPECT_TRUE(g_table->pfnOpenPort(&portName_[0], &port));
        EXPECT_TRUE(g_table->pfnStartDocPort(port));
        return port;
    }
    void Close(HANDLE port) {
        EXPECT_TRUE(g_table->pfnEndDocPort(port));
        EXPECT_TRUE(g_table->pfnClosePort(port));
        DeletePortKey(portName_);
    }
    struct Written {
        BOOL result;
        DWORD count;
        DWORD error;
    };
    Written Write(HANDLE port, const BYTE* data, DWORD size) {
        Written w = {FALSE, 0xDEAD, 0};
        SetLastError(0);
        w.result = g_table->pfnWritePort(port, (LPBYTE)data, size, &w.count);
        w.error = w.result ? 0 : GetLastError();
        return w;
    }

    static HMODULE g_module;
    static const PortFunctions* g_table;
    std::string portName_;
};
HMODULE JobTest::g_module;
const PortFunctions* JobTest::g_table;

TEST_F(JobTest, MultiMebibyteDocumentArrivesByteExact) {
    Printer printer;
    ASSERT_TRUE(StartPrinter(&printer, "127.0.3.1", "-n 1 --life 30000"));
    HANDLE port = OpenDocument("127.0.3.1");
    std::vector<BYTE> job = TestPattern(8 * 1024 * 1024 + 77, 11);
    // As a spooler does: many writes of one block each.
    for (size_t at = 0; at < job.size(); at += 100000) {
        DWORD size = (DWORD)std::min<size_t>(100000, job.size() - at);
        Written w = Write(port, job.data() + at, size);
        ASSERT_TRUE(w.result) << "at " << at << ", error " << w.error;
        ASSERT_EQ(w.count, size);
    }
    Close(port);
    std::vector<PrinterRecord> records;
    ASSERT_TRUE(WaitForPrinter(printer, 20000, &records));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Text("end"), "fin");
    EXPECT_EQ(records[0].Number("bytes"), (long long)job.size());
    EXPECT_TRUE(PrinterJob(printer, 1) == job);
}

TEST_F(JobTest, RefusedFirstWriteIsNotReadyAndTheNextOneConnects) {
    HANDLE port = OpenDocument("127.0.3.2");
    std::vector<BYTE> job = TestPattern(300000, 12);
    Written w = Write(port, job.data(), (DWORD)job.size());
    EXPECT_FALSE(w.result);
    EXPECT_EQ(w.count, 0u);
    EXPECT_EQ(w.error, (DWORD)ERROR_NOT_READY);

    Printer printer;
    ASSERT_TRUE(StartPrinter(&printer, "127.0.3.2", "-n 1 --life 30000"));
    w = Write(port, job.data(), (DWORD)job.size());
    EXPECT_TRUE(w.result);
    EXPECT_EQ(w.count, job.size());
    Close(port);
    std::vector<PrinterRecord> records;
    ASSERT_TRUE(WaitForPrinter(printer, 20000, &records));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(PrinterJob(printer, 1) == job);
}

TEST_F(JobTest, StalledPrinterThenRepeatedWriteCompletesTheJob) {
    Printer printer;
    ASSERT_TRUE(
        StartPrinter(&printer, "127.0.3.3", "-n 1 --life 60000 --stall 20000 --rcvbuf 4096"));
    HANDLE port = OpenDocument("127.0.3.3");
    COMMTIMEOUTS cto = {0, 0, 0, 0, 1000};
    ASSERT_TRUE(g_table->pfnSetPortTimeOuts(port, &cto, 0));
    std::vector<BYTE> job = TestPattern(48 * 1024 * 1024, 13);
    size_t sent = 0;
    int notReady = 0;
    // Repeat with the bytes not yet taken, as the host does after ERROR_NOT_READY.
    while (sent < job.size() && notReady < 5) {
        Written w = Write(port, job.data() + sent, (DWORD)(job.size() - sent));
        sent += w.count;
        if (!w.result) {
            ASSERT_EQ(w.error, (DWORD)ERROR_NOT_READY);
            notReady++;
        }
    }
    EXPECT_EQ(sent, job.size());
    EXPECT_GE(notReady, 1) << "the stall was seen";
    Close(port);
    std::vector<PrinterRecord> records;
    ASSERT_TRUE(WaitForPrinter(printer, 30000, &records));
    ASSERT_EQ(records.size(), 1u) << "one connection for the whole document";
    EXPECT_TRUE(PrinterJob(printer, 1) == job);
}

TEST_F(JobTest, ResetMidDocumentFailsTheRestUntilTheNextDocument) {
    Printer printer;
    ASSERT_TRUE(StartPrinter(&printer, "127.0.3.4", "-n 2 --life 30000 --reset-after 200000"));
    HANDLE port = OpenDocument("127.0.3.4");
    std::vector<BYTE> job = TestPattern(64 * 1024 * 1024, 14);
    Written w = Write(port, job.data(), (DWORD)job.size());
    EXPECT_FALSE(w.result);
    EXPECT_EQ(w.error, (DWORD)ERROR_WRITE_FAULT);
    EXPECT_GT(w.count, 0u);
    for (int i = 0; i < 3; i++) {
        w = Write(port, job.data(), 1000);
        EXPECT_FALSE(w.result);
        EXPECT_EQ(w.count, 0u);
        EXPECT_EQ(w.error, (DWORD)ERROR_WRITE_FAULT) << "no new connection within the document";
    }
    ASSERT_TRUE(g_table->pfnEndDocPort(port));

    // The next document connects again; the printer resets only after 200 000 bytes.
    ASSERT_TRUE(g_table->pfnStartDocPort(port));
    std::vector<BYTE> second = TestPattern(5000, 15);
    w = Write(port, second.data(), (DWORD)second.size());
    EXPECT_TRUE(w.result);
    Close(port);
    std::vector<PrinterRecord> records;
    ASSERT_TRUE(WaitForPrinter(printer, 20000, &records));
    ASSERT_EQ(records.size(), 2u) << "exactly one connection per document";
    EXPECT_EQ(records[0].Text("end"), "reset-by-us");
    EXPECT_EQ(records[1].Text("end"), "fin");
    EXPECT_TRUE(PrinterJob(printer, 2) == second);
}

TEST_F(JobTest, ThousandsOfDocumentsLeaveNoHandleBehind) {
    const int documents = 2000;
    Printer printer;
    ASSERT_TRUE(StartPrinter(&printer, "127.0.3.6",
                             "-n " + std::to_string(documents) + " --life 120000", false));
    HANDLE port = OpenDocument("127.0.3.6");
    std::vector<BYTE> job = TestPattern(4096, 16);
    ASSERT_TRUE(Write(port, job.data(), (DWORD)job.size()).result);
    ASSERT_TRUE(g_table->pfnEndDocPort(port));
    int before = CountOpenHandles(); // once the first document has set up what stays
    ASSERT_GT(before, 0);
    for (int i = 1; i < documents; i++) {
        ASSERT_TRUE(g_table->pfnStartDocPort(port));
        Written w = Write(port, job.data(), (DWORD)job.size());
        ASSERT_TRUE(w.result) << "document " << i << ", error " << w.error;
        ASSERT_TRUE(g_table->pfnEndDocPort(port));
    }
    EXPECT_EQ(CountOpenHandles(), before);
    EXPECT_TRUE(g_table->pfnClosePort(port));
    DeletePortKey(portName_);
    std::vector<PrinterRecord> records;
    ASSERT_TRUE(WaitForPrinter(printer, 30000, &records));
    ASSERT_EQ(records.size(), (size_t)documents);
    for (const PrinterRecord& record : records) {
        ASSERT_EQ(record.Text("end"), "fin");
        ASSERT_EQ(record.Number("bytes"), 4096);
    }
}

TEST_F(JobTest, ReadPortReturnsThePrinterBytes) {
    Printer printer;
    ASSERT_TRUE(StartPrinter(&printer, "127.0.3.5",
                             "-n 1 --life 30000 --reply-after 4 --reply STATUS\\x20OK\\n"));
    HANDLE port = OpenDocument("127.0.3.5");
    BYTE buffer[64];
    DWORD got = 0xDEAD;
    EXPECT_TRUE(g_table->pfnReadPort(port, buffer, sizeof(buffer), &got));
    EXPECT_EQ(got, 0u) << "no connection before the first write";
    ASSERT_TRUE(Write(port, (const BYTE*)"PING", 4).result);
    std::string answer;
    for (int i = 0; i < 50 && answer.size() < 10; i++) {
        got = 0;
        EXPECT_TRUE(g_table->pfnReadPort(port, buffer, sizeof(buffer), &got));
        answer.append((char*)buffer, got);
    }
    EXPECT_EQ(answer, "STATUS OK\n");
    Close(port);
    std::vector<PrinterRecord> records;
    ASSERT_TRUE(WaitForPrinter(printer, 20000, &records));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Number("bytes"), 4);
}

} // namespace
