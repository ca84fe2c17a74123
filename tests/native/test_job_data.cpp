// The job data path: when a write connects, what each kind of failure does to the connection,
// and which last-error code the host sees.
#include "sim_fixture.h"
#include "transport/connection.h"

#include <functional>

namespace {

using JobTest = SimTest;

enum DataState { UNCONNECTED, CONNECTED_NOTHING_TAKEN, STREAMING, BROKEN };

const char* StateName(DataState state) {
    static const char* names[] = {"Unconnected", "Connected, nothing taken", "Streaming", "Broken"};
    return names[state];
}

DataState StateOf(const PortContext* port) {
    bool open = port->Socket != INVALID_SOCKET;
    if (port->BytesSent == 0) {
        return open ? CONNECTED_NOTHING_TAKEN : UNCONNECTED;
    }
    return open ? STREAMING : BROKEN;
}

BYTE g_data[100000];

struct WriteResult {
    BOOL result;
    DWORD written;
    DWORD lastError;
};

WriteResult Write(HANDLE port, DWORD count) {
    WSASetLastError(0); // the same slot as SetLastError, without a mark in the call log
    DWORD written = 0xDEAD;
    BOOL result = WritePort(port, g_data, count, &written);
    return WriteResult{result, written, GetLastError()};
}

// Brings a freshly started document into a state through the host's own calls.
void Reach(HANDLE port, DataState state) {
    if (state == UNCONNECTED) {
        return;
    }
    ASSERT_TRUE(Write(port, state == CONNECTED_NOTHING_TAKEN ? 0 : 10).result);
    if (state == BROKEN) {
        sim::Net().sends = {{SOCKET_ERROR, WSAECONNRESET}};
        ASSERT_EQ(Write(port, 10).lastError, ERROR_WRITE_FAULT);
    }
}

const DWORD N = 1000; // bytes each write of the table offers
const DWORD K = 300;  // bytes taken before a failure

enum Outcome { CONNECT_FAILS, ALL_TAKEN, TIMEOUT_NONE, TIMEOUT_SOME, ERROR_NONE, ERROR_SOME };

void Arrange(Outcome outcome) {
    sim::Network& net = sim::Net();
    switch (outcome) {
    case CONNECT_FAILS:
        net.connectError = WSAECONNREFUSED;
        break;
    case ALL_TAKEN:
        break;
    case TIMEOUT_NONE:
        net.sendBudget = 0;
        break;
    case TIMEOUT_SOME:
        net.sends = {{(int)K, 0}};
        net.sendBudget = 0;
        break;
    case ERROR_NONE:
        net.sends = {{SOCKET_ERROR, WSAECONNRESET}};
        break;
    case ERROR_SOME:
        net.sends = {{(int)K, 0}, {SOCKET_ERROR, WSAECONNRESET}};
        break;
    }
}

struct Row {
    DataState from;
    Outcome outcome;
    BOOL result;
    DWORD written;
    DWORD lastError; // 0: none set
    DataState to;
    bool connects; // the write makes a connection attempt
};

TEST_F(JobTest, WritesMoveThroughTheDataStates) {
    const Row rows[] = {
        {UNCONNECTED, CONNECT_FAILS, FALSE, 0, ERROR_NOT_READY, UNCONNECTED, true},
        {UNCONNECTED, ALL_TAKEN, TRUE, N, 0, STREAMING, true},
        {CONNECTED_NOTHING_TAKEN, ALL_TAKEN, TRUE, N, 0, STREAMING, false},
        {UNCONNECTED, TIMEOUT_NONE, FALSE, 0, ERROR_NOT_READY, CONNECTED_NOTHING_TAKEN, true},
        {CONNECTED_NOTHING_TAKEN, TIMEOUT_NONE, FALSE, 0, ERROR_NOT_READY, CONNECTED_NOTHING_TAKEN,
         false},
        {UNCONNECTED, TIMEOUT_SOME, FALSE, K, ERROR_NOT_READY, STREAMING, true},
        {CONNECTED_NOTHING_TAKEN, TIMEOUT_SOME, FALSE, K, ERROR_NOT_READY, STREAMING, false},
        {UNCONNECTED, ERROR_NONE, FALSE, 0, ERROR_WRITE_FAULT, UNCONNECTED, true},
        {CONNECTED_NOTHING_TAKEN, ERROR_NONE, FALSE, 0, ERROR_WRITE_FAULT, UNCONNECTED, false},
        {UNCONNECTED, ERROR_SOME, FALSE, K, ERROR_WRITE_FAULT, BROKEN, true},
        {CONNECTED_NOTHING_TAKEN, ERROR_SOME, FALSE, K, ERROR_WRITE_FAULT, BROKEN, false},
        {STREAMING, ALL_TAKEN, TRUE, N, 0, STREAMING, false},
        {STREAMING, TIMEOUT_SOME, FALSE, K, ERROR_NOT_READY, STREAMING, false},
        {STREAMING, ERROR_SOME, FALSE, K, ERROR_WRITE_FAULT, BROKEN, false},
        {BROKEN, ALL_TAKEN, FALSE, 0, ERROR_WRITE_FAULT, BROKEN, false},
        {BROKEN, CONNECT_FAILS, FALSE, 0, ERROR_WRITE_FAULT, BROKEN, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(StateName(row.from)) + ", outcome " + std::to_string(row.outcome));
        sim::Reset();
        PortContext* port = StartDocument();
        Reach(port_, row.from);
        ASSERT_EQ(StateOf(port), row.from);
        LONG before = port->BytesSent;
        sim::ClearCalls();
        sim::Net().closes.clear(); // reaching Broken reset a connection already
        Arrange(row.outcome);

        WriteResult w = Write(port_, N);
        EXPECT_EQ(w.result, row.result);
        EXPECT_EQ(w.written, row.written);
        EXPECT_EQ(sim::CountCalls("SetLastError"), row.result ? 0 : 1);
        if (!row.result) {
            EXPECT_EQ(w.lastError, row.lastError);
        }
        EXPECT_EQ(StateOf(port), row.to);
        EXPECT_EQ(port->BytesSent, before + (LONG)row.written);
        EXPECT_EQ(sim::CountCalls("connect "), row.connects ? 1 : 0);
        EXPECT_EQ((port->Flags & PORT_FLAG_WRITE_FAILED) != 0, !row.result);
        bool reset = row.lastError == ERROR_WRITE_FAULT && row.from != BROKEN;
        EXPECT_EQ(sim::Net().closes,
                  reset ? std::vector<std::string>{"reset"} : std::vector<std::string>())
            << "a transport error resets the connection; nothing else ends it";
        EXPECT_EQ(sim::CountCalls("shutdown"), 0) << "the printer never sees an end of data";
        if (row.to == BROKEN || (row.from != UNCONNECTED && row.to != UNCONNECTED)) {
            EXPECT_TRUE(port->Flags & PORT_FLAG_CONNECTED) << "stays set after a reset";
        }
        EndCase();
    }
}

struct ZeroCase {
    DataState from;
    bool connectFails;
    BOOL result;
    DataState to;
};

TEST_F(JobTest, ZeroByteWritesConnectOnlyFromUnconnected) {
    const ZeroCase cases[] = {
        {UNCONNECTED, false, TRUE, CONNECTED_NOTHING_TAKEN},
        {UNCONNECTED, true, FALSE, UNCONNECTED},
        {CONNECTED_NOTHING_TAKEN, false, TRUE, CONNECTED_NOTHING_TAKEN},
        {STREAMING, false, TRUE, STREAMING},
        {BROKEN, false, TRUE, BROKEN},
    };
    for (const ZeroCase& c : cases) {
        SCOPED_TRACE(StateName(c.from));
        sim::Reset();
        PortContext* port = StartDocument();
        Reach(port_, c.from);
        sim::ClearCalls();
        sim::Net().connectError = c.connectFails ? WSAECONNREFUSED : 0;
        WriteResult w = Write(port_, 0);
        EXPECT_EQ(w.result, c.result);
        EXPECT_EQ(w.written, 0u);
        if (!c.result) {
            EXPECT_EQ(w.lastError, ERROR_NOT_READY);
        }
        EXPECT_EQ(StateOf(port), c.to);
        EXPECT_EQ(sim::CountCalls("send"), 0);
        EXPECT_EQ((port->Flags & PORT_FLAG_WRITE_FAILED) != 0, !c.result);
        if (c.from == BROKEN) {
            EXPECT_EQ(Write(port_, 1).lastError, ERROR_WRITE_FAULT) << "still broken";
        }
        EndCase();
    }
}

TEST_F(JobTest, SecondBlockTimingOutReportsTheWholeFirstBlockAndWhatFollowed) {
    PortContext* port = StartDocument();
    sim::Net().sends = {{65536, 0}, {1000, 0}};
    sim::Net().sendBudget = 0;
    WriteResult w = Write(port_, 100000);
    EXPECT_FALSE(w.result);
    EXPECT_EQ(w.written, 66536u);
    EXPECT_EQ(w.lastError, ERROR_NOT_READY);
    EXPECT_EQ(port->BytesSent, 66536);
    EXPECT_EQ(sim::Net().sendOffers, (std::vector<int>{65536, 34464})) << "the rest never offered";
    EXPECT_EQ(StateOf(port), STREAMING);
}

TEST_F(JobTest, RepeatedWriteToABusyPrinterStaysNotReady) {
    // The first timeout leaves ERROR_NOT_READY (21) in the thread's last error; the repeat's waits
    // time out again without setting a code, and must not take that 21 for a broken connection.
    PortContext* port = StartDocument();
    Reach(port_, STREAMING);
    sim::Net().sendBudget = 0;
    for (int attempt = 0; attempt < 3; attempt++) {
        SCOPED_TRACE(attempt);
        DWORD written = 0;
        BOOL result = WritePort(port_, g_data, 500, &written); // last error as the host left it
        EXPECT_FALSE(result);
        EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
        EXPECT_EQ(StateOf(port), STREAMING);
    }
    sim::Net().sendBudget = -1; // the printer takes data again
    EXPECT_TRUE(Write(port_, 500).result);
    EXPECT_EQ(sim::CountCalls("connect "), 1) << "one connection for the whole document";
    EXPECT_EQ(sim::CountCalls("closesocket"), 0);
    EXPECT_EQ(port->BytesSent, 510);
}

TEST_F(JobTest, ReadErrorDoesNotLeakIntoTheNextWrite) {
    PortContext* port = StartDocument();
    Reach(port_, STREAMING);
    sim::Net().recvs = {{SOCKET_ERROR, WSAECONNRESET}};
    DWORD got = 77;
    EXPECT_TRUE(ReadPort(port_, g_data, 256, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(port->Status, PORT_STATUS_SOCKET_ERROR);
    EXPECT_EQ(StateOf(port), STREAMING) << "a read neither closes nor resets";
    sim::Net().sendBudget = 0;
    EXPECT_EQ(Write(port_, 100).lastError, ERROR_NOT_READY);
}

struct StaleStatusCase {
    const char* what;
    const char* hostName;
    std::function<void(HANDLE)> arrange; // ends with a read that leaves PORT_STATUS_SOCKET_ERROR
    DWORD count;
    DWORD written;
    bool connected; // the connection is still there after the write
};

// A write that fails without recording a status of its own must not report the one an earlier
// call left: only the reset at the start of every write keeps it from the host.
TEST_F(JobTest, WriteFailingWithoutAStatusOfItsOwnIsNotReady) {
    auto readWithoutConnection = [](HANDLE p) {
        DWORD got = 77;
        EXPECT_TRUE(ReadPort(p, g_data, 64, &got)); // no socket yet: the wait fails
    };
    const StaleStatusCase cases[] = {
        {"name does not resolve", "no-such-printer", readWithoutConnection, 100, 0, false},
        {"empty name", "", readWithoutConnection, 100, 0, false},
        {"record without an address", "empty.lan", readWithoutConnection, 100, 0, false},
        {"connect: address in use", "192.0.2.10",
         [&](HANDLE p) {
             readWithoutConnection(p);
             sim::Net().connectError = WSAEADDRINUSE;
         },
         100, 0, false},
        {"more than a write can offer", "192.0.2.10",
         [](HANDLE p) {
             Reach(p, STREAMING);
             sim::Net().recvs = {{SOCKET_ERROR, WSAECONNRESET}};
             DWORD got = 77;
             EXPECT_TRUE(ReadPort(p, g_data, 64, &got));
             sim::Net().captureData = false;
         },
         0x80000010u, 0x7FFFFFFFu, true},
    };
    for (const StaleStatusCase& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Reset();
        sim::AddOddHost("empty.lan", 4, 0);
        PortContext* port = StartDocument(c.hostName);
        c.arrange(port_);
        ASSERT_EQ(port->Status, PORT_STATUS_SOCKET_ERROR) << "the read left its status";
        WriteResult w = Write(port_, c.count);
        EXPECT_FALSE(w.result);
        EXPECT_EQ(w.written, c.written);
        EXPECT_EQ(w.lastError, ERROR_NOT_READY);
        EXPECT_EQ(port->Status, PORT_STATUS_OK);
        EXPECT_EQ(port->Socket != INVALID_SOCKET, c.connected) << "no reset";
        EndCase();
    }
}

TEST_F(JobTest, BrokenDocumentNeverConnectsAgainUntilTheNextOne) {
    PortContext* port = StartDocument();
    Reach(port_, BROKEN);
    sim::ClearCalls();
    for (int i = 0; i < 3; i++) {
        WriteResult w = Write(port_, 100);
        EXPECT_EQ(w.result, FALSE);
        EXPECT_EQ(w.written, 0u);
        EXPECT_EQ(w.lastError, ERROR_WRITE_FAULT);
    }
    EXPECT_EQ(sim::CountCalls("connect "), 0);
    EXPECT_EQ(sim::CountCalls("socket"), 0);
    EXPECT_TRUE(port->Flags & PORT_FLAG_CONNECTED);
    EXPECT_TRUE(EndDocPort(port_));
    EXPECT_EQ(port->Flags, 0u);
    EXPECT_TRUE(StartDocPort(port_));
    EXPECT_TRUE(Write(port_, 100).result);
    EXPECT_EQ(sim::CountCalls("connect "), 1) << "the next document connects again";
}

TEST_F(JobTest, FailedConnectionIsTriedAnewByTheNextWrite) {
    sim::AddHost("printer.lan", Ip(192, 0, 2, 7));
    StartDocument("printer.lan");
    sim::Net().connectError = WSAECONNREFUSED;
    EXPECT_EQ(Write(port_, 100).lastError, ERROR_NOT_READY);
    EXPECT_EQ(sim::Net().openSockets, 0);
    sim::Net().connectError = 0;
    EXPECT_TRUE(Write(port_, 100).result);
    EXPECT_EQ(sim::CountCalls("gethostbyname printer.lan"), 2) << "resolved anew";
    EXPECT_EQ(sim::CountCalls("connect "), 2);
}

TEST_F(JobTest, UnresolvableOrEmptyNameIsNotReady) {
    for (const char* name : {"no-such-printer", ""}) {
        SCOPED_TRACE(name);
        sim::Reset();
        PortContext* port = StartDocument(name);
        WriteResult w = Write(port_, 100);
        EXPECT_FALSE(w.result);
        EXPECT_EQ(w.written, 0u);
        EXPECT_EQ(w.lastError, ERROR_NOT_READY);
        EXPECT_EQ(port->Status, PORT_STATUS_OK);
        EXPECT_EQ(sim::CountCalls("socket"), 0);
        EXPECT_EQ(port->Flags & PORT_FLAG_CONNECTED, 0u);
        EndCase();
    }
}

TEST_F(JobTest, ReadPortAlwaysSucceeds) {
    struct Case {
        const char* what;
        std::function<void(HANDLE)> arrange;
        DWORD got;
        DWORD elapsed;
    } cases[] = {
        {"no connection yet", [](HANDLE) {}, 0, 0},
        {"after a reset", [](HANDLE p) { Reach(p, BROKEN); }, 0, 0},
        {"printer closed its side",
         [](HANDLE p) {
             Reach(p, STREAMING);
             sim::Net().peerClosed = true;
             sim::Net().readyWaitMs = 1;
         },
         0, 100},
        {"printer silent", [](HANDLE p) { Reach(p, STREAMING); }, 0, 100},
        {"printer answered",
         [](HANDLE p) {
             Reach(p, STREAMING);
             sim::Net().inbox = "@PJL INFO STATUS\r\n";
         },
         18, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Reset();
        PortContext* port = StartDocument();
        c.arrange(port_);
        DataState state = StateOf(port);
        sim::ClearCalls();
        DWORD start = sim::Tick();
        DWORD got = 0xDEAD;
        EXPECT_TRUE(ReadPort(port_, g_data, 256, &got));
        EXPECT_EQ(got, c.got);
        EXPECT_EQ(sim::Tick() - start, c.elapsed);
        EXPECT_EQ(StateOf(port), state);
        EXPECT_EQ(sim::CountCalls("SetLastError"), 0);
        EXPECT_EQ(sim::CountCalls("closesocket"), 0);
        EndCase();
    }
}

TEST_F(JobTest, ByteCountSaturatesInsteadOfWrapping) {
    // As after a document of 2 GiB: the count must not come back to 0, or a reset document would
    // connect again and send its tail as a new job.
    PortContext* port = StartDocument();
    Reach(port_, STREAMING);
    port->BytesSent = 0x7FFFFF00;
    EXPECT_TRUE(Write(port_, 1000).result);
    EXPECT_EQ(port->BytesSent, 0x7FFFFFFF);
    EXPECT_TRUE(Write(port_, 1000).result);
    EXPECT_EQ(port->BytesSent, 0x7FFFFFFF);
    sim::Net().sends = {{SOCKET_ERROR, WSAECONNRESET}};
    EXPECT_EQ(Write(port_, 1000).lastError, ERROR_WRITE_FAULT);
    sim::ClearCalls();
    EXPECT_EQ(Write(port_, 1000).lastError, ERROR_WRITE_FAULT);
    EXPECT_EQ(sim::CountCalls("connect "), 0);
}

TEST_F(JobTest, CountBeyondTheSignedRangeIsSentInTwoWrites) {
    // The simulated printer takes the bytes without reading them, so one small buffer stands in
    // for a huge one.
    PortContext* port = StartDocument();
    sim::Net().captureData = false;
    const DWORD huge = 0x80000010u;
    WriteResult w = Write(port_, huge);
    EXPECT_FALSE(w.result) << "not all was taken: never success with bytes left over";
    EXPECT_EQ(w.written, 0x7FFFFFFFu);
    EXPECT_EQ(w.lastError, ERROR_NOT_READY) << "the host repeats with the rest";
    EXPECT_EQ(StateOf(port), STREAMING);
    w = Write(port_, huge - 0x7FFFFFFFu);
    EXPECT_TRUE(w.result);
    EXPECT_EQ(w.written, 0x11u);
    EXPECT_EQ(sim::Net().deliveredBytes, (unsigned long long)huge);
    EXPECT_EQ(sim::CountCalls("connect "), 1);
    EXPECT_EQ(port->BytesSent, 0x7FFFFFFF);
}

// A socket that cannot be made is a printer that is not ready, never a broken connection: its
// status must not be taken for a transport error's.
TEST_F(JobTest, NoSocketIsNotReadyAndTheNextWriteTriesAgain) {
    for (bool injected : {false, true}) {
        SCOPED_TRACE(injected ? "socket() fails by a fault" : "socket() has no descriptor left");
        sim::Reset();
        StartDocument();
        if (injected) {
            sim::FailSocketCall(1, 10055); // WSAENOBUFS at the first socket-library call
        } else {
            sim::Net().socketError = 10024; // WSAEMFILE
        }
        WriteResult w = Write(port_, N);
        EXPECT_FALSE(w.result);
        EXPECT_EQ(w.written, 0u);
        EXPECT_EQ(w.lastError, 21u) << "ERROR_NOT_READY";
        EXPECT_EQ(Port()->Status, 1) << "PORT_STATUS_NO_SOCKET";
        EXPECT_EQ(Port()->Socket, INVALID_SOCKET);
        sim::Net().socketError = 0;
        w = Write(port_, N);
        EXPECT_TRUE(w.result);
        EXPECT_EQ(w.written, N);
        EXPECT_EQ(sim::CountCalls("socket "), 2);
        EndCase();
    }
}

} // namespace
