// Opening the connection to the print server, and the graceful and abortive closes.
#include "sim_fixture.h"
#include "transport/connection.h"

#include <algorithm>

namespace {

using ConnectionTest = SimTest;

// The whole call log is compared as one list, so an extra, missing or reordered call fails the
// test. The order matters: the connect runs while the socket still blocks, the zero linger follows
// it at once, and the switch to non-blocking comes last.
TEST_F(ConnectionTest, DottedAddressConnectsWithoutLookUp) {
    PortContext* port = StartDocument("192.0.2.10");
    // Drops what StartDocument logged, so the list below holds the calls of the open alone.
    sim::ClearCalls();
    ASSERT_TRUE(OpenPrinterConnection(port));
    const std::vector<std::string> expected = {"inet_addr 192.0.2.10",
                                               "socket 2 1 0",
                                               "bind 0:0 16",
                                               "connect 192.0.2.10:9100 16",
                                               "setsockopt SO_LINGER 1 0",
                                               "ioctlsocket FIONBIO 1"};
    EXPECT_EQ(sim::Calls(), expected);
    EXPECT_NE(port->Socket, INVALID_SOCKET);
    EXPECT_EQ(port->Status, PORT_STATUS_OK);
    EXPECT_EQ(port->Flags, PORT_FLAG_DOC_OPEN) << "marking connected is the write path's task";

    sim::ClearCalls();
    // The same handle after a second open, together with an empty log, shows that the connection
    // was kept and not replaced by a new one that looks alike.
    SOCKET s = port->Socket;
    EXPECT_TRUE(OpenPrinterConnection(port)) << "an open connection is used again";
    EXPECT_TRUE(sim::Calls().empty());
    EXPECT_EQ(port->Socket, s);
    CloseConnection(port, &port->Socket, CLOSE_ABORTIVE);
}

// The count of look-ups has to equal the round number, 1 and then 2, so an address remembered from
// the first round would fail in the second.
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
            // Without this close the second round would find the connection still open, use it
            // again and make no look-up.
            CloseConnection(port, &port->Socket, CLOSE_ABORTIVE);
        }
        EndDocPort(port_);
        ClosePort(port_);
        port_ = NULL;
        sim::ClearCalls();
    }
}

// Each row starts from a correct pair of addresses and spoils at most one field, so a failure
// points at that field. The error serves twice: zero selects the expected result TRUE, and any
// other value is also the code that must be left behind.
struct AddressCase {
    const char* what;
    void (*spoil)(sockaddr_in* local, sockaddr_in* remote);
    int error; // 0: connects; 10047 is WSAEAFNOSUPPORT, 10049 WSAEADDRNOTAVAIL
};

