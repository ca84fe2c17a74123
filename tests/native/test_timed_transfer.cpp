// The timed send and receive loops: block splitting, progress, deadlines and error codes.
#include "sim_fixture.h"
#include "transport/timed_transfer.h"

#include <functional>

namespace {

using TransferTest = SimTest;
using sim::KEEP_ERROR;

// Bytes that show a misplaced piece. Multiples of 7 alone would repeat every 256 bytes; the added
// i >> 8 shifts each run of 256 by one, so byte 0 is 0 while byte 256 is 1.
std::vector<BYTE> Pattern(size_t length) {
    std::vector<BYTE> data(length);
    for (size_t i = 0; i < length; i++) {
        data[i] = (BYTE)(i * 7 + (i >> 8));
    }
    return data;
}

// offers holds the length passed to each send, in order. The length is signed, so a negative one
// can be asked for.
struct SplitCase {
    LONG length;
    std::vector<int> offers;
};

// 200000 splits into three blocks of 65536, together 196608, and a last one of 3392. A length of 0
// or less succeeds without touching the socket, the counter or the status.
TEST_F(TransferTest, BuffersGoOutInBlocksOfAtMost65536) {
    const SplitCase cases[] = {
        {0, {}},
        {-5, {}},
        {1, {1}},
        {65536, {65536}},
        {65537, {65536, 1}},
        {200000, {65536, 65536, 65536, 3392}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.length);
        sim::Reset();
        PortContext* port = Connected();
        port->Status = PORT_STATUS_CONNECT_FAILED; // untouched by a call that succeeds
        // At least one byte is made, so the pointer is valid for the lengths 0 and -5 too and only
        // the length can keep the loop from sending.
        std::vector<BYTE> data = Pattern(c.length > 0 ? (size_t)c.length : 1);
        LONG counter = 5; // the loops add to it, never reset it
        EXPECT_TRUE(SendChunked(port, port->Socket, data.data(), c.length, &counter));
        EXPECT_EQ(sim::Net().sendOffers, c.offers);
        EXPECT_EQ(counter, 5 + (c.length > 0 ? c.length : 0));
        EXPECT_EQ(port->Status, PORT_STATUS_CONNECT_FAILED);
        if (c.length > 0) {
            EXPECT_EQ(sim::Net().delivered, std::string(data.begin(), data.end()));
        } else {
            EXPECT_TRUE(sim::Calls().empty()) << "no wait and no send";
        }
        EndCase();
    }
}

// 70000 is more than one block, so the loop has to go on to a second block of 4464 bytes with no
// counter to add to.
TEST_F(TransferTest, CounterIsOptional) {
    PortContext* port = Connected();
    std::vector<BYTE> data = Pattern(70000);
    EXPECT_TRUE(SendChunked(port, port->Socket, data.data(), 70000, NULL));
    EXPECT_EQ(sim::Net().deliveredBytes, 70000u);
}

struct BlockFailureCase {
    const char* what;
    // The results of successive sends, each a byte count or SOCKET_ERROR with the last error that
    // goes with it.
    std::deque<sim::Io> sends; // then the printer takes nothing more
    LONG status;
    std::vector<int> offers;
};

// The first block is taken whole and the second only for 1000 bytes, so its other 64536 are
// offered next. In the reset case that offer fails; in the stall case the socket does not become
// writable again, so the offer is never made. Either way the counter ends at 65536 + 1000 = 66536,
// and the remaining 68928 bytes of the later blocks stay unsent.
TEST_F(TransferTest, FailedSecondBlockKeepsWhatWasTakenAndOffersNoMore) {
    const BlockFailureCase cases[] = {
        {"second block resets after 1 000",
         {{65536, 0}, {1000, 0}, {SOCKET_ERROR, WSAECONNRESET}},
         PORT_STATUS_SOCKET_ERROR,
         {65536, 65536, 64536}},
        {"second block stalls after 1 000",
         {{65536, 0}, {1000, 0}},
         PORT_STATUS_TIMEOUT,
         {65536, 65536}},
    };
    for (const BlockFailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Reset();
        PortContext* port = Connected();
        sim::Net().sends = c.sends;
        // Applies once the scripted sends are used up; without it the printer would take the rest
        // and the stall would not happen.
        sim::Net().sendBudget = 0;
        std::vector<BYTE> data = Pattern(200000);
        LONG counter = 0;
        EXPECT_FALSE(SendChunked(port, port->Socket, data.data(), 200000, &counter));
        EXPECT_EQ(counter, 66536);
        EXPECT_EQ(port->Status, c.status);
        EXPECT_EQ(sim::Net().sendOffers, c.offers) << "no later block is offered";
        EXPECT_EQ(sim::CountCalls("closesocket"), 0) << "the socket is left to the caller";
        EndCase();
    }
}

// The second send moves the mark to 15000. The wait ending at 30000 is then only 15000 ms past it,
// below the limit of 20000, so one more wait follows and the call fails at 45000. Had the mark
// stayed at the first send, it would have failed at 30000.
TEST_F(TransferTest, PartialSendsMoveThePositionAndTheProgressMark) {
    PortContext* port = Connected(20000);
    std::vector<BYTE> data = Pattern(1000);
    // 100 at 0 ms; a wait; 100 at 15 000 ms; then nothing: the deadline counts from 15 000.
    sim::Net().writeWaits = {{1, KEEP_ERROR}, {0, KEEP_ERROR}, {1, KEEP_ERROR}};
    sim::Net().sends = {{100, 0}, {100, 0}};
    sim::Net().sendBudget = 0;
    LONG counter = 0;
    EXPECT_FALSE(SendWithTimeout(port, port->Socket, data.data(), 1000, &counter));
    EXPECT_EQ(counter, 200);
    EXPECT_EQ(port->Status, PORT_STATUS_TIMEOUT);
    // The second offer starts behind the 100 bytes already taken. The 800 left after it are not
    // offered, as the socket does not become writable again.
    EXPECT_EQ(sim::Net().sendOffers, (std::vector<int>{1000, 900}));
    EXPECT_EQ(sim::Tick(), 45000u) << "20 000 ms without progress, tested after each wait";
    EXPECT_EQ(sim::Net().delivered, std::string(data.begin(), data.begin() + 200));
}

// The send at 15000 ms takes 0 bytes. That is neither an error nor an end, so the loop goes on,
// but the mark stays where the first send put it and the wait ending at 30000 is past the limit of
// 20000.
TEST_F(TransferTest, SendOfNothingIsNoProgress) {
    PortContext* port = Connected(20000);
    std::vector<BYTE> data = Pattern(1000);
    sim::Net().writeWaits = {{1, KEEP_ERROR}, {0, KEEP_ERROR}, {1, KEEP_ERROR}};
    sim::Net().sends = {{100, 0}, {0, 0}};
    sim::Net().sendBudget = 0;
    LONG counter = 0;
    EXPECT_FALSE(SendWithTimeout(port, port->Socket, data.data(), 1000, &counter));
    EXPECT_EQ(counter, 100);
    EXPECT_EQ(sim::Net().sendOffers, (std::vector<int>{1000, 900}));
    EXPECT_EQ(sim::Tick(), 30000u) << "the mark stayed at 0";
}

// A send that completes the buffer has to count before the deadline is tested. In the other order
// the call would report a timeout for data the printer has already taken.
TEST_F(TransferTest, SendTakingTheRestSucceedsPastTheDeadline) {
    PortContext* port = Connected(1000);
    std::vector<BYTE> data = Pattern(500);
    sim::Net().writeWaits = {{1, KEEP_ERROR, 5000}}; // writable only after 5 000 ms
    LONG counter = 0;
    EXPECT_TRUE(SendWithTimeout(port, port->Socket, data.data(), 500, &counter));
    EXPECT_EQ(counter, 500);
    EXPECT_EQ(port->Status, PORT_STATUS_OK);
}

struct DeadlineCase {
    const char* what;
    DWORD timeout;
    // Values just below the largest DWORD make the tick counter pass through 0 during the first
    // wait.
    DWORD startTick;
    int timedOutWaits; // scripted select time-outs before the printer takes everything (-1: never)
    int firstSend;     // bytes the first writable pass takes (-1: the printer never gets writable)
    BOOL result;
    // The number of waits, each asked for 15000 ms whatever the timeout is.
    int selects;
    DWORD elapsed;
};

// The limit does not shorten a wait, so a timeout of 1000 still takes 15000 ms and one of 15001
// takes two waits, 30000 ms. Reaching the limit exactly is enough to fail: 15000 needs one wait
// only. With timeout 0 a partial send fails at once, because 0 ms since the progress already meets
// the limit.
TEST_F(TransferTest, SendDeadlineIsTimeoutWithoutProgressTestedAfterEachWait) {
    const DeadlineCase cases[] = {
        {"timeout 0: one pass, partial send", 0, 0, 0, 10, FALSE, 1, 0},
        {"timeout 0: one pass, never writable", 0, 0, -1, -1, FALSE, 1, 15000},
        {"timeout 1 000: one whole wait", 1000, 0, -1, -1, FALSE, 1, 15000},
        {"timeout 15 000: one wait", 15000, 0, -1, -1, FALSE, 1, 15000},
        {"timeout 15 001: two waits", 15001, 0, -1, -1, FALSE, 2, 30000},
        {"default timeout", DEFAULT_JOB_TIMEOUT_MS, 0, -1, -1, FALSE, 4, DEFAULT_JOB_TIMEOUT_MS},
        {"default timeout, writable after 3 waits", DEFAULT_JOB_TIMEOUT_MS, 0, 3, -1, TRUE, 4,
         45000},
        {"wrap between mark and test", 20000, 0xFFFFFFFFu - 5000, -1, -1, FALSE, 2, 30000},
        {"wrap, writable in time", DEFAULT_JOB_TIMEOUT_MS, 0xFFFFFFFFu - 5000, 2, -1, TRUE, 3,
         30000},
        {"infinite: keeps waiting", INFINITE_TIMEOUT, 0, 200, -1, TRUE, 201, 3000000},
    };
    for (const DeadlineCase& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Reset();
        PortContext* port = Connected(c.timeout);
        // Set after Connected, so that the send starts at exactly this tick and the elapsed time
        // below covers nothing else.
        sim::SetTick(c.startTick);
        sim::Network& net = sim::Net();
        if (c.timedOutWaits >= 0) {
            for (int i = 0; i < c.timedOutWaits; i++) {
                net.writeWaits.push_back({0, KEEP_ERROR});
            }
        } else if (c.firstSend < 0) {
            net.sendBudget = 0; // never writable
        }
        // The first writable pass takes this many bytes and later ones none, which leaves the
        // buffer unfinished.
        if (c.firstSend >= 0) {
            net.sends = {{c.firstSend, 0}};
            net.sendBudget = 0;
        }
        std::vector<BYTE> data = Pattern(4096);
        LONG counter = 0;
        EXPECT_EQ(SendWithTimeout(port, port->Socket, data.data(), 4096, &counter), c.result);
        EXPECT_EQ(sim::CountCalls("select write 15000"), c.selects);
        // Unsigned subtraction stays right across the wrap: from 4294962295 the counter runs 30000
        // ms to 24999, and the difference modulo 2 to the power 32 is 30000 again.
        EXPECT_EQ((DWORD)(sim::Tick() - c.startTick), c.elapsed);
        EXPECT_EQ(port->Status, c.result ? PORT_STATUS_OK : PORT_STATUS_TIMEOUT);
        EXPECT_EQ(counter, c.result ? 4096 : (c.firstSend > 0 ? c.firstSend : 0));
        EndCase();
    }
}

// A send without a limit never gives up while the printer makes no progress, not even after a
// pass that took as long as the largest finite timeout. The timeout is spelled out as the host
// sets it, so a wrong constant cannot pass for it.
TEST_F(TransferTest, SendWithoutLimitNeverGivesUp) {
    // 0xFFFFFFFE is the largest finite limit, and 0xFFFFFFFF equals the value that stands for no
    // limit. A loop that compared the elapsed time with that value as with a plain number would
    // give up in the last case.
    for (DWORD elapsed : {1u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(elapsed);
        sim::Reset();
        PortContext* port = StartDocument();
        COMMTIMEOUTS timeouts = {0, 0, 0, 0, 0xFFFFFFFFu};
        // This has to follow the start of the document, which puts the timeout back to
        // DEFAULT_JOB_TIMEOUT_MS.
        ASSERT_TRUE(SetPortTimeOuts(port_, &timeouts, 0));
        ASSERT_TRUE(OpenPrinterConnection(port));
        // Writable after that long, but the printer takes nothing; then it takes everything.
        sim::Net().writeWaits = {{1, KEEP_ERROR, elapsed}};
        sim::Net().sends = {{SOCKET_ERROR, WSAEWOULDBLOCK}};
        std::vector<BYTE> data = Pattern(4096);
        LONG counter = 0;
        EXPECT_TRUE(SendWithTimeout(port, port->Socket, data.data(), 4096, &counter));
        EXPECT_EQ(counter, 4096);
        EXPECT_EQ(port->Status, PORT_STATUS_OK);
        // The would-block took nothing, so the second send offers the whole buffer again.
        EXPECT_EQ(sim::CountCalls("send 4096"), 2);
        EndCase();
    }
}

// One row serves for sending and for receiving: arrange scripts the network, and result says
// whether the transfer gets through in the end.
struct ErrorCase {
    const char* what;
    std::function<void(sim::Network&)> arrange;
    DWORD staleError; // the thread's last error before the call (the host's previous write)
    BOOL result;
    LONG status;
};

// Both loops judge a wait that returned 0, and a would-block, the same way.
std::vector<ErrorCase> ErrorCases(bool forWrite) {
    // The written return type keeps this a reference to the network's own queue. A deduced one
    // would return a copy, and the scripts assigned below would be lost.
    auto waits = [forWrite](sim::Network& net) -> std::deque<sim::Wait>& {
        return forWrite ? net.writeWaits : net.readWaits;
    };
    auto ios = [forWrite](sim::Network& net) -> std::deque<sim::Io>& {
        return forWrite ? net.sends : net.recvs;
    };
    // The lambdas capture by copy because they are called after this function has returned, when
    // its locals are gone.
    return {
        {"timed out, last error 0",
         [=](sim::Network& n) {
             waits(n) = {{0, 0}};
         },
         0, TRUE, PORT_STATUS_OK},
        {"timed out, would block",
         [=](sim::Network& n) {
             waits(n) = {{0, WSAEWOULDBLOCK}};
         },
         0, TRUE, PORT_STATUS_OK},
        {"select failed, last error 0",
         [=](sim::Network& n) {
             // The last error decides, not the return value: a failed select with code 0 is taken
             // as a wait that timed out, and the next pass goes through.
             waits(n) = {{SOCKET_ERROR, 0}};
         },
         0, TRUE, PORT_STATUS_OK},
        {"timed out with a code of its own",
         [=](sim::Network& n) {
             // The reverse case: select returns 0 as for a timeout, but the code it sets is an
             // error, so the transfer fails.
             waits(n) = {{0, WSAENETDOWN}};
         },
         0, FALSE, PORT_STATUS_SOCKET_ERROR},
        {"select failed with a code",
         [=](sim::Network& n) {
             waits(n) = {{SOCKET_ERROR, 10022}};
         },
         0, FALSE, PORT_STATUS_SOCKET_ERROR},
        {"stale ERROR_NOT_READY, select leaves it",
         [=](sim::Network& n) {
             // The select leaves the last error alone, so the code of an earlier call is still
             // there afterwards. Taken for the select's own, it would fail a transfer that has
             // only waited.
             waits(n) = {{0, KEEP_ERROR}};
         },
         ERROR_NOT_READY, TRUE, PORT_STATUS_OK},
        {"stale ERROR_FILE_NOT_FOUND, select leaves it",
         [=](sim::Network& n) {
             waits(n) = {{0, KEEP_ERROR}};
         },
         ERROR_FILE_NOT_FOUND, TRUE, PORT_STATUS_OK},
        {"would block after ready",
         [=](sim::Network& n) {
             // Ready and yet nothing transferred: the loop has to wait again instead of failing.
             ios(n) = {{SOCKET_ERROR, WSAEWOULDBLOCK}};
         },
         0, TRUE, PORT_STATUS_OK},
        {"reset",
         [=](sim::Network& n) {
             ios(n) = {{SOCKET_ERROR, WSAECONNRESET}};
         },
         0, FALSE, PORT_STATUS_SOCKET_ERROR},
        {"aborted",
         [=](sim::Network& n) {
             ios(n) = {{SOCKET_ERROR, WSAECONNABORTED}};
         },
         0, FALSE, PORT_STATUS_SOCKET_ERROR},
    };
}

TEST_F(TransferTest, SendJudgesWaitsAndErrorsByTheirOwnCode) {
    for (const ErrorCase& c : ErrorCases(true)) {
        SCOPED_TRACE(c.what);
        sim::Reset();
        PortContext* port = Connected();
        c.arrange(sim::Net());
        // Set after the connection is made and the network arranged, so that the code is still in
        // place when the send begins.
        SetLastError(c.staleError);
        std::vector<BYTE> data = Pattern(100);
        EXPECT_EQ(SendWithTimeout(port, port->Socket, data.data(), 100, NULL), c.result);
        EXPECT_EQ(port->Status, c.status);
        EXPECT_EQ(sim::Net().deliveredBytes, c.result ? 100u : 0u);
        EndCase();
    }
}

// The same rows as for sending, with the scripts put on the read side. The rows that get through
// return the 9 bytes of "PJL READY" from a later or the first pass; those that fail return 0, and
// only the status tells why.
TEST_F(TransferTest, ReceiveJudgesWaitsAndErrorsByTheirOwnCode) {
    for (const ErrorCase& c : ErrorCases(false)) {
        SCOPED_TRACE(c.what);
        sim::Reset();
        // No deadline, so that a wait judged a timeout is followed by the pass that reads.
        PortContext* port = Connected(INFINITE_TIMEOUT);
        sim::Net().inbox = "PJL READY";
        c.arrange(sim::Net());
        SetLastError(c.staleError);
        BYTE buffer[64];
        LONG n = RecvWithTimeout(port, port->Socket, buffer, sizeof(buffer));
        EXPECT_EQ(n, c.result ? 9 : 0);
        EXPECT_EQ(port->Status, c.status);
        EndCase();
    }
}

TEST_F(TransferTest, InvalidSocketFailsAtTheFirstWait) {
    PortContext* port = StartDocument();
    // Without a limit the calls can end only because the error is recognised; a loop that took it
    // for a timeout would go on waiting.
    port->Timeout = INFINITE_TIMEOUT;
    BYTE buffer[16] = {0};
    // Cleared first, so that the WSAENOTSOCK read below must come from the send's own wait.
    SetLastError(0);
    EXPECT_FALSE(SendChunked(port, INVALID_SOCKET, buffer, sizeof(buffer), NULL));
    EXPECT_EQ(port->Status, PORT_STATUS_SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    // Put back, so that the receive has to set the error status itself.
    port->Status = PORT_STATUS_OK;
    EXPECT_EQ(RecvWithTimeout(port, INVALID_SOCKET, buffer, sizeof(buffer)), 0);
    EXPECT_EQ(port->Status, PORT_STATUS_SOCKET_ERROR);
    // One select for each of the two calls: the error ends the loop without a second try.
    EXPECT_EQ(sim::CountCalls("select"), 2);
    EXPECT_EQ(sim::CountCalls("send"), 0);
    EXPECT_EQ(sim::CountCalls("recv"), 0);
}

struct RecvCase {
    const char* what;
    DWORD timeout;
    std::function<void(sim::Network&)> arrange;
    LONG size;
    LONG result;
    LONG status; // before the call: PORT_STATUS_CONNECT_FAILED, which a success leaves alone
    DWORD elapsed;
};

// For a receive the timeout matters only when it is infinite: 0, 5 and the default all end after
// one wait of 100 ms. Without a limit the waits repeat, so data after 50 of them arrives at 5000
// ms. A receive of 0 then returns at once, whether the printer closed or the buffer has no room.
TEST_F(TransferTest, ReceiveReturnsOneReceiveOrEndsAfter100Ms) {
    const RecvCase cases[] = {
        {"data waiting", DEFAULT_JOB_TIMEOUT_MS, [](sim::Network& n) { n.inbox = "0123456789"; },
         64, 10, PORT_STATUS_CONNECT_FAILED, 0},
        {"more than the buffer", DEFAULT_JOB_TIMEOUT_MS,
         [](sim::Network& n) { n.inbox = std::string(300, 'a'); }, 256, 256,
         PORT_STATUS_CONNECT_FAILED, 0},
        {"nothing, default timeout", DEFAULT_JOB_TIMEOUT_MS, [](sim::Network&) {}, 64, 0,
         PORT_STATUS_TIMEOUT, 100},
        {"nothing, timeout 0", 0, [](sim::Network&) {}, 64, 0, PORT_STATUS_TIMEOUT, 100},
        {"nothing, timeout 5", 5, [](sim::Network&) {}, 64, 0, PORT_STATUS_TIMEOUT, 100},
        {"printer closed, finite", DEFAULT_JOB_TIMEOUT_MS,
         [](sim::Network& n) {
             n.peerClosed = true;
             n.readyWaitMs = 1;
         },
         64, 0, PORT_STATUS_TIMEOUT, 100},
        {"data after two waits", DEFAULT_JOB_TIMEOUT_MS,
         [](sim::Network& n) {
             // Only the first of these waits is used. It takes the full 100 ms, so the read ends
             // before it gets to "ok".
             n.readWaits = {{0, KEEP_ERROR}, {0, WSAEWOULDBLOCK}};
             n.inbox = "ok";
         },
         64, 0, PORT_STATUS_TIMEOUT, 100}, // the deadline passed at the first test
        {"data after 50 ms", DEFAULT_JOB_TIMEOUT_MS,
         [](sim::Network& n) {
             n.readWaits = {{1, KEEP_ERROR, 50}};
             n.inbox = "ok";
         },
         64, 2, PORT_STATUS_CONNECT_FAILED, 50},
        {"infinite: data after 50 waits", INFINITE_TIMEOUT,
         [](sim::Network& n) {
             n.readWaits.assign(50, sim::Wait{0, KEEP_ERROR});
             n.inbox = "late";
         },
         64, 4, PORT_STATUS_CONNECT_FAILED, 5000},
        {"infinite: printer closed returns at once", INFINITE_TIMEOUT,
         [](sim::Network& n) { n.peerClosed = true; }, 64, 0, PORT_STATUS_TIMEOUT, 0},
        {"infinite: no room in the buffer", INFINITE_TIMEOUT,
         [](sim::Network& n) { n.inbox = "waiting"; }, 0, 0, PORT_STATUS_TIMEOUT, 0},
        {"infinite: reset", INFINITE_TIMEOUT,
         [](sim::Network& n) {
             n.recvs = {{SOCKET_ERROR, WSAECONNRESET}};
         },
         64, 0, PORT_STATUS_SOCKET_ERROR, 0},
    };
    for (const RecvCase& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Reset();
        PortContext* port = Connected(c.timeout);
        port->Status = PORT_STATUS_CONNECT_FAILED;
        c.arrange(sim::Net());
        BYTE buffer[512];
        EXPECT_EQ(RecvWithTimeout(port, port->Socket, buffer, c.size), c.result);
        EXPECT_EQ(port->Status, c.status);
        EXPECT_EQ(sim::Tick(), c.elapsed);
        EXPECT_FALSE(sim::Net().blockedForever);
        // Each recorded wait must be a read wait of 100 ms; one of another length or direction
        // would make the two counts differ.
        EXPECT_EQ(sim::CountCalls("select read 100"), (int)sim::Net().waits.size());
        EndCase();
    }
}

// Once a receive has returned 0 nothing more can arrive, and every further select would find the
// socket readable at once: the read sleeps out the rest of its 100 ms instead of polling, and
// still ends with 0 and PORT_STATUS_TIMEOUT once they have passed, as an empty read does.
struct ClosedReadCase {
    const char* what;
    DWORD timeout;
    DWORD startTick;
    DWORD readyAfterMs;  // ms the select takes to find the socket readable
    DWORD sleepGrain;    // every Sleep lasts at least this long
    LONG size;           // of the buffer
    DWORD elapsed;       // ms the read took
    // Has to stay the last member, because its default lets the rows without a shortfall leave it
    // out.
    DWORD shortfall = 0; // every Sleep ends this much early by the tick counter
};

// The rest of the 100 ms is counted from the start of the read: a close found at 30 leaves 70 to
// sleep, and one found at 100 leaves nothing. With the coarse timer the close is found at 95, the
// missing 5 ms become a sleep of 16, and the read ends at 111. From 0xFFFFFFC0 the counter wraps
// after 64 ms, in the middle of the sleep.
TEST_F(TransferTest, ReadThatFindsThePrinterClosedSleepsOutItsDeadline) {
    const ClosedReadCase cases[] = {
        {"closed at once", DEFAULT_JOB_TIMEOUT_MS, 0, 0, 0, 64, 100},
        {"closed after 30 ms", DEFAULT_JOB_TIMEOUT_MS, 0, 30, 0, 64, 100},
        {"closed after 99 ms", DEFAULT_JOB_TIMEOUT_MS, 0, 99, 0, 64, 100},
        {"closed after 100 ms", DEFAULT_JOB_TIMEOUT_MS, 0, 100, 0, 64, 100},
        {"timeout 0", 0, 0, 0, 0, 64, 100},
        {"a coarse timer", DEFAULT_JOB_TIMEOUT_MS, 0, 95, 16, 64, 111},
        {"the tick counter wraps", DEFAULT_JOB_TIMEOUT_MS, 0xFFFFFFC0u, 10, 0, 64, 100},
        {"no room in the buffer", DEFAULT_JOB_TIMEOUT_MS, 0, 0, 0, 0, 100},
        // A sleep may end early: the read tests its deadline again and sleeps on.
        {"sleeps end 15 ms early", DEFAULT_JOB_TIMEOUT_MS, 0, 0, 0, 64, 100, 15},
        {"sleeps end 60 ms early", DEFAULT_JOB_TIMEOUT_MS, 0, 30, 0, 64, 100, 60},
    };
    for (const ClosedReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Reset();
        PortContext* port = Connected(c.timeout);
        sim::Net().peerClosed = true;
        sim::Net().readyWaitMs = c.readyAfterMs;
        sim::SetSleepGrain(c.sleepGrain);
        sim::SetSleepShortfall(c.shortfall);
        sim::SetTick(c.startTick);
        BYTE buffer[64];
        EXPECT_EQ(RecvWithTimeout(port, port->Socket, buffer, c.size), 0);
        EXPECT_EQ(port->Status, PORT_STATUS_TIMEOUT);
        EXPECT_EQ((DWORD)(sim::Tick() - c.startTick), c.elapsed);
        // The deadline must be reached by sleeping: a loop that polled the closed socket would
        // show more selects here, although result, status and time could be the same.
        EXPECT_EQ(sim::CountCalls("select"), 1) << "no pass after the receive of 0";
        EXPECT_EQ(sim::CountCalls("recv"), 1);
        EndCase();
    }
}

// Whole seconds go to tv_sec and the rest, times 1000, to tv_usec: 1500 ms become 1 and 500000,
// while 999 ms stay below a second as 0 and 999000.
TEST_F(TransferTest, WaitsConvertToTimevalWithoutLoss) {
    PortContext* port = Connected();
    const struct {
        DWORD ms;
        long sec;
        long usec;
    } cases[] = {{15000, 15, 0}, {100, 0, 100000}, {1500, 1, 500000}, {0, 0, 0}, {999, 0, 999000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        EXPECT_TRUE(WaitWritable(port->Socket, c.ms));
        // The last recorded wait belongs to the call just made, so it has to be looked at before
        // the next call adds its own.
        EXPECT_EQ(sim::Net().waits.back().tv_sec, c.sec);
        EXPECT_EQ(sim::Net().waits.back().tv_usec, c.usec);
        EXPECT_FALSE(WaitReadable(port->Socket, c.ms)) << "nothing to read";
        EXPECT_EQ(sim::Net().waits.back().tv_sec, c.sec);
        EXPECT_EQ(sim::Net().waits.back().tv_usec, c.usec);
    }
    // Five lengths give five selects in each direction, so the wait of 0 ms asks the socket too.
    EXPECT_EQ(sim::CountCalls("select write"), 5);
    EXPECT_EQ(sim::CountCalls("select read"), 5);
}

} // namespace
