// Whole documents through the real DLL's table, as a host drives it, against the virtual
// printer, and the cases this program shares with kvcheck.
#include "tools/kvcheck/cases.h"
#include "wine_support.h"

#include <gtest/gtest.h>

namespace {

// Drives whole documents through the function table of the loaded DLL and then compares what the
// virtual printer recorded with what was sent. A document goes open, start, write, end, close, and
// one open port can carry many start-to-end rounds. The loaded module and its table are static,
// shared by the tests of a suite, while the port name belongs to one test and ties the registry
// key made at opening to its deletion at the end.
class JobTest : public ::testing::Test {
  protected:
    // Runs once per suite, so JobTest and the derived SharedCaseTest each load the DLL in turn
    // into the same two statics.
    static void SetUpTestSuite() {
        g_table = LoadPortTable(&g_module);
        ASSERT_NE(g_table, nullptr);
    }
    static void TearDownTestSuite() { FreeLibrary(g_module); }

    // Opens a port named after the address, whose HostName is that address.
    HANDLE OpenDocument(const std::string& address) {
        // Kept in the fixture because Close deletes the key by this name; a second OpenDocument
        // before Close would lose the first name.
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
    Written Write(HANDLE port, const BYTE* data, DWORD size) {
        return WritePortOnce(g_table, port, data, size);
    }

    static HMODULE g_module;
    static const PortFunctions* g_table;
    std::string portName_;
};
HMODULE JobTest::g_module;
const PortFunctions* JobTest::g_table;

// Behaviour that kvcheck checks on a Windows server too: the same definitions, kvcheck's cases
// (tools/kvcheck/cases.cpp), run here through the DLL's table in their quick form, against their
// own printers at 127.0.3.10 to 127.0.3.13.
class SharedCaseTest : public JobTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SharedCaseTest, PassesAsInKvcheck) {
    const CaseDefinition* definition = nullptr;
    for (const CaseDefinition& c : Cases()) {
        // A case that does not match keeps the pointer found so far, so an unknown name leaves it
        // null for the assertion below.
        definition = std::string(c.name) == GetParam() ? &c : definition;
    }
    ASSERT_NE(definition, nullptr) << GetParam();
    CaseContext context;
    context.table = g_table;
    context.network = "127.0.3";
    context.quick = true;
    CaseResult result;
    definition->run(context, definition->host, &result);
    EXPECT_TRUE(result.passed) << result.measured << " (expected: " << result.expected << ")";
}

// Each string must equal the name of an entry in Cases(), or its test fails before running
// anything.
INSTANTIATE_TEST_SUITE_P(Kvcheck, SharedCaseTest,
                         ::testing::Values("whole-job", "refused", "reset", "stall"));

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
    // Starts at 1 because the document before the handle count was the first: 1 + 1999 makes the
    // 2000 that the printer was started for.
    for (int i = 1; i < documents; i++) {
        ASSERT_TRUE(g_table->pfnStartDocPort(port));
        Written w = Write(port, job.data(), (DWORD)job.size());
        ASSERT_TRUE(w.result) << "document " << i << ", error " << w.error;
        ASSERT_TRUE(g_table->pfnEndDocPort(port));
    }
    // A single handle left by each document would show here as 1999 more than before.
    EXPECT_EQ(CountOpenHandles(), before);
    // Close() is not used here, as it would end a document again after the loop has ended the last
    // one.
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
    // A value the call must overwrite, so that the zero checked below is known to come from
    // ReadPort.
    DWORD got = 0xDEAD;
    EXPECT_TRUE(g_table->pfnReadPort(port, buffer, sizeof(buffer), &got));
    EXPECT_EQ(got, 0u) << "no connection before the first write";
    ASSERT_TRUE(Write(port, (const BYTE*)"PING", 4).result);
    std::string answer;
    // The reply may come in pieces or after some empty reads, so up to 50 reads gather it until
    // the 10 bytes of "STATUS OK\n" are there.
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