// The simulated bind and connect take only the addresses the module must give, so a wrong family,
// port or address fails every test that connects; ConnectSocket leaves the failed call's code.
TEST_F(ConnectionTest, ConnectSocketFailsOnAnyOtherAddressWithThatCallsCode) {
    // The first row spoils nothing and is the control. A remote port or address where no printer
    // listens is refused, while a malformed address gets 10047 or 10049. The row in host order
    // shows why htons is needed: 9100 is 0x238C, and on a little-endian machine its bytes read in
    // network order as 0x8C23, which is port 35875.
    const AddressCase cases[] = {
        {"the module's addresses", [](sockaddr_in*, sockaddr_in*) {}, 0},
        {"remote family not AF_INET", [](sockaddr_in*, sockaddr_in* r) { r->sin_family = 0; },
         10047},
        {"remote port 9101", [](sockaddr_in*, sockaddr_in* r) { r->sin_port = htons(9101); },
         WSAECONNREFUSED},
        {"remote port in host order", [](sockaddr_in*, sockaddr_in* r) { r->sin_port = 9100; },
         WSAECONNREFUSED},
        {"another remote address",
         [](sockaddr_in*, sockaddr_in* r) { r->sin_addr.s_addr = Ip(192, 0, 2, 11); },
         WSAECONNREFUSED},
        {"remote sin_zero not zero", [](sockaddr_in*, sockaddr_in* r) { r->sin_zero[7] = 1; },
         10049},
        {"local family not AF_INET", [](sockaddr_in* l, sockaddr_in*) { l->sin_family = 0; },
         10047},
        {"local port not 0", [](sockaddr_in* l, sockaddr_in*) { l->sin_port = htons(9100); },
         10049},
        {"local address not INADDR_ANY",
         [](sockaddr_in* l, sockaddr_in*) { l->sin_addr.s_addr = Ip(127, 0, 0, 1); }, 10049},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Reset();
        // The empty braces zero the whole structure, which already gives port 0, INADDR_ANY and a
        // clear sin_zero. The remote address below relies on the same zeroing for its padding.
        sockaddr_in local = {};
        local.sin_family = AF_INET;
        sockaddr_in remote = {};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(PRINTER_TCP_PORT);
        remote.sin_addr.s_addr = inet_addr("192.0.2.10"); // what the module resolved
        c.spoil(&local, &remote);
        SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(ConnectSocket(s, &local, &remote), c.error == 0 ? TRUE : FALSE);
        // The code is read before closesocket, because a later socket call may replace it.
        if (c.error != 0) {
            EXPECT_EQ(WSAGetLastError(), c.error);
        }
        EXPECT_EQ(sim::Net().addressFaults, c.error == 0 ? 0 : 1);
        closesocket(s);
        sim::Net().addressFaults = 0; // seen; the fixture checks that no other test has any
    }

    // Without a local address there is nothing to bind.
    sim::Reset();
    sockaddr_in remote = {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(PRINTER_TCP_PORT);
    remote.sin_addr.s_addr = inet_addr("192.0.2.10");
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    // A socket that was not bound gets its local address from the system during the connect, so a
    // NULL local address skips the bind and must still reach the same printer.
    EXPECT_TRUE(ConnectSocket(s, NULL, &remote));
    EXPECT_EQ(sim::CountCalls("bind"), 0);
    EXPECT_EQ(sim::CountCalls("connect 192.0.2.10:9100 16"), 1);
    closesocket(s);
}

// Describes the host record that the look-up hands back. A list with 0 addresses and no list at
// all are separate cases: the first has a list pointer whose first entry ends it, the second has
// no pointer to follow.
struct RecordCase {
    const char* what;
    short length;
    int addresses;
    bool nullList;
    bool connects;
};

// Only a record with a four-byte address names the printer; any other is a name that does not
// resolve. The address's block is exactly h_length bytes, so reading more trips the sanitizer.
TEST_F(ConnectionTest, OnlyAFourByteAddressFromALookUpIsUsed) {
    // The lengths lie on both sides of 4, so a check for "at least four" or "at most four" would
    // let some of them through. The last row has a wrong length and an empty list together.
    const RecordCase cases[] = {
        {"four bytes", 4, 1, false, true},
        {"empty address list", 4, 0, false, false},
        {"no list at all", 4, 1, true, false},
        {"length 0", 0, 1, false, false},
        {"length 2", 2, 1, false, false},
        {"length 3", 3, 1, false, false},
        {"length 5", 5, 1, false, false},
        {"length 16", 16, 1, false, false},
        {"length 16, empty list", 16, 0, false, false},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Reset();
        sim::AddOddHost("odd.lan", c.length, c.addresses, c.nullList);
        PortContext* port = StartDocument("odd.lan");
        // A marker set as a caller would leave it. It has to survive in every row, the connecting
        // one too, so neither a failed look-up nor a successful open may leave another status
        // here.
        port->Status = PORT_STATUS_TIMEOUT;
        EXPECT_EQ(OpenPrinterConnection(port), c.connects ? TRUE : FALSE);
        EXPECT_EQ(sim::CountCalls("gethostbyname odd.lan"), 1);
        EXPECT_EQ(sim::CountCalls("socket"), c.connects ? 1 : 0) << "no socket for no address";
        EXPECT_EQ(port->Status, PORT_STATUS_TIMEOUT) << "as for a name that does not resolve";
        EXPECT_EQ(sim::CountCalls("connect 10.11.12.13:9100 16"), c.connects ? 1 : 0);
        EndCase();

        // The host sees what it sees for a name that does not resolve.
        sim::Reset();
        // The same record goes through WritePort this time, since the host does not see Status,
        // just the result, the count and the last error.
        sim::AddOddHost("odd.lan", c.length, c.addresses, c.nullList);
        StartDocument("odd.lan");
        BYTE data[8] = {0};
        // The odd start value shows that WritePort stores the count itself: a failed write has to
        // set it to 0, not leave it alone.
        DWORD written = 0xDEAD;
        // Clears the slot, so that ERROR_NOT_READY below must come from this write and not from an
        // earlier call.
        SetLastError(0);
        EXPECT_EQ(WritePort(port_, data, sizeof(data), &written), c.connects ? TRUE : FALSE);
        EXPECT_EQ(written, c.connects ? sizeof(data) : 0u);
        if (!c.connects) {
            EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
        }
        EndCase();
    }
}

struct OpenFailureCase {
    const char* what;
    const char* hostName;
    // A plain function pointer, so the lambdas in the table cannot capture anything and work on
    // the global simulation instead.
    void (*arrange)();
    LONG status;        // Status afterwards; the caller set PORT_STATUS_TIMEOUT before
    bool socketCreated; // a socket was made and closed again
};

TEST_F(ConnectionTest, FailedOpensLeaveNoSocket) {
    // Socket creation failing leaves nothing to close, whereas bind, connect and the non-blocking
    // switch fail with a socket in hand that has to be released. An address in use, from either
    // bind or connect, ends with PORT_STATUS_TIMEOUT and not PORT_STATUS_CONNECT_FAILED. As that
    // is also the value set beforehand, those two rows prove the final status but not whether the
    // open wrote it.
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
        // The fault is set after the reset, which would otherwise clear it, and before the open
        // that has to meet it.
        c.arrange();
        PortContext* port = StartDocument(c.hostName);
        port->Status = PORT_STATUS_TIMEOUT;
        sim::ClearCalls();
        EXPECT_FALSE(OpenPrinterConnection(port));
        EXPECT_EQ(port->Socket, INVALID_SOCKET);
        EXPECT_EQ(port->Status, c.status);
        // One close per socket made and no socket left open rule out both a leak and a second
        // close of the same handle.
        EXPECT_EQ(sim::CountCalls("closesocket"), c.socketCreated ? 1 : 0);
        EXPECT_EQ(sim::Net().openSockets, 0);
        // The socket becomes non-blocking in the last step of an open. A read on a socket whose
        // open failed earlier could therefore wait without end, which is what blockedForever would
        // show.
        EXPECT_EQ(sim::CountCalls("recv"), 0) << "a failed open never reads";
        EXPECT_FALSE(sim::Net().blockedForever);
        EXPECT_EQ(sim::CountCalls("SetLastError"), 0);
        EXPECT_TRUE(sim::Net().sendBuffers.empty()) << "no send buffer for a failed connection";
        ClosePort(port_);
        port_ = NULL;
    }
}

