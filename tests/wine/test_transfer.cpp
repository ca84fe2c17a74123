// The timed send and receive loops over real sockets, against the virtual printer.
#include "module/module.h"
#include "transport/connection.h"
#include "transport/timed_transfer.h"
#include "port_record.h"
#include "wine_support.h"

#include <gtest/gtest.h>

namespace {

class TransferTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { StartSockets(); }
    static void TearDownTestSuite() { StopSockets(); }

    // A port connected to a printer started with options.
    bool Connect(const char* address, const char* options, DWORD timeout) {
        if (!StartPrinter(&printer_, address, options)) {
            return false;
        }
        port_ = PortFor(address, timeout);
        return OpenPrinterConnection(&port_) == TRUE;
    }
    std::vector<PrinterRecord> Finish() {
        CloseConnection(&port_, &port_.Socket, CLOSE_GRACEFUL);
        std::vector<PrinterRecord> records;
        EXPECT_TRUE(WaitForPrinter(printer_, 30000, &records));
        return records;
    }

    Printer printer_;
    PortContext port_;
};

TEST_F(TransferTest, SeveralMebibytesArriveByteExact) {
    ASSERT_TRUE(Connect("127.0.2.1", "-n 1 --life 30000", 60000));
    std::vector<BYTE> job = TestPattern(6 * 1024 * 1024 + 12345, 1);
    LONG counter = 0;
    EXPECT_TRUE(SendChunked(&port_, port_.Socket, job.data(), (LONG)job.size(), &counter));
    EXPECT_EQ(counter, (LONG)job.size());
    EXPECT_EQ(port_.Status, PORT_STATUS_OK);
    std::vector<PrinterRecord> records = Finish();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Text("end"), "fin");
    EXPECT_TRUE(PrinterJob(printer_, 1) == job);
}

TEST_F(TransferTest, StalledPrinterTimesOutAfterOneWaitAndTheSocketStaysUsable) {
    // The printer reads nothing for 20 s; the send gives up at the first deadline test, after one
    // whole wait of 15 s, even though the timeout is only 1 s.
    ASSERT_TRUE(Connect("127.0.2.2", "-n 1 --life 60000 --stall 20000 --rcvbuf 4096", 1000));
    std::vector<BYTE> job = TestPattern(48 * 1024 * 1024, 2);
    LONG counter = 0;
    DWORD start = GetTickCount();
    EXPECT_FALSE(SendChunked(&port_, port_.Socket, job.data(), (LONG)job.size(), &counter));
    DWORD took = GetTickCount() - start;
    EXPECT_EQ(port_.Status, PORT_STATUS_TIMEOUT);
    EXPECT_GE(took, 14500u);
    EXPECT_LE(took, 19500u);
    EXPECT_GT(counter, 0);
    EXPECT_LT(counter, (LONG)job.size());

    // Once the printer reads again, the rest goes out on the same socket.
    port_.Status = PORT_STATUS_OK;
    port_.Timeout = 60000;
    LONG rest = 0;
    EXPECT_TRUE(
        SendChunked(&port_, port_.Socket, job.data() + counter, (LONG)job.size() - counter, &rest));
    EXPECT_EQ(counter + rest, (LONG)job.size());
    std::vector<PrinterRecord> records = Finish();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(PrinterJob(printer_, 1) == job);
}

TEST_F(TransferTest, ResetEndsTheSendWithSocketError) {
    ASSERT_TRUE(Connect("127.0.2.3", "-n 1 --life 30000 --reset-after 100000", 60000));
    std::vector<BYTE> job = TestPattern(64 * 1024 * 1024, 3);
    LONG counter = 0;
    EXPECT_FALSE(SendChunked(&port_, port_.Socket, job.data(), (LONG)job.size(), &counter));
    EXPECT_EQ(port_.Status, PORT_STATUS_SOCKET_ERROR);
    EXPECT_GE(counter, 100000);
    EXPECT_LT(counter, (LONG)job.size());
    CloseConnection(&port_, &port_.Socket, CLOSE_ABORTIVE);
    std::vector<PrinterRecord> records;
    ASSERT_TRUE(WaitForPrinter(printer_, 10000, &records));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Text("end"), "reset-by-us");
}

TEST_F(TransferTest, ReceiveReturnsWhatThePrinterSentInOneReceive) {
    ASSERT_TRUE(Connect("127.0.2.4", "-n 1 --life 30000 --reply @PJL\\x20READY\\r\\n", 60000));
    BYTE buffer[256];
    LONG n = 0;
    // The reply may still be on its way; one call waits up to 100 ms for it.
    for (int i = 0; i < 20 && n == 0; i++) {
        n = RecvWithTimeout(&port_, port_.Socket, buffer, sizeof(buffer));
    }
    ASSERT_EQ(n, 12);
    EXPECT_EQ(std::string((char*)buffer, 12), "@PJL READY\r\n");
    Finish();
}

TEST_F(TransferTest, SilentPrinterEndsTheReceiveAfterAbout100Ms) {
    ASSERT_TRUE(Connect("127.0.2.5", "-n 1 --life 30000", 60000));
    BYTE buffer[256];
    DWORD start = GetTickCount();
    EXPECT_EQ(RecvWithTimeout(&port_, port_.Socket, buffer, sizeof(buffer)), 0);
    DWORD took = GetTickCount() - start;
    EXPECT_EQ(port_.Status, PORT_STATUS_TIMEOUT);
    EXPECT_GE(took, 90u);
    EXPECT_LE(took, 1000u);
    Finish();
}

} // namespace
