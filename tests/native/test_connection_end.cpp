// How a document's connection ends, as the printer sees it: a reset unless the document reached
// its graceful end, whoever closes the socket (the module, or the system for a process that
// ended in the middle of a document).
#include "sim_fixture.h"

#include <algorithm>

namespace {

using ConnectionEndTest = SimTest;

// The calls that decide how a connection ends, in order.
std::vector<std::string> EndingCalls() {
    std::vector<std::string> kept;
    for (const std::string& call : sim::Calls()) {
        for (const char* prefix : {"connect ", "setsockopt SO_LINGER", "send ", "shutdown",
                                   "closesocket", "end of process"}) {
            if (call.rfind(prefix, 0) == 0) {
                kept.push_back(call.rfind("send ", 0) == 0 ? "send" : call);
            }
        }
    }
    // One entry for a run of sends.
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    return kept;
}

struct EndingCase {
    const char* what;
    void (*run)(HANDLE port);
    std::vector<std::string> calls;
    const char* seen;        // how the printer saw the connection end
    bool closesPort = false; // run closed the port itself
};

BYTE g_job[200000];

void WriteAll(HANDLE port) {
    DWORD written = 0;
    EXPECT_TRUE(WritePort(port, g_job, sizeof(g_job), &written));
}

TEST_F(ConnectionEndTest, ZeroLingerFromConnectUntilTheGracefulClose) {
    const std::string connect = "connect 192.0.2.10:9100 16";
    const EndingCase cases[] = {
        {"the document ends",
         [](HANDLE port) {
             WriteAll(port);
             sim::Net().closesAtEndOfData = true;
             EXPECT_TRUE(EndDocPort(port));
         },
         {connect, "setsockopt SO_LINGER 1 0", "send", "setsockopt SO_LINGER 0 0", "shutdown 1",
          "shutdown 2", "closesocket"},
         "end"},
        {"the process ends mid-document",
         [](HANDLE port) {
             WriteAll(port);
             sim::EndProcess();
         },
         {connect, "setsockopt SO_LINGER 1 0", "send", "end of process"},
         "reset"},
        {"the process ends while a write waits for a stalled printer",
         [](HANDLE port) {
             sim::Net().sendBudget = 0;
             DWORD written = 0;
             EXPECT_FALSE(WritePort(port, g_job, sizeof(g_job), &written));
             EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
             sim::EndProcess();
         },
         {connect, "setsockopt SO_LINGER 1 0", "end of process"},
         "reset"},
        {"the process ends after a write of 0 bytes connected",
         [](HANDLE port) {
             DWORD written = 0;
             EXPECT_TRUE(WritePort(port, g_job, 0, &written));
             sim::EndProcess();
         },
         {connect, "setsockopt SO_LINGER 1 0", "end of process"},
         "reset"},
        {"the port is closed without ending the document",
         [](HANDLE port) {
             WriteAll(port);
             EXPECT_TRUE(ClosePort(port));
         },
         {connect, "setsockopt SO_LINGER 1 0", "send", "setsockopt SO_LINGER 1 0", "closesocket"},
         "reset",
         true},
        {"a transport error",
         [](HANDLE port) {
             sim::Net().sends = {{1000, 0}, {SOCKET_ERROR, WSAECONNABORTED}};
             DWORD written = 0;
             EXPECT_FALSE(WritePort(port, g_job, sizeof(g_job), &written));
             EXPECT_EQ(GetLastError(), ERROR_WRITE_FAULT);
         },
         {connect, "setsockopt SO_LINGER 1 0", "send", "setsockopt SO_LINGER 1 0", "closesocket"},
         "reset"},
    };
    for (const EndingCase& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Reset();
        StartDocument("192.0.2.10");
        sim::ClearCalls();
        c.run(port_);
        if (c.closesPort) {
            port_ = NULL;
        }
        EXPECT_EQ(EndingCalls(), c.calls);
        EXPECT_EQ(sim::Net().closes, std::vector<std::string>{c.seen});
        const std::vector<std::string>& calls = sim::Calls();
        auto connected = std::find(calls.begin(), calls.end(), connect);
        ASSERT_NE(connected, calls.end());
        ASSERT_NE(connected + 1, calls.end());
        EXPECT_EQ(*(connected + 1), "setsockopt SO_LINGER 1 0") << "right after the connect";
        EndCase();
    }
}

// The document is whole once EndDocPort begins, which first turns the zero linger off: a process
// that ends from then on leaves the printer an end of stream. The process ends at the nth socket
// call of EndDocPort: the first is the read that looks for a printer that broke the connection.
TEST_F(ConnectionEndTest, ProcessEndingDuringTheGracefulCloseEndsTheStream) {
    const struct {
        int call;
        const char* seen;
    } cases[] = {{1, "reset"}, // the look before the end of the data
                 {2, "reset"}, // before the zero linger is turned off
                 {3, "close"}, // turned off, not yet half-closed: the system ends the stream
                 {4, "end"}};  // half-closed, while draining
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        sim::Reset();
        StartDocument("192.0.2.10");
        WriteAll(port_);
        sim::ClearCalls();
        sim::EndProcessAtSocketCall(c.call);
        sim::Net().closesAtEndOfData = true;
        EXPECT_TRUE(EndDocPort(port_));
        EXPECT_EQ(sim::Net().closes, std::vector<std::string>{c.seen});
        EXPECT_EQ(sim::CountCalls("end of process"), 1);
        EndCase();
    }
}

// A failed connect resets nothing the printer could see: the socket never connected.
TEST_F(ConnectionEndTest, FailedConnectSetsNoLinger) {
    sim::Net().connectError = WSAECONNREFUSED;
    StartDocument("192.0.2.10");
    sim::ClearCalls();
    DWORD written = 0;
    EXPECT_FALSE(WritePort(port_, g_job, 10, &written));
    EXPECT_EQ(sim::CountCalls("setsockopt SO_LINGER 0 0"), 0);
    EXPECT_TRUE(sim::Net().closes.empty());
}

} // namespace