// The send buffer is left as the system sizes it: no connection of any document sets SO_SNDBUF,
// whichever attempt connects, so a long link is never capped at a fixed size per round trip.
TEST_F(ConnectionTest, SendBufferIsLeftToTheSystemOnEveryConnection) {
    // 196625 bytes, a little over three times 64 KiB, so the size is not a round multiple of a
    // likely buffer. The array is static to keep it off the stack.
    static BYTE data[3 * 65536 + 17];
    for (size_t i = 0; i < sizeof(data); i++) {
        // As 7 is odd, the pattern runs through all 256 byte values before it repeats. A lost or
        // doubled piece shifts what follows unless its length is a multiple of 256. For example,
        // data[37] is 259 cut to a byte, which is 3.
        data[i] = (BYTE)(i * 7);
    }
    // SOL_SOCKET and SO_SNDBUF as the simulated platform logs a call whose length is not an int's.
    const std::string anySize = "setsockopt 65535 4097 ";
    // rfind with position 0 is a test for a prefix. Two prefixes are needed because the log spells
    // the option by name in one form and by number in the other.
    auto setsSendBuffer = [&anySize](const std::string& call) {
        return call.rfind("setsockopt SO_SNDBUF", 0) == 0 || call.rfind(anySize, 0) == 0;
    };
    const struct {
        const char* what;
        int refusals; // connect attempts refused before the one that is made
    } cases[] = {{"first attempt connects", 0}, {"two refusals, then a connection", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Reset();
        StartDocument("192.0.2.10");
        // Each refused write makes one connect attempt and takes no bytes, so the host can offer
        // the same data again.
        for (int attempt = 0; attempt < c.refusals; attempt++) {
            sim::Net().connectError = WSAECONNREFUSED;
            DWORD written = 0xDEAD;
            EXPECT_FALSE(WritePort(port_, data, sizeof(data), &written));
            EXPECT_EQ(written, 0u);
        }
        sim::Net().connectError = 0;
        std::string reported;
        // The second, shorter write goes over the connection the first one made. The printer must
        // have received 196625 + 1000 = 197625 bytes in that order.
        for (DWORD count : {(DWORD)sizeof(data), 1000u}) {
            DWORD written = 0xDEAD;
            EXPECT_TRUE(WritePort(port_, data, count, &written));
            EXPECT_EQ(written, count);
            reported.append((const char*)data, written);
        }
        // The strings are compared inside EXPECT_TRUE so that a mismatch does not print nearly 200
        // KB twice.
        EXPECT_TRUE(sim::Net().delivered == reported);
        EndCase();

        // The next document's connection is left alike.
        char name[] = "LPT_KV";
        // There is no reset between the two documents, so the checks at the end cover the calls of
        // both.
        EXPECT_TRUE(OpenPort(name, &port_));
        EXPECT_TRUE(StartDocPort(port_));
        DWORD written = 0;
        EXPECT_TRUE(WritePort(port_, data, 10, &written));
        EndCase();

        const std::vector<std::string>& calls = sim::Calls();
        // The refused attempts plus one connection for each of the two documents: 0 + 2 = 2 in the
        // first case and 2 + 2 = 4 in the second.
        EXPECT_EQ(sim::CountCalls("connect 192.0.2.10:9100 16"), c.refusals + 2);
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(), setsSendBuffer), 0);
        EXPECT_TRUE(sim::Net().sendBuffers.empty());
    }
}

