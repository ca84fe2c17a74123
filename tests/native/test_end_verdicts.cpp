// The verdict at the end of a document, one per order of events the printer can give: what the
// trace's last line says, whether the end was a write fault, and how the printer saw the
// connection end. EndDocPort succeeds in every case.
#include "sim_fixture.h"

#include <functional>

namespace {

using EndVerdictTest = SimTest;

// The size also stands as text in Ended() and in the write-fault lines of the rows ("10000
// bytes"), so a change here must be made there too.
BYTE g_job[10000];

// One row of the table: what the printer does at the end of the job, and the three things that
// must follow from it, two trace lines and the way the connection was closed.
struct VerdictCase {
    std::string what;
    // In milliseconds. It is set on the port and bounds the wait at the end of the document; the
    // rows with 60000 are decided by an event long before it passes.
    DWORD timeout;
    // Run between WritePort and EndDocPort, so the results it queues are met only by the socket
    // calls that end the document.
    std::function<void()> printer; // what the printer did once every byte was taken
    std::string fault;             // the write-fault line, or "" for none
    // Without the newline, which Ended() adds.
    std::string ended;             // the document-ended line's text after "bytes in "
    // "end" or "reset". It is compared with the whole list of closes, so a second close of the
    // connection would fail the row too.
    std::string seen;              // how the printer saw the connection end
};

const std::string CLOSED_ANYWAY = "; the connection is closed, and whether the printer gets the "
                                  "rest cannot be told: what it sends from now on is answered "
                                  "with a reset";

std::string Ended(const std::string& how) {
    return "kvport LPT_KV: document ended: 10000 bytes in " + how + "\n";
}

// A reset before the end of the data is any of the three reset codes; the rows of each are alike.
std::vector<VerdictCase> ResetRows(int code, const std::string& name) {
    // The functions run after this one has returned, so they capture the code by value; a captured
    // reference would dangle.
    return {
        {"reset, nothing before it, seen before the half-close: " + name, 60000,
         [code] {
             sim::Net().recvs = {{SOCKET_ERROR, code}};
         },
         "",
         "0 ms; reset after the end of the data: whether the printer read the whole job "
         "cannot be told (" +
             name + ", 0 ms after the end of the data)",
         "reset"},
        {"replies, then a reset, before the half-close: " + name, 60000,
         [code] {
             // The second reply fills a whole read of 1024 bytes: a full read does not end the
             // look, which goes on and finds the reset.
             sim::Net().recvs = {{6, 0}, {1024, 0}, {SOCKET_ERROR, code}};
         },
         "",
         "0 ms; reset after the end of the data: whether the printer read the whole job "
         "cannot be told (" +
             name + ", 0 ms after the end of the data)",
         "reset"},
        {"reset during the drain: " + name, 60000,
         [code] {
             // The first WSAEWOULDBLOCK ends the look, so the half-close follows. The drain then
             // finds nothing at 0 ms and at 1 ms, sleeping 1 ms after each, and meets the reset at
             // 2 ms. The printer has seen an orderly end by then, hence "end".
             sim::Net().recvs = {{SOCKET_ERROR, WSAEWOULDBLOCK},
                                 {SOCKET_ERROR, WSAEWOULDBLOCK},
                                 {SOCKET_ERROR, WSAEWOULDBLOCK},
                                 {SOCKET_ERROR, code}};
         },
         "",
         "2 ms; reset after the end of the data: whether the printer read the whole job "
         "cannot be told (" +
             name + ", 2 ms after the end of the data)",
         "end"},
        {"end of stream before the end of the data, then a reset: " + name, 60000,
         [code] {
             // The end of stream alone is no fault, as a row in Rows() shows. It becomes one here
             // because a send made while the document is being ended fails with the code.
             sim::Net().peerClosed = true;
             sim::Net().sends = {{SOCKET_ERROR, code}};
         },
         "kvport LPT_KV: write fault: the printer closed its side before the end of the data, "
         "and the connection then failed with " +
             name +
             "; 10000 bytes in the document, not all of them read; the connection is "
             "reset\n",
         "0 ms; its connection had been reset after a write fault", "reset"},
        {"end of stream before the end of the data, a reset in the drain: " + name, 60000,
         [code] {
             // A read of 0 bytes is the end of the stream. It is all that parts this row from the
             // first one: the same reset without it gives no write fault, and after it does.
             sim::Net().recvs = {{0, 0}, {SOCKET_ERROR, code}};
         },
         "kvport LPT_KV: write fault: the printer closed its side before the end of the data, "
         "and the connection then failed with " +
             name +
             "; 10000 bytes in the document, not all of them read; the connection is "
             "reset\n",
         "0 ms; its connection had been reset after a write fault", "reset"},
    };
}

// Ten rows of their own, then five from ResetRows() for each of the three reset codes, 25 in all.
std::vector<VerdictCase> Rows() {
    // The timeout rows rest on the pace of reading: the look takes up to 64 KiB at no cost in
    // time, the drain 1 KiB per millisecond. Of 2 MiB, 64 KiB go to the look and about 1500 KiB to
    // the drain, so data is still waiting when 1500 ms have passed. Of 464 KiB, the drain's 400
    // are gone after about 400 ms, which leaves some 1100 ms of silence, and the verdict is
    // "silent".
    std::vector<VerdictCase> rows = {
        {"the printer reads everything and closes after the end", 60000,
         [] { sim::Net().closesAtEndOfData = true; }, "",
         "0 ms; the printer closed its side 0 ms after the end of the data", "end"},
        {"replies, then closes after the end", 60000,
         [] {
             // Three reads (1024, 1024 and 952 bytes), well within the look's limit, so the
             // replies add no time to the verdict.
             sim::Net().inbox = std::string(3000, 'r');
             sim::Net().closesAtEndOfData = true;
         },
         "", "0 ms; the printer closed its side 0 ms after the end of the data", "end"},
        {"ended its side before the end and still takes data", 60000,
         [] { sim::Net().peerClosed = true; }, "",
         "0 ms; the printer had closed its side before the end of the data and sent no reset; "
         "whether it read the whole job cannot be told",
         "end"},
        {"replies, then ends its side before the end, still takes data", 60000,
         [] {
             sim::Net().inbox = "BUSY\r\n";
             sim::Net().peerClosed = true;
         },
         "",
         "0 ms; the printer had closed its side before the end of the data and sent no reset; "
         "whether it read the whole job cannot be told",
         "end"},
        {"replies, ends its side, refuses the data", 60000,
         [] {
             sim::Net().inbox = "BUSY\r\n";
             sim::Net().peerClosed = true;
             sim::Net().sends = {{SOCKET_ERROR, WSAECONNRESET}};
         },
         "kvport LPT_KV: write fault: the printer closed its side before the end of the data, and "
         "the connection then failed with WSAECONNRESET (10054: reset by the printer); 10000 "
         "bytes in the document, not all of them read; the connection is reset\n",
         "0 ms; its connection had been reset after a write fault", "reset"},
        {"a read before the end fails with a code that is no reset", 60000,
         [] {
             // A reset at this same point is no write fault (see ResetRows), but another error
             // before the end of the data is.
             sim::Net().recvs = {{6, 0}, {SOCKET_ERROR, WSAENETDOWN}};
         },
         "kvport LPT_KV: write fault: before the end of the data the connection failed with "
         "WSAENETDOWN (10050: network down); 10000 bytes in the document, not all of them read; "
         "the connection is reset\n",
         "0 ms; its connection had been reset after a write fault", "reset"},
        {"a read in the drain fails with a code that is no reset", 60000,
         [] {
             // The first result ends the look, so the error falls to the drain's first read, at 0
             // ms. The half-close has been made by then: the failure is told in the last line
             // only, and no write fault is reported.
             sim::Net().recvs = {{SOCKET_ERROR, WSAEWOULDBLOCK}, {SOCKET_ERROR, WSAENETDOWN}};
         },
         "",
         "0 ms; a read after the end of the data failed after 0 ms with WSAENETDOWN (10050: "
         "network "
         "down)",
         "end"},
        {"the timeout passes, the printer silent", 500, [] {}, "",
         "500 ms; the printer was silent and had not closed its side when the timeout passed "
         "(500 ms, timeout 500 ms)" +
             CLOSED_ANYWAY,
         "end"},
        {"the timeout passes, the printer still sending", 1500,
         [] { sim::Net().inbox = std::string(2 * 1024 * 1024, 'r'); }, "",
         "1500 ms; the printer was still sending and had not closed its side when the timeout "
         "passed (1500 ms, timeout 1500 ms)" +
             CLOSED_ANYWAY,
         "end"},
        {"the timeout passes, the printer silent for the last second", 1500,
         [] {
             // Sends for the first 400 ms of the drain (past the look's 64 KiB), then nothing.
             sim::Net().inbox = std::string((64 + 400) * 1024, 'r');
         },
         "",
         "1500 ms; the printer was silent and had not closed its side when the timeout passed "
         "(1500 ms, timeout 1500 ms)" +
             CLOSED_ANYWAY,
         "end"},
    };
    // make_pair turns the literals into pointers, so texts of different lengths still give pairs
    // of one type, as the list needs.
    for (const auto& code : {std::make_pair(WSAECONNRESET, "WSAECONNRESET (10054: reset by the "
                                                           "printer)"),
                             std::make_pair(WSAENETRESET, "WSAENETRESET (10052: connection dropped "
                                                          "by the network)"),
                             std::make_pair(WSAECONNABORTED, "WSAECONNABORTED (10053: connection "
                                                             "aborted on this machine)")}) {
        std::vector<VerdictCase> more = ResetRows(code.first, code.second);
        rows.insert(rows.end(), more.begin(), more.end());
    }
    return rows;
}

TEST_F(EndVerdictTest, EachOrderOfEventsHasItsVerdict) {
    for (const VerdictCase& c : Rows()) {
        SCOPED_TRACE(c.what);
        // Each row starts from a fresh simulation; results left unread or lines traced by the row
        // before would otherwise count in this one.
        sim::Reset();
        sim::SetDword(PortKey("LPT_KV"), "Trace", 1);
        StartDocument();
        COMMTIMEOUTS cto = {0, 0, 0, 0, c.timeout};
        ASSERT_TRUE(SetPortTimeOuts(port_, &cto, 0));
        DWORD written = 0;
        ASSERT_TRUE(WritePort(port_, g_job, sizeof(g_job), &written));
        c.printer();
        // The clock and the document's start are both put at 0, so the times in the expected lines
        // count from the call of EndDocPort alone, whatever the connection and the write took.
        sim::SetTick(0);
        Port()->Trace.DocumentStart = 0;
        EXPECT_TRUE(EndDocPort(port_));
        // The lines' sentences; the fields after the tab are the decision tests' business.
        std::vector<std::string> lines;
        for (const std::string& line : sim::DebugLines()) {
            size_t tab = line.find('\t');
            // The cut at the tab takes the line's newline with it, so it is put back.
            lines.push_back(tab == std::string::npos ? line : line.substr(0, tab) + "\n");
        }
        // Also guards the two indexes from the end below.
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines.back(), Ended(c.ended)) << "the last line";
        std::string before = lines[lines.size() - 2];
        if (!c.fault.empty()) {
            EXPECT_EQ(before, c.fault);
        } else {
            EXPECT_EQ(before.find("write fault"), std::string::npos) << before;
        }
        EXPECT_EQ(sim::Net().closes, std::vector<std::string>{c.seen});
        EXPECT_EQ(sim::Net().deliveredBytes, sizeof(g_job)) << "never a byte of its own";
        // Closed here because the next row opens its own port; the fixture's handle is cleared so
        // that it never names a closed one.
        ClosePort(port_);
        port_ = NULL;
    }
}

