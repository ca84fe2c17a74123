// A whole document with each socket-library call in turn made to fail: whatever fails, the host
// is told the truth (the count reported is what the printer got), and nothing is left behind.
#include "sim_fixture.h"

namespace {

using FaultSweepTest = SimTest;

struct Step {
    DWORD count; // bytes offered by a write; 0 marks a read
};

// Runs one document; returns the socket-library calls it made. Checks what the host can check.
int RunDocument(int failAt, int error) {
    sim::Reset();
    sim::AddHost("printer.lan", Ip(192, 0, 2, 50));
    sim::SetString(PortKey("P"), "HostName", "printer.lan");
    sim::Net().inbox = "@PJL USTATUS DEVICE\r\n";
    sim::Net().closesAtEndOfData = true;
    sim::FailSocketCall(failAt, error);

    static BYTE data[300000];
    for (size_t i = 0; i < sizeof(data); i++) {
        data[i] = (BYTE)(i % 251);
    }
    char name[] = "P";
    HANDLE port = NULL;
    EXPECT_TRUE(OpenPort(name, &port));
    EXPECT_TRUE(StartDocPort(port));
    COMMTIMEOUTS cto = {0, 0, 0, 0, 5000};
    EXPECT_TRUE(SetPortTimeOuts(port, &cto, 0));

    const Step steps[] = {{0}, {200000}, {0}, {1000}, {99000}};
    std::string reported; // the bytes the host was told were taken, in order
    size_t offset = 0;
    for (const Step& step : steps) {
        if (step.count == 0) {
            BYTE buffer[64];
            DWORD got = 0xDEAD;
            EXPECT_TRUE(ReadPort(port, buffer, sizeof(buffer), &got));
            EXPECT_LE(got, sizeof(buffer));
            continue;
        }
        DWORD written = 0xDEAD;
        SetLastError(0);
        BOOL ok = WritePort(port, data + offset, step.count, &written);
        if (ok) {
            EXPECT_EQ(written, step.count);
        } else {
            EXPECT_LE(written, step.count);
            DWORD code = GetLastError();
            EXPECT_TRUE(code == ERROR_NOT_READY || code == ERROR_WRITE_FAULT) << code;
        }
        reported.append((const char*)data + offset, written);
        offset += step.count; // the host moves on; a spooler would retry, which is not the point
    }
    EXPECT_TRUE(EndDocPort(port));
    EXPECT_TRUE(ClosePort(port));
    EXPECT_EQ(sim::Net().delivered.size(), reported.size());
    EXPECT_TRUE(sim::Net().delivered == reported) << "the printer got exactly what was reported";
    EXPECT_EQ(sim::Net().openSockets, 0);
    EXPECT_EQ(sim::LiveBlocks(), 0);
    EXPECT_EQ(sim::OpenKeys(), 0);
    EXPECT_FALSE(sim::Net().blockedForever);
    return sim::SocketCalls();
}

TEST_F(FaultSweepTest, EveryCallFailingInTurn) {
    int calls = RunDocument(0, 0);
    ASSERT_GT(calls, 10);
    for (int error : {WSAECONNRESET, WSAEWOULDBLOCK, WSAENETDOWN, WSAEADDRINUSE}) {
        for (int n = 1; n <= calls + 1; n++) {
            SCOPED_TRACE("call " + std::to_string(n) + " fails with " + std::to_string(error));
            RunDocument(n, error);
            if (HasFailure()) {
                return; // the first failing call says enough
            }
        }
    }
}

} // namespace