// The log has to stay empty, so an empty name is turned away before even inet_addr is asked about
// it.
TEST_F(ConnectionTest, EmptyNameMakesNoLookUp) {
    PortContext* port = StartDocument("");
    sim::ClearCalls();
    EXPECT_FALSE(OpenPrinterConnection(port));
    EXPECT_TRUE(sim::Calls().empty()) << "no look-up, no socket";
}

// The close takes a pointer to the socket so that it can mark it closed. INVALID_SOCKET counts as
// closed already, so callers may close in either mode without checking first.
TEST_F(ConnectionTest, CloseOfNoSocketDoesNothing) {
    PortContext* port = StartDocument();
    sim::ClearCalls();
    SOCKET none = INVALID_SOCKET;
    EXPECT_TRUE(CloseConnection(port, &none, CLOSE_GRACEFUL));
    EXPECT_TRUE(CloseConnection(port, &none, CLOSE_ABORTIVE));
    EXPECT_TRUE(sim::Calls().empty());
}

// A linger that is on with a time of 0 makes closesocket drop unsent data and reset the
// connection. The exact list also rules out a shutdown or a draining read on this path.
TEST_F(ConnectionTest, AbortiveCloseResetsWithoutHalfClose) {
    PortContext* port = Connected();
    EXPECT_TRUE(CloseConnection(port, &port->Socket, CLOSE_ABORTIVE));
    const std::vector<std::string> expected = {"setsockopt SO_LINGER 1 0", "closesocket"};
    EXPECT_EQ(sim::Calls(), expected);
    EXPECT_EQ(port->Socket, INVALID_SOCKET);
    EXPECT_EQ(sim::Net().closes, std::vector<std::string>{"reset"});
}

TEST_F(ConnectionTest, FailedReleaseStillForgetsTheSocket) {
    PortContext* port = Connected();
    sim::Net().closeError = WSAENETDOWN;
    // A printer that has closed its side gives the drain an immediate end, so the close reaches
    // the failing closesocket without waiting for the timeout.
    sim::Net().peerClosed = true;
    EXPECT_FALSE(CloseConnection(port, &port->Socket, CLOSE_GRACEFUL));
    // The handle is given up although its release failed. Were it kept, the next open would take
    // it for a live connection and use it again.
    EXPECT_EQ(port->Socket, INVALID_SOCKET);
}

// A drain pass reads, sleeps 1 ms if the stream goes on, and then compares the time passed with
// the timeout. A timeout of 250 thus gives 250 reads and 250 ms, and a timeout of 0 still gives
// one of each. When a read ends the drain there is no sleep after it, so the reads are one more
// than the milliseconds.
struct DrainCase {
    const char* what;
    DWORD timeout;
    DWORD startTick;
    void (*arrange)();
    int reads;    // recv calls after the half-close
    DWORD waited; // virtual ms the close took
};

