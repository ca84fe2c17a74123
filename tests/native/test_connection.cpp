// Opening the connection to the print server, and the graceful and abortive closes.
#include "sim_fixture.h"
#include "transport/connection.h"

namespace {

using ConnectionTest = SimTest;

TEST_F(ConnectionTest, DottedAddressConnectsWithoutLookUp) {
    PortContext* port = StartDocument("192.0.2.10");
    sim::ClearCalls();
    ASSERT_TRUE(OpenPrinterConnection(port));
    const std::vector<std::string> expected = {"inet_addr 192.0.2.10", "socket 2 1 0",
                                               "bind 0:0 16", "connect 192.0.2.10:9100 16",
                                               "ioctlsocket FIONBIO 1"};
    EXPECT_EQ(sim::Calls(), expected);
    EXPECT_NE(port->Socket, INVALID_SOCKET);
    EXPECT_EQ(port->Status, PORT_STATUS_OK);
    EXPECT_EQ(port->Flags, PORT_FLAG_DOC_OPEN) << "marking connected is the write path's task";

    sim::ClearCalls();
    SOCKET s = port->Socket;
    EXPECT_TRUE(OpenPrinterConnection(port)) << "an open connection is used again";
    EXPECT_TRUE(sim::Calls().empty());
    EXPECT_EQ(port->Socket, s);
    CloseConnection(port, &port->Socket, CLOSE_ABORTIVE);
}

TEST_F(ConnectionTest, NamesAreLookedUpAnewEveryTime) {
    sim::AddHost("printer.lan", Ip(192, 0, 2, 77));
    sim::AddHost("255.255.255.255", Ip(192, 0, 2, 99)); // that address is INADDR_NONE
    const struct {
        const char* name;
        win32::u_long address;
    } cases[] = {{"printer.lan", Ip(192, 0, 2, 77)}, {"255.255.255.255", Ip(192, 0, 2, 99)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PortContext* port = StartDocument(c.name);
        for (int round = 1; round <= 2; round++) {
            ASSERT_TRUE(OpenPrinterConnection(port));
            EXPECT_EQ(sim::Net().lastRemoteAddress, c.address);
            EXPECT_EQ(sim::CountCalls(std::string("gethostbyname ") + c.name), round);
            CloseConnection(port, &port->Socket, CLOSE_ABORTIVE);
        }
        EndDocPort(port_);
        ClosePort(port_);
        port_ = NULL;
        sim::ClearCalls();
    }
}

struct OpenFailureCase {
    const char* what;
    const char* hostName;
    void (*arrange)();
    LONG status;        // Status afterwards; the caller set PORT_STATUS_TIMEOUT before
    bool socketCreated; // a socket was made and closed again
};

TEST_F(ConnectionTest, FailedOpensLeaveNoSocket) {
    const OpenFailureCase cases[] = {
        {"name does not resolve", "no-such-printer", [] {}, PORT_STATUS_TIMEOUT, false},
        {"empty name names no server", "", [] {}, PORT_STATUS_TIMEOUT, false},
        {"no socket", "192.0.2.10", [] { sim::Net().socketError = 10024; }, PORT_STATUS_NO_SOCKET,
         false},
        {"refused", "192.0.2.10", [] { sim::Net().connectError = WSAECONNREFUSED; },
         PORT_STATUS_CONNECT_FAILED, true},
        {"unreachable", "192.0.2.10", [] { sim::Net().connectError = WSAEHOSTUNREACH; },
         PORT_STATUS_CONNECT_FAILED, true},
        {"bind fails", "192.0.2.10", [] { sim::Net().bindError = WSAENETDOWN; },
         PORT_STATUS_CONNECT_FAILED, true},
        {"connect: address in use", "192.0.2.10", [] { sim::Net().connectError = WSAEADDRINUSE; },
         PORT_STATUS_TIMEOUT, true},
        {"bind: address in use", "192.0.2.10", [] { sim::Net().bindError = WSAEADDRINUSE; },
         PORT_STATUS_TIMEOUT, true},
        {"non-blocking switch fails", "192.0.2.10", [] { sim::Net().ioctlError = WSAENETDOWN; },
         PORT_STATUS_CONNECT_FAILED, true},
    };
    for (const OpenFailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Reset();
        c.arrange();
        PortContext* port = StartDocument(c.hostName);
        port->Status = PORT_STATUS_TIMEOUT;
        sim::ClearCalls();
        EXPECT_FALSE(OpenPrinterConnection(port));
        EXPECT_EQ(port->Socket, INVALID_SOCKET);
        EXPECT_EQ(port->Status, c.status);
        EXPECT_EQ(sim::CountCalls("closesocket"), c.socketCreated ? 1 : 0);
        EXPECT_EQ(sim::Net().openSockets, 0);
        EXPECT_EQ(sim::CountCalls("recv"), 0) << "a failed open never reads";
        EXPECT_FALSE(sim::Net().blockedForever);
        EXPECT_EQ(sim::CountCalls("SetLastError"), 0);
        ClosePort(port_);
        port_ = NULL;
    }
}

TEST_F(ConnectionTest, EmptyNameMakesNoLookUp) {
    PortContext* port = StartDocument("");
    sim::ClearCalls();
    EXPECT_FALSE(OpenPrinterConnection(port));
    EXPECT_TRUE(sim::Calls().empty()) << "no look-up, no socket";
}

TEST_F(ConnectionTest, CloseOfNoSocketDoesNothing) {
    PortContext* port = StartDocument();
    sim::ClearCalls();
    SOCKET none = INVALID_SOCKET;
    EXPECT_TRUE(CloseConnection(port, &none, CLOSE_GRACEFUL));
    EXPECT_TRUE(CloseConnection(port, &none, CLOSE_ABORTIVE));
    EXPECT_TRUE(sim::Calls().empty());
}

TEST_F(ConnectionTest, AbortiveCloseResetsWithoutHalfClose) {
    PortContext* port = Connected();
    EXPECT_TRUE(CloseConnection(port, &port->Socket, CLOSE_ABORTIVE));
    const std::vector<std::string> expected = {"setsockopt SO_LINGER 1 0", "closesocket"};
    EXPECT_EQ(sim::Calls(), expected);
    EXPECT_EQ(port->Socket, INVALID_SOCKET);
}

TEST_F(ConnectionTest, FailedReleaseStillForgetsTheSocket) {
    PortContext* port = Connected();
    sim::Net().closeError = WSAENETDOWN;
    sim::Net().peerClosed = true;
    EXPECT_FALSE(CloseConnection(port, &port->Socket, CLOSE_GRACEFUL));
    EXPECT_EQ(port->Socket, INVALID_SOCKET);
}

struct DrainCase {
    const char* what;
    DWORD timeout;
    DWORD startTick;
    void (*arrange)();
    int reads;    // recv calls
    DWORD waited; // virtual ms the close took
};

TEST_F(ConnectionTest, GracefulDrainEndsWhenThePrinterClosesOrTimeoutPasses) {
    const DrainCase cases[] = {
        {"printer closes at once", 60000, 0, [] { sim::Net().peerClosed = true; }, 1, 0},
        {"printer sends, then closes", 60000, 0,
         [] {
             sim::Net().inbox = std::string(2500, 'x'); // three reads of at most 1024
             sim::Net().peerClosed = true;
         },
         4, 3},
        {"printer stays silent", 60000, 0, [] {}, 60000, 60000},
        {"small timeout", 250, 0, [] {}, 250, 250},
        {"timeout 0: one read, one sleep", 0, 0, [] {}, 1, 1},
        {"read fails", 60000, 0,
         [] {
             sim::Net().recvs = {{SOCKET_ERROR, WSAECONNRESET}};
         },
         1, 0},
        {"would-block then closed", 60000, 0,
         [] {
             sim::Net().recvs = {{SOCKET_ERROR, WSAEWOULDBLOCK}, {SOCKET_ERROR, WSAEWOULDBLOCK}};
             sim::Net().peerClosed = true;
         },
         3, 2},
        {"tick counter wraps", 300, 0xFFFFFF00u, [] {}, 300, 300},
        {"infinite is a plain limit", INFINITE_TIMEOUT, 0,
         [] {
             for (int i = 0; i < 5000; i++) {
                 sim::Net().recvs.push_back({SOCKET_ERROR, WSAEWOULDBLOCK});
             }
             sim::Net().peerClosed = true;
         },
         5001, 5000},
    };
    for (const DrainCase& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Reset();
        PortContext* port = Connected(c.timeout);
        c.arrange();
        sim::SetTick(c.startTick);
        EXPECT_TRUE(CloseConnection(port, &port->Socket, CLOSE_GRACEFUL));
        EXPECT_EQ(sim::Calls().front(), "shutdown 1");
        EXPECT_EQ(sim::CountCalls("recv 1024"), c.reads);
        EXPECT_EQ(sim::CountCalls("Sleep 1"), (int)c.waited)
            << "one 1 ms sleep per pass that goes on";
        EXPECT_EQ(sim::Tick() - c.startTick, c.waited);
        EXPECT_EQ(sim::Calls()[sim::Calls().size() - 2], "shutdown 2");
        EXPECT_EQ(sim::Calls().back(), "closesocket");
        EXPECT_EQ(port->Socket, INVALID_SOCKET);
        ClosePort(port_);
        port_ = NULL;
    }
}

} // namespace
