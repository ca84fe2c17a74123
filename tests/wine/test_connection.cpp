// Opening and closing real connections to the virtual printer, through the module's own
// routines (linked from its static library).
#include "module/module.h"
#include "transport/connection.h"
#include "port_record.h"
#include "wine_support.h"

#include <gtest/gtest.h>

namespace {

// The tests call the connection routines directly, so the suite itself starts the sockets once
// before the first test and stops them after the last.
class ConnectionTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { StartSockets(); }
    static void TearDownTestSuite() { StopSockets(); }
};

TEST_F(ConnectionTest, SocketsStartedAtVersion11) {
    EXPECT_TRUE(SocketsStarted());
}

TEST_F(ConnectionTest, ConnectsAndAbortiveCloseArrivesAsReset) {
    Printer printer;
    ASSERT_TRUE(StartPrinter(&printer, "127.0.1.1", "-n 1 --life 20000"));
    PortContext port = PortFor("127.0.1.1", 60000);
    ASSERT_TRUE(OpenPrinterConnection(&port));
    EXPECT_NE(port.Socket, INVALID_SOCKET);
    EXPECT_EQ(port.Status, PORT_STATUS_OK);
    // Kept so that the second open can be shown to return the very same socket: a success alone
    // would not rule out a new connection.
    SOCKET s = port.Socket;
    EXPECT_TRUE(OpenPrinterConnection(&port)) << "an open connection is kept";
    EXPECT_EQ(port.Socket, s);
    EXPECT_EQ(send(port.Socket, "abc", 3, 0), 3);
    Sleep(200); // let the printer read the bytes before the reset
    // An abortive close ends the connection with a reset instead of an end of stream, which is why
    // the printer's record must say "rst" here and "fin" after a graceful close.
    EXPECT_TRUE(CloseConnection(&port, &port.Socket, CLOSE_ABORTIVE));
    EXPECT_EQ(port.Socket, INVALID_SOCKET);
    std::vector<PrinterRecord> records;
    ASSERT_TRUE(WaitForPrinter(printer, 10000, &records));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Text("end"), "rst");
    EXPECT_EQ(records[0].Number("bytes"), 3);
}

TEST_F(ConnectionTest, RefusedConnectionLeavesNoSocket) {
    PortContext port = PortFor("127.0.1.2", 60000); // nothing listens here
    DWORD start = GetTickCount();
    EXPECT_FALSE(OpenPrinterConnection(&port));
    // The bound lies far below the port's 60000 ms timeout, so passing it shows that the refusal
    // itself ended the attempt, not the wait running out.
    EXPECT_LT(GetTickCount() - start, 5000u);
    EXPECT_EQ(port.Status, PORT_STATUS_CONNECT_FAILED);
    EXPECT_EQ(port.Socket, INVALID_SOCKET);
}

TEST_F(ConnectionTest, EmptyOrUnknownNameMakesNoConnection) {
    for (const char* name : {"", "no-such-printer"}) {
        SCOPED_TRACE(name);
        PortContext port = PortFor(name, 60000);
        // Set beforehand to a value that neither a success nor a refused connection gives in the
        // tests above, so finding it unchanged shows that a failed name leaves Status alone.
        port.Status = PORT_STATUS_TIMEOUT; // as the caller left it
        EXPECT_FALSE(OpenPrinterConnection(&port));
        EXPECT_EQ(port.Status, PORT_STATUS_TIMEOUT);
        EXPECT_EQ(port.Socket, INVALID_SOCKET);
    }
}

TEST_F(ConnectionTest, NameIsLookedUp) {
    // localhost is 127.0.0.1: the one test that uses that address.
    Printer printer;
    ASSERT_TRUE(StartPrinter(&printer, "127.0.0.1", "-n 1 --life 20000"));
    PortContext port = PortFor("localhost", 60000);
    ASSERT_TRUE(OpenPrinterConnection(&port));
    EXPECT_TRUE(CloseConnection(&port, &port.Socket, CLOSE_GRACEFUL));
    std::vector<PrinterRecord> records;
    ASSERT_TRUE(WaitForPrinter(printer, 10000, &records));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Text("end"), "fin");
}

// One row of the graceful close test: how the printer behaves, the port's timeout, and the range
// in which the time spent in CloseConnection must fall.
struct GracefulCase {
    const char* what;
    const char* address;
    const char* options;
    DWORD timeout;
    DWORD atLeastMs;
    DWORD atMostMs;
};

// Two things can end the wait: the printer closing its side, or the timeout. With a hold of 3000
// and a timeout of 700 the timeout comes first, so the close takes 700 to 2500 ms. With a hold of
// 300 and a timeout of 60000 the printer comes first, and the upper limit of 2500 proves that the
// full timeout was not sat out.
TEST_F(ConnectionTest, GracefulCloseWaitsForThePrinterAtMostTimeout) {
    const GracefulCase cases[] = {
        {"printer closes at once", "127.0.1.3", "-n 1 --life 20000", 60000, 0, 1500},
        {"printer keeps its side open", "127.0.1.4", "-n 1 --life 20000 --hold 3000", 700, 700,
         2500},
        {"printer closes after 300 ms", "127.0.1.5", "-n 1 --life 20000 --hold 300", 60000, 250,
         2500},
    };
    for (const GracefulCase& c : cases) {
        SCOPED_TRACE(c.what);
        Printer printer;
        ASSERT_TRUE(StartPrinter(&printer, c.address, c.options));
        PortContext port = PortFor(c.address, c.timeout);
        ASSERT_TRUE(OpenPrinterConnection(&port));
        ASSERT_EQ(send(port.Socket, "job", 3, 0), 3);
        DWORD start = GetTickCount();
        // Expected to succeed in every row, even where the timeout ends the wait before the
        // printer has closed.
        EXPECT_TRUE(CloseConnection(&port, &port.Socket, CLOSE_GRACEFUL));
        DWORD took = GetTickCount() - start;
        EXPECT_GE(took, c.atLeastMs);
        EXPECT_LE(took, c.atMostMs);
        EXPECT_EQ(port.Socket, INVALID_SOCKET);
        std::vector<PrinterRecord> records;
        ASSERT_TRUE(WaitForPrinter(printer, 25000, &records));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Text("end"), "fin") << "the printer saw the end of the data";
        EXPECT_EQ(records[0].Number("bytes"), 3);
    }
}

} // namespace