// The read before the half-close finds nothing waiting in each case (its own table is below).
TEST_F(ConnectionTest, GracefulDrainEndsWhenThePrinterClosesOrTimeoutPasses) {
    const DrainCase cases[] = {
        {"printer closes at once", DEFAULT_JOB_TIMEOUT_MS, 0,
         [] { sim::Net().closesAtEndOfData = true; }, 1, 0},
        {"printer sends, then closes", DEFAULT_JOB_TIMEOUT_MS, 0,
         [] {
             // Answers the look before the half-close, so that the whole inbox is left for the
             // drain.
             sim::Net().recvs = {{SOCKET_ERROR, WSAEWOULDBLOCK}};
             // The reads return 1024, 1024 and 452 bytes, each followed by a sleep, and the fourth
             // finds the stream ended: 4 reads and 3 ms.
             sim::Net().inbox = std::string(2500, 'x'); // three reads of at most 1024
             sim::Net().closesAtEndOfData = true;
         },
         4, 3},
        {"printer stays silent", DEFAULT_JOB_TIMEOUT_MS, 0, [] {}, (int)DEFAULT_JOB_TIMEOUT_MS,
         DEFAULT_JOB_TIMEOUT_MS},
        {"small timeout", 250, 0, [] {}, 250, 250},
        {"timeout 0: one read, one sleep", 0, 0, [] {}, 1, 1},
        {"read fails", DEFAULT_JOB_TIMEOUT_MS, 0,
         [] {
             sim::Net().recvs = {{SOCKET_ERROR, WSAEWOULDBLOCK}, {SOCKET_ERROR, WSAECONNRESET}};
         },
         1, 0},
        {"would-block then closed", DEFAULT_JOB_TIMEOUT_MS, 0,
         [] {
             // The first of the three answers goes to the look before the half-close. The drain
             // gets the other two, sleeps after each, and meets the end in its third read.
             sim::Net().recvs = {{SOCKET_ERROR, WSAEWOULDBLOCK},
                                 {SOCKET_ERROR, WSAEWOULDBLOCK},
                                 {SOCKET_ERROR, WSAEWOULDBLOCK}};
             sim::Net().closesAtEndOfData = true;
         },
         3, 2},
        {"tick counter wraps", 300, 0xFFFFFF00u, [] {}, 300, 300},
        {"infinite is a plain limit", INFINITE_TIMEOUT, 0,
         [] {
             // One answer goes to the look and 5000 to the drain, which makes 5000 sleeps before
             // the read that finds the end. The special value for an infinite timeout must not cut
             // that wait short.
             for (int i = 0; i < 5001; i++) {
                 sim::Net().recvs.push_back({SOCKET_ERROR, WSAEWOULDBLOCK});
             }
             sim::Net().closesAtEndOfData = true;
         },
         5001, 5000},
    };
    for (const DrainCase& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Reset();
        // The connection is made before the case is arranged, so the scripted answers are left for
        // the close.
        PortContext* port = Connected(c.timeout);
        c.arrange();
        // Starting at 0xFFFFFF00, the counter wraps after 256 ms, and a wait of 300 ms ends at
        // tick 44. Unsigned subtraction still gives 300, both in the module's limit and in the
        // check below.
        sim::SetTick(c.startTick);
        EXPECT_TRUE(CloseConnection(port, &port->Socket, CLOSE_GRACEFUL));
        // Stops the test here if the log is too short, because the next lines index its first
        // three entries.
        ASSERT_GE(sim::Calls().size(), 3u);
        EXPECT_EQ(sim::Calls()[0], "recv 1024") << "the look before the end of the data";
        EXPECT_EQ(sim::Calls()[1], "setsockopt SO_LINGER 0 0") << "closing ends the stream now";
        EXPECT_EQ(sim::Calls()[2], "shutdown 1");
        // The look before the half-close is also a read of 1024 bytes and is not part of the
        // drain, hence the 1 taken off.
        EXPECT_EQ(sim::CountCalls("recv 1024") - 1, c.reads);
        EXPECT_EQ(sim::CountCalls("send"), 0) << "only a printer whose side ended is sent to";
        EXPECT_EQ(sim::CountCalls("Sleep 1"), (int)c.waited)
            << "one 1 ms sleep per pass that goes on";
        EXPECT_EQ(sim::Tick() - c.startTick, c.waited);
        EXPECT_EQ(sim::Calls()[sim::Calls().size() - 2], "shutdown 2");
        EXPECT_EQ(sim::Calls().back(), "closesocket");
        EXPECT_EQ(sim::Net().closes, std::vector<std::string>{"end"});
        EXPECT_EQ(port->Socket, INVALID_SOCKET);
        ClosePort(port_);
        port_ = NULL;
    }
}