// The look before the half-close reads what is waiting, and no more than 64 reads of 1 024
// bytes: a printer that sends without pause is drained after the half-close, at the drain's pace.
TEST_F(EndVerdictTest, TheLookBeforeTheEndIsBounded) {
    StartDocument();
    DWORD written = 0;
    ASSERT_TRUE(WritePort(port_, g_job, sizeof(g_job), &written));
    // 100 reads' worth: 64 for the look and 36 for the drain.
    sim::Net().inbox = std::string(100 * 1024, 'r');
    // Lets the drain finish once the replies are read, with no wait for the timeout.
    sim::Net().closesAtEndOfData = true;
    // Drops the calls of the connection and the write, so the list begins with EndDocPort's first.
    sim::ClearCalls();
    EXPECT_TRUE(EndDocPort(port_));
    const std::vector<std::string>& calls = sim::Calls();
    size_t before = 0;
    while (before < calls.size() && calls[before] == "recv 1024") {
        before++;
    }
    EXPECT_EQ(before, 64u);
    ASSERT_LT(before, calls.size());
    // The first call after the 64 reads shows that the look stopped at its limit with data still
    // waiting.
    EXPECT_EQ(calls[before], "setsockopt SO_LINGER 0 0");
    EXPECT_EQ(sim::CountCalls("Sleep 1"), 100 - 64) << "the rest read at the drain's pace";
}

} // namespace