// A printer that closed its side before the end of the data and then refuses it (it answers the
// data with a reset) did not get the whole job, and one that reset the connection before that
// end may not have: the end of the document resets the connection instead of ending the stream.
// One whose side ended but that still takes data (a send of no bytes goes through) gets the end
// of the stream.
struct BrokenCase {
    const char* what;
    void (*arrange)();
    const char* seen; // how the printer saw the connection end
    int zeroSends;    // sends of no bytes
    int shutdowns;
};

TEST_F(ConnectionTest, GracefulCloseResetsAConnectionBrokenBeforeTheEndOfTheData) {
    // The look before the half-close decides the path. A reset or an abort there closes with a
    // reset at once. An end of stream leads to a send of 0 bytes as a probe, and a reset in answer
    // to it also ends the matter before any shutdown. Otherwise the half-close and the drain
    // follow, and a full graceful close counts two shutdowns.
    const BrokenCase cases[] = {
        {"reset before the end",
         [] {
             sim::Net().recvs = {{SOCKET_ERROR, WSAECONNRESET}};
         },
         "reset", 0, 0},
        {"aborted before the end",
         [] {
             sim::Net().recvs = {{SOCKET_ERROR, WSAECONNABORTED}};
         },
         "reset", 0, 0},
        {"closed its side, then reset (seen by the send)",
         [] {
             sim::Net().peerClosed = true;
             sim::Net().sends = {{SOCKET_ERROR, WSAECONNRESET}};
         },
         "reset", 1, 0},
        {"closed its side, then reset (seen by the drain's read)",
         [] {
             // The probe goes through and the half-close is made, so one shutdown is counted
             // before the drain meets the reset. The reset matters because the printer had closed
             // its side first: in the drain table above, a reset met without that still ends the
             // stream.
             sim::Net().recvs = {{0, 0}, {SOCKET_ERROR, WSAECONNRESET}};
         },
         "reset", 1, 1},
        {"closed its side, still takes data", [] { sim::Net().peerClosed = true; }, "end", 1, 2},
        {"closed its side, send would block",
         [] {
             sim::Net().peerClosed = true;
             // A full send buffer does not show that the printer refuses data, so the close goes
             // on gracefully.
             sim::Net().sends = {{SOCKET_ERROR, WSAEWOULDBLOCK}};
         },
         "end", 1, 2},
        {"closed its side, then the drain's read fails otherwise",
         [] {
             sim::Net().recvs = {{0, 0}, {SOCKET_ERROR, WSAENETDOWN}};
         },
         "end", 1, 2},
        {"printer sent bytes before the end", [] { sim::Net().inbox = "@PJL INFO"; }, "end", 0, 2},
    };
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Reset();
        PortContext* port = Connected();
        // Limits the drain in the row where the printer sends bytes but does not close its side.
        port->Timeout = 100;
        c.arrange();
        EXPECT_TRUE(CloseConnection(port, &port->Socket, CLOSE_GRACEFUL));
        EXPECT_EQ(sim::Net().closes, std::vector<std::string>{c.seen});
        EXPECT_EQ(sim::CountCalls("send 0"), c.zeroSends);
        // The shorter prefix also matches the sends of 0 bytes, so equal counts mean that no send
        // carried data.
        EXPECT_EQ(sim::CountCalls("send"), c.zeroSends) << "never a byte of its own";
        EXPECT_EQ(sim::CountCalls("shutdown"), c.shutdowns);
        EXPECT_EQ(sim::Net().deliveredBytes, 0u);
        EXPECT_EQ(port->Socket, INVALID_SOCKET);
        ClosePort(port_);
        port_ = NULL;
    }
}

} // namespace
