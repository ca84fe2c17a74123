// The opt-in trace: on or off, the host sees the same results and the platform the same calls;
// on, the lines name the right causes, stay bounded and printable, and leave the last error alone.
#include "port/trace.h"
#include "sim_fixture.h"

#include <functional>

namespace {

using TraceTest = SimTest;

// The source of all bytes written; nothing fills it, so it holds zeros. Its size is the largest
// single write used here, the 200000 of the fault sweep, and a step that wrote more in one call
// would read past its end.
BYTE g_data[200000];

// A host that records what every call gave it: the result, the count and the last error. The
// last error is set to a mark before each call (through the slot's socket-library name, which
// leaves no mark in the call log), so a call that changes it without cause shows.
struct Host {
    // Open fills the handle in and Close puts it back to NULL; the methods between them pass it on
    // unchecked, so their order is up to the steps.
    HANDLE port = NULL;
    std::vector<std::string> seen;

    // The port call has already returned when this body starts, so GetLastError gives what that
    // call left, and a caller must put nothing in between that could change it. A write that
    // returns 1, takes 1000 bytes and leaves the mark alone is recorded as "WritePort 1 1000 77";
    // two runs agree when these strings do.
    void Note(const char* call, BOOL result, DWORD count) {
        seen.push_back(std::string(call) + " " + std::to_string(result) + " " +
                       std::to_string(count) + " " + std::to_string(GetLastError()));
    }
    void Open(const char* name = "LPT_KV") {
        WSASetLastError(77);
        // OpenPort is handed a pointer to writable characters, so the literal is copied first;
        // &copy[0] is a terminated string.
        std::string copy = name;
        Note("OpenPort", OpenPort(&copy[0], &port), 0);
    }
    void Start() {
        WSASetLastError(77);
        Note("StartDocPort", StartDocPort(port), 0);
    }
    void Timeout(DWORD ms) {
        WSASetLastError(77);
        // The value lands in the fifth member, WriteTotalTimeoutConstant; the read timeouts and
        // the write multiplier stay 0.
        COMMTIMEOUTS cto = {0, 0, 0, 0, ms};
        Note("SetPortTimeOuts", SetPortTimeOuts(port, &cto, 0), 0);
    }
    void Write(DWORD count) {
        WSASetLastError(77);
        // A count that the call never sets shows up in the record as 57005. Left uninitialised, it
        // could differ between two runs that behaved the same.
        DWORD written = 0xDEAD;
        BOOL result = WritePort(port, g_data, count, &written);
        Note("WritePort", result, written);
    }
    void Read() {
        WSASetLastError(77);
        BYTE buffer[64];
        DWORD got = 0xDEAD;
        // Just the result and the number of bytes read go into the record; the bytes themselves
        // are not compared.
        BOOL result = ReadPort(port, buffer, sizeof(buffer), &got);
        Note("ReadPort", result, got);
    }
    void End() {
        WSASetLastError(77);
        Note("EndDocPort", EndDocPort(port), 0);
    }
    void Close() {
        WSASetLastError(77);
        Note("ClosePort", ClosePort(port), 0);
        port = NULL;
    }
    // The usual document around the steps in between.
    void Document(const std::function<void(Host&)>& steps) {
        // EndDocPort follows straight after the steps, so what a scenario changes in sim::Net() as
        // its last step is there for the end of the document to meet.
        Open();
        Start();
        steps(*this);
        End();
        Close();
    }
};

// Four ways the registry can hold the Trace value: missing, DWORD 0, the string "1" and DWORD 1.
// The tests expect lines from the last one and silence from the others, the string included.
enum TraceSetting { TRACE_ABSENT, TRACE_ZERO, TRACE_AS_STRING, TRACE_ONE };

// What one run leaves behind. seen and calls are compared between a run with the trace off and one
// with it on; lines is checked by its text.
struct Outcome {
    std::vector<std::string> seen;  // what the host saw
    std::vector<std::string> calls; // the platform's call log, without the trace's own calls
    std::vector<std::string> lines; // the trace's lines
    int traceCalls = 0;             // log entries the trace added
};

// One document on port LPT_KV, HostName 192.0.2.10 unless arrange says otherwise.
Outcome RunDocument(TraceSetting setting, const std::function<void()>& arrange,
                    const std::function<void(Host&)>& steps) {
    // Two outcomes can be compared only if both runs begin in the same state, so each run starts
    // by clearing the simulation. Anything set up before RunDocument is called must therefore be
    // set again in arrange.
    sim::Reset();
    const std::string key = PortKey("LPT_KV");
    sim::SetString(key, "HostName", "192.0.2.10");
    switch (setting) {
    case TRACE_ABSENT:
        break;
    case TRACE_ZERO:
        sim::SetDword(key, "Trace", 0);
        break;
    case TRACE_AS_STRING:
        sim::SetString(key, "Trace", "1");
        break;
    case TRACE_ONE:
        sim::SetDword(key, "Trace", 1);
        break;
    }
    // Runs after the default HostName is written, so that a scenario can replace it, and before
    // the first host call, so that a failure is in place when the port opens.
    arrange();
    Host host;
    steps(host);
    Outcome run;
    run.seen = host.seen;
    run.lines = sim::DebugLines();
    // Each line is one OutputDebugStringA, and may be followed by the trace's restore of the
    // last error that the call changed; nothing else of the trace reaches the platform's log.
    const std::vector<std::string>& calls = sim::Calls();
    // Splits the log into the module's own calls and the trace's. With the entries
    // "OutputDebugStringA ...", "SetLastError ...", "send ...", traceCalls becomes 2 and just the
    // send is kept in calls.
    for (size_t i = 0; i < calls.size(); i++) {
        if (calls[i].compare(0, 19, "OutputDebugStringA ") == 0) {
            run.traceCalls++;
            // A SetLastError is dropped only when it comes right after an output call. One
            // anywhere else stays in the log and counts as a difference between the runs.
            if (i + 1 < calls.size() && calls[i + 1].compare(0, 13, "SetLastError ") == 0) {
                run.traceCalls++;
                // Steps over the restore as well, or the next turn of the loop would keep it as a
                // call of the module.
                i++;
            }
            continue;
        }
        run.calls.push_back(calls[i]);
    }
    return run;
}

// Every line names the port, ends with one newline, stays within its bound and holds only
// printable ASCII but the one tab, which ends the sentence's part; the fields that follow start
// with the event and the port and hold no space within a value.
void ExpectWellFormed(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        EXPECT_EQ(line.compare(0, prefix.size(), prefix), 0) << "names the port";
        EXPECT_LT(line.size(), (size_t)TRACE_LINE_SIZE);
        // back() on an empty string is undefined, so the check has to stop here. A failed ASSERT
        // leaves the whole function, and the lines after this one are then not looked at.
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\n');
        // The first tab is taken as the divider; a second one would fail the printable check
        // below, since 0x09 is under 0x20.
        size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos);
        EXPECT_LT(tab, (size_t)TRACE_SENTENCE_SIZE - 1) << "the sentence's part within its bound";
        EXPECT_EQ(line.compare(tab + 1, 6, "event="), 0);
        // The leading space makes this a field of its own and not the tail of a longer field name.
        EXPECT_NE(line.find(" port=", tab), std::string::npos);
        // The bound leaves out the last character, the newline already checked above.
        for (size_t i = 0; i + 1 < line.size(); i++) {
            // Where char is signed, byte 0xE4 would be reported as -28 without this cast; with it
            // the message says 228.
            unsigned char c = (unsigned char)line[i];
            if (i == tab) {
                continue;
            }
            EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << (int)c << " at " << i;
            // Only the fields are held to this. The sentence may also write \" and \\, while a
            // backslash inside a field's value has to appear as \x5C, so that every backslash
            // there starts a hex escape.
            if (i > tab && c == '\\') {
                EXPECT_EQ(line.compare(i, 2, "\\x"), 0) << "a field's backslash starts \\xHH";
            }
        }
        // Each field is NAME=VALUE, with no space in the value.
        std::string fields = line.substr(tab + 1, line.size() - tab - 2);
        // The condition is <= so that an empty last field is seen too: after a trailing space
        // start equals the size, the field is "" and the check for '=' fails. Two spaces in a row
        // fail the same way.
        for (size_t start = 0; start <= fields.size();) {
            size_t end = fields.find(' ', start);
            std::string field = fields.substr(start, end - start);
            EXPECT_NE(field.find('='), std::string::npos) << "field \"" << field << "\"";
            // At the last field end is npos; substr has then clamped the length to the rest of the
            // string, and size() + 1 ends the loop.
            start = end == std::string::npos ? fields.size() + 1 : end + 1;
        }
    }
}

// The line as a person reads it: the sentence, without the tab and the fields.
std::string Sentence(const std::string& line) {
    size_t tab = line.find('\t');
    // The newline is put back so that an expected text ending in "\n" also pins the end of the
    // sentence. "port closed\n" thus does not match "port closed with its document not ended".
    return tab == std::string::npos ? line : line.substr(0, tab) + "\n";
}

// Each expected text is found in the sentence of a line of its own, in the order given.
void ExpectLinesInOrder(const std::vector<std::string>& lines,
                        const std::vector<std::string>& expected) {
    // One cursor serves all the texts and moves only forward, which is what makes the order count.
    size_t next = 0;
    for (const std::string& text : expected) {
        // Lines that hold nothing expected are passed over, so a scenario may list just the lines
        // it is about, and extra lines are no failure.
        while (next < lines.size() && Sentence(lines[next]).find(text) == std::string::npos) {
            next++;
        }
        EXPECT_LT(next, lines.size()) << "no line (in order) holds: " << text;
        // With the lines used up, each later text would fail as well; one message is enough.
        if (next == lines.size()) {
            return;
        }
        // Moves past the line just matched, so a text listed twice needs two lines, as with the
        // two connections of the scenario that connects anew.
        next++;
    }
}

// The lines bring their own newlines, so none is added between them.
std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) {
        all += line;
    }
    return all;
}

// One row of the table. Both functions run once per trace setting, four times in all, so they must
// keep no state of their own: a run that began differently would look like an effect of the trace.
struct Scenario {
    const char* what;
    std::function<void()> arrange;
    std::function<void(Host&)> steps;
    std::vector<std::string> lines; // texts of the trace's lines, in order
};

// These four are whole sentences for port LPT_KV, and this one and CONNECTED hold the default
// address too; a scenario that sets another HostName has to spell out its own texts.
const char OPENED[] = "kvport LPT_KV: port opened with trace on; HostName \"192.0.2.10\"\n";
const char STARTED[] = "kvport LPT_KV: document started\n";
const char CONNECTED[] = "kvport LPT_KV: connected to 192.0.2.10:9100 (HostName \"192.0.2.10\")\n";
const char CLOSED[] = "kvport LPT_KV: port closed\n";

std::vector<Scenario> Scenarios() {
    auto none = [] {};
    return {
        {"refused",
         [] { sim::Net().connectError = WSAECONNREFUSED; },
         [](Host& h) {
             h.Document([](Host& d) {
                 d.Write(1000);
                 // The second write shows that the refused connection is tried again, which gives
                 // the second "cannot connect" line.
                 d.Write(1000);
             });
         },
         {OPENED, STARTED,
          "kvport LPT_KV: not ready: cannot connect to 192.0.2.10:9100 (HostName \"192.0.2.10\"): "
          "WSAECONNREFUSED (10061: refused: nothing accepts connections on port 9100 there); the "
          "next write tries again\n",
          "not ready: cannot connect to 192.0.2.10:9100",
          "kvport LPT_KV: document ended: 0 bytes in 0 ms; no connection was open\n", CLOSED}},
        {"stalled, not ready twice, then resumed",
         none,
         [](Host& h) {
             h.Document([](Host& d) {
                 // The expected times follow from this value: at 15000 ms the wait is still inside
                 // the timeout and the stall is told, at 30000 ms it is past 20000 and the write
                 // gives up. The second refused write brings the time without data to 60000 ms.
                 d.Timeout(20000);
                 d.Write(1000);
                 sim::Net().sendBudget = 0; // takes nothing
                 d.Write(1000);
                 d.Write(1000);
                 sim::Net().sendBudget = -1; // takes everything again
                 d.Write(1000);
                 // Set as the last step so that the printer's close is met at the end of the
                 // document; the total of 2000 bytes is the first write and the last one.
                 sim::Net().closesAtEndOfData = true;
             });
         },
         {OPENED, STARTED, CONNECTED,
          "kvport LPT_KV: printer stalled: it took nothing for 15000 ms; 0 bytes of this write "
          "taken, 1000 in the document; waiting, timeout 20000 ms\n",
          "kvport LPT_KV: not ready: the printer took nothing for 30000 ms (timeout 20000 ms); 0 "
          "bytes of this write taken, 1000 in the document; the connection stays open for the "
          "host's repeat\n",
          "not ready: the printer took nothing for 30000 ms",
          "kvport LPT_KV: printer takes data again after 60000 ms without taking any\n",
          "kvport LPT_KV: document ended: 2000 bytes in 60000 ms; the printer closed its side 0 "
          "ms after the end of the data\n",
          CLOSED}},
        {"stalled and resumed within one write",
         [] {
             // A select that returns 0 has timed out. Two such waits of 15000 ms make the 30000 ms
             // in the "takes data again" line, all within a single write.
             sim::Net().writeWaits = {{0, sim::KEEP_ERROR}, {0, sim::KEEP_ERROR}};
         },
         [](Host& h) {
             h.Document([](Host& d) {
                 d.Write(1000);
                 sim::Net().closesAtEndOfData = true;
             });
         },
         {CONNECTED, "printer stalled: it took nothing for 15000 ms; 0 bytes of this write taken",
          "kvport LPT_KV: printer takes data again after 30000 ms without taking any\n",
          "document ended: 1000 bytes in 30000 ms; the printer closed its side"}},
        {"reset by the printer mid-document",
         none,
         [](Host& h) {
             h.Document([](Host& d) {
                 d.Write(1000);
                 // The second write gets 300 bytes through before the reset, so the document
                 // stands at 1000 + 300 = 1300. The write after it finds the connection already
                 // reset and must add nothing.
                 sim::Net().sends = {{300, 0}, {SOCKET_ERROR, WSAECONNRESET}};
                 d.Write(1000);
                 d.Write(1000);
                 d.Read();
             });
         },
         {OPENED, STARTED, CONNECTED,
          "kvport LPT_KV: write fault: send failed with WSAECONNRESET (10054: reset by the "
          "printer); 300 bytes of this write taken, 1300 in the document; the connection is "
          "reset\n",
          "kvport LPT_KV: write fault: the document's connection was reset by an earlier fault, "
          "so nothing more of it is sent\n",
          "kvport LPT_KV: document ended: 1300 bytes in 0 ms; its connection had been reset "
          "after a write fault\n",
          CLOSED}},
        {"reset before any byte was taken, then connected anew",
         [] {
             // The first write fails with nothing taken, so no part of the document is lost and
             // the second write may connect again. The end then counts 1000 bytes, not 2000.
             sim::Net().sends = {{SOCKET_ERROR, WSAECONNRESET}};
         },
         [](Host& h) {
             h.Document([](Host& d) {
                 d.Write(1000);
                 d.Write(1000);
                 sim::Net().closesAtEndOfData = true;
             });
         },
         {CONNECTED, "write fault: send failed with WSAECONNRESET", CONNECTED,
          "document ended: 1000 bytes in 0 ms; the printer closed its side 0 ms"}},
        {"the wait fails",
         [] {
             // SOCKET_ERROR from the wait is a fault at once, unlike the 0 of a wait that ran out.
             sim::Net().writeWaits = {{SOCKET_ERROR, WSAENETDOWN}};
         },
         [](Host& h) { h.Document([](Host& d) { d.Write(1000); }); },
         {CONNECTED, "write fault: select failed with WSAENETDOWN (10050: network down); 0 bytes"}},
        {"ordinary end, the printer closing 3 ms after the end of the data",
         [] {
             sim::Net().closesAtEndOfData = true;
             sim::Net().inbox = "@PJL";
         },
         [](Host& h) {
             h.Document([](Host& d) {
                 d.Write(150000);
                 d.Read();
                 // An empty write in mid-document must not disturb the count: 150000 + 0 + 50000
                 // gives the 200000 in the closing line.
                 d.Write(0);
                 d.Write(50000);
                 // Nothing yet at the look before the end nor at the drain's first three
                 // reads, then the printer's close.
                 sim::Net().recvs = {{SOCKET_ERROR, WSAEWOULDBLOCK},
                                     {SOCKET_ERROR, WSAEWOULDBLOCK},
                                     {SOCKET_ERROR, WSAEWOULDBLOCK},
                                     {SOCKET_ERROR, WSAEWOULDBLOCK}};
             });
         },
         {OPENED, STARTED, CONNECTED,
          "kvport LPT_KV: document ended: 200000 bytes in 3 ms; the printer closed its side 3 ms "
          "after the end of the data\n",
          CLOSED}},
        {"the end of the document times out",
         none,
         [](Host& h) {
             h.Document([](Host& d) {
                 // Nothing is arranged to close or reset the connection, so the end of the
                 // document waits out this whole timeout: 500 ms.
                 d.Timeout(500);
                 d.Write(1000);
             });
         },
         {CONNECTED,
          "kvport LPT_KV: document ended: 1000 bytes in 500 ms; the printer was silent and had "
          "not closed its side when the timeout passed (500 ms, timeout 500 ms); the connection "
          "is closed, and whether the printer gets the rest cannot be told: what it sends from "
          "now on is answered with a reset\n"}},
        {"a read at the end fails",
         [] {
             // The first result answers the look before the end of the data, the second the first
             // read after it, hence "failed after 0 ms".
             sim::Net().recvs = {{SOCKET_ERROR, WSAEWOULDBLOCK}, {SOCKET_ERROR, WSAENETDOWN}};
         },
         [](Host& h) { h.Document([](Host& d) { d.Write(1000); }); },
         {CONNECTED, "kvport LPT_KV: document ended: 1000 bytes in 0 ms; a read after the end of "
                     "the data failed after 0 ms with WSAENETDOWN (10050: network down)\n"}},
        {"a reset after the end of the data",
         [] {
             // One more empty read than in the case above puts the failure 1 ms after the end of
             // the data.
             sim::Net().recvs = {{SOCKET_ERROR, WSAEWOULDBLOCK},
                                 {SOCKET_ERROR, WSAEWOULDBLOCK},
                                 {SOCKET_ERROR, WSAECONNRESET}};
         },
         [](Host& h) { h.Document([](Host& d) { d.Write(1000); }); },
         {CONNECTED, "kvport LPT_KV: document ended: 1000 bytes in 1 ms; reset after the end of "
                     "the data: whether the printer read the whole job cannot be told "
                     "(WSAECONNRESET (10054: reset by the printer), 1 ms after the end of the "
                     "data)\n"}},
        {"a printer that closed at once and answered the data with a reset",
         [] { sim::Net().peerClosed = true; },
         [](Host& h) {
             h.Document([](Host& d) {
                 d.Write(10000);
                 // No write follows, so this failure is met while the document is being ended.
                 // Together with the early close it is told as a write fault, although the host's
                 // write had succeeded.
                 sim::Net().sends = {{SOCKET_ERROR, WSAECONNRESET}};
             });
         },
         {CONNECTED,
          "kvport LPT_KV: write fault: the printer closed its side before the end of the data, "
          "and the connection then failed with WSAECONNRESET (10054: reset by the printer); 10000 "
          "bytes in the document, not all of them read; the connection is reset\n",
          "kvport LPT_KV: document ended: 10000 bytes in 0 ms; its connection had been reset "
          "after a write fault\n",
          CLOSED}},
        {"a reset before the end of the data, every byte taken",
         [] {
             // The reset comes at the look before the end, with all 1000 bytes already taken. It
             // is told as a reset after the data, at 0 ms, and not as a write fault.
             sim::Net().recvs = {{SOCKET_ERROR, WSAECONNRESET}};
         },
         [](Host& h) { h.Document([](Host& d) { d.Write(1000); }); },
         {CONNECTED, "kvport LPT_KV: document ended: 1000 bytes in 0 ms; reset after the end of "
                     "the data: whether the printer read the whole job cannot be told "
                     "(WSAECONNRESET (10054: reset by the printer), 0 ms after the end of the "
                     "data)\n"}},
        {"a read before the end of the data fails otherwise",
         [] {
             // The same moment as in the reset case above, but with another error, and this one is
             // a write fault: the choice hangs on the error code.
             sim::Net().recvs = {{SOCKET_ERROR, WSAENETDOWN}};
         },
         [](Host& h) { h.Document([](Host& d) { d.Write(1000); }); },
         {CONNECTED,
          "kvport LPT_KV: write fault: before the end of the data the connection failed with "
          "WSAENETDOWN (10050: network down); 1000 bytes in the document, not all of them read; "
          "the connection is reset\n",
          "document ended: 1000 bytes in 0 ms; its connection had been reset after a write "
          "fault\n"}},
        {"a printer that closed its side early but still takes data",
         [] { sim::Net().peerClosed = true; },
         [](Host& h) { h.Document([](Host& d) { d.Write(1000); }); },
         {CONNECTED,
          "kvport LPT_KV: document ended: 1000 bytes in 0 ms; the printer had closed its "
          "side before the end of the data and sent no reset; whether it read the "
          "whole job cannot be told\n"}},
        {"a name with no address",
         [] {
             sim::SetString(PortKey("LPT_KV"), "HostName", "printer.lan");
             sim::FailSocketCall(1, 11004); // the look-up, the first socket call
         },
         [](Host& h) { h.Document([](Host& d) { d.Write(1000); }); },
         {"kvport LPT_KV: not ready: HostName \"printer.lan\" gives no IPv4 address: WSANO_DATA "
          "(11004: the name has no address); the next write looks it up again\n"}},
        {"name does not resolve",
         [] { sim::SetString(PortKey("LPT_KV"), "HostName", "printer.lan"); },
         [](Host& h) { h.Document([](Host& d) { d.Write(1000); }); },
         {"kvport LPT_KV: port opened with trace on; HostName \"printer.lan\"\n",
          "kvport LPT_KV: not ready: HostName \"printer.lan\" gives no IPv4 address: "
          "WSAHOST_NOT_FOUND (11001: no such name); the next write looks it up again\n"}},
        {"a dotted name that reads as another address",
         [] { sim::SetString(PortKey("LPT_KV"), "HostName", "192.0.2.010"); },
         [](Host& h) { h.Document([](Host& d) { d.Write(1000); }); },
         {"kvport LPT_KV: not ready: HostName \"192.0.2.010\" would go to 192.0.2.8:9100 (a part "
          "with a leading zero reads as octal, 0x as hex, fewer parts fill up); refused: write the "
          "address as four plain decimal numbers\n"}},
        {"name resolves",
         [] {
             sim::SetString(PortKey("LPT_KV"), "HostName", "printer.lan");
             // Without this entry the name would end as in the "name does not resolve" scenario.
             // The differing last part, 7 instead of 10, shows that the line gives the address
             // looked up.
             sim::AddHost("printer.lan", Ip(192, 0, 2, 7));
             sim::Net().closesAtEndOfData = true;
         },
         [](Host& h) { h.Document([](Host& d) { d.Write(1000); }); },
         {"kvport LPT_KV: connected to 192.0.2.7:9100 (HostName \"printer.lan\")\n"}},
        {"no HostName",
         [] { sim::SetValue(PortKey("LPT_KV"), "HostName", REG_SZ, "", 0); },
         [](Host& h) { h.Document([](Host& d) { d.Write(1000); }); },
         {"kvport LPT_KV: port opened with trace on; HostName is empty (missing, empty, or a value "
          "of more than 17 bytes)\n",
          "kvport LPT_KV: not ready: HostName is empty, so there is no printer to connect to\n"}},
        {"no socket",
         [] { sim::Net().socketError = 10055; },
         [](Host& h) { h.Document([](Host& d) { d.Write(1000); }); },
         {"kvport LPT_KV: not ready: no socket could be made: WSAENOBUFS (10055: no buffer "
          "space)\n"}},
        {"no free local port",
         [] { sim::Net().bindError = WSAEADDRINUSE; },
         [](Host& h) { h.Document([](Host& d) { d.Write(1000); }); },
         {"cannot connect to 192.0.2.10:9100 (HostName \"192.0.2.10\"): WSAEADDRINUSE (10048: no "
          "free local port)"}},
        {"a second start while a document is open, then closed without an end",
         none,
         [](Host& h) {
             // Spelled out call by call because Document would end the document before closing,
             // and here ClosePort has to meet one that is still open.
             h.Open();
             h.Start();
             h.Write(1000);
             h.Start();
             h.Close();
         },
         {CONNECTED,
          "kvport LPT_KV: busy (ERROR_BUSY 170): a document was started while one is open; it "
          "goes on\n",
          "kvport LPT_KV: port closed with its document not ended: the connection is reset\n"}},
    };
}

TEST_F(TraceTest, OnOrOffTheHostAndThePlatformSeeTheSame) {
    for (const Scenario& s : Scenarios()) {
        SCOPED_TRACE(s.what);
        // The run without the value is the yardstick for the other three, made afresh for each
        // scenario.
        Outcome off = RunDocument(TRACE_ABSENT, s.arrange, s.steps);
        EXPECT_TRUE(off.lines.empty());
        EXPECT_EQ(off.traceCalls, 0);
        for (TraceSetting setting : {TRACE_ZERO, TRACE_AS_STRING, TRACE_ONE}) {
            SCOPED_TRACE("Trace setting " + std::to_string(setting));
            Outcome run = RunDocument(setting, s.arrange, s.steps);
            EXPECT_EQ(run.seen, off.seen) << "results, counts and last errors";
            EXPECT_EQ(run.calls, off.calls) << "the same platform calls in the same order";
            if (setting != TRACE_ONE) {
                EXPECT_TRUE(run.lines.empty()) << Joined(run.lines);
                continue;
            }
            ExpectWellFormed(run.lines, "kvport LPT_KV: ");
            ExpectLinesInOrder(run.lines, s.lines);
            // HasFailure covers the whole test so far, so a mismatch under the first two settings
            // also stops the table here, once the traced lines have been printed to help explain
            // it.
            if (HasFailure()) {
                ADD_FAILURE() << "the lines were:\n" << Joined(run.lines);
                return;
            }
        }
    }
}

TEST_F(TraceTest, RestoresTheLastErrorWhateverTheOutputLeaves) {
    for (DWORD left : {(DWORD)0, ERROR_FILE_NOT_FOUND, (DWORD)ERROR_NOT_READY}) {
        SCOPED_TRACE(left);
        // Holds both kinds of call: those that succeed and should leave the mark of 77, and a
        // write that fails and sets an error of its own. The trace must keep either one.
        auto steps = [](Host& h) {
            h.Document([](Host& d) {
                d.Write(1000);
                sim::Net().sends = {{SOCKET_ERROR, WSAECONNRESET}};
                d.Write(1000);
            });
        };
        Outcome off = RunDocument(
            TRACE_ABSENT, [] {}, steps);
        // left is what the simulated output call leaves as the last error. If the trace let it
        // through, a record would end in that value and differ from the run without trace.
        Outcome on = RunDocument(
            TRACE_ONE, [left] { sim::SetDebugOutputError(left); }, steps);
        EXPECT_EQ(on.seen, off.seen);
        // Open, start, connect, write fault, end and close make six. Without this check the
        // comparison would also pass if the trace had stayed silent.
        EXPECT_GE(on.lines.size(), 6u);
    }
}

// The whole document of the fault sweep, every socket-library call failing in turn: the trace
// changes neither what the host is told nor any call the module makes.
TEST_F(TraceTest, EveryCallFailingInTurnGivesTheSameWithTraceOn) {
    auto steps = [](Host& h) {
        h.Document([](Host& d) {
            d.Timeout(5000);
            d.Read();
            d.Write(200000);
            d.Read();
            d.Write(1000);
            d.Write(99000);
        });
    };
    // Returns a new arrange function for each run. The numbers are captured by value, as the
    // parameters are gone by the time RunDocument calls it, and the host and inbox are set in it
    // because each run begins with a reset.
    auto arrange = [](int failAt, int error) {
        return [failAt, error] {
            sim::AddHost("printer.lan", Ip(192, 0, 2, 50));
            sim::SetString(PortKey("LPT_KV"), "HostName", "printer.lan");
            sim::Net().inbox = "@PJL USTATUS DEVICE\r\n";
            sim::Net().closesAtEndOfData = true;
            sim::FailSocketCall(failAt, error);
        };
    };
    // A run with no failure arranged, made to learn how many socket calls the steps take; the
    // failing calls are numbered from 1.
    RunDocument(TRACE_ABSENT, arrange(0, 0), steps);
    // Has to be read before the next RunDocument, which clears the simulation.
    int calls = sim::SocketCalls();
    ASSERT_GT(calls, 10);
    // WSAEWOULDBLOCK is an everyday answer of a non-blocking socket and not a broken connection,
    // so it leads down other paths than the rest.
    for (int error : {WSAECONNRESET, WSAEWOULDBLOCK, WSAENETDOWN, WSAEADDRINUSE}) {
        // The last round, calls + 1, arranges a failure that the undisturbed run never reaches.
        for (int n = 1; n <= calls + 1; n++) {
            SCOPED_TRACE("call " + std::to_string(n) + " fails with " + std::to_string(error));
            Outcome off = RunDocument(TRACE_ABSENT, arrange(n, error), steps);
            Outcome on = RunDocument(TRACE_ONE, arrange(n, error), steps);
            EXPECT_EQ(on.seen, off.seen);
            EXPECT_EQ(on.calls, off.calls);
            EXPECT_GE(on.lines.size(), 4u) << "at least the open, start, end and close";
            ExpectWellFormed(on.lines, "kvport LPT_KV: ");
            if (HasFailure()) {
                return;
            }
        }
    }
}

TEST_F(TraceTest, CountsNearTheLargestDocumentAreShownWhole) {
    // The document's count stops at the largest LONG; what the line adds to it must not wrap.
    sim::SetDword(PortKey("LPT_KV"), "Trace", 1);
    PortContext* port = StartDocument();
    DWORD written = 0;
    // Gets the connection made and some bytes sent before the counts are forced, so the scripted
    // sends below belong to a document already under way.
    ASSERT_TRUE(WritePort(port_, g_data, 1000, &written));
    // Stands in for a document of 2147483647 bytes, which would take far too long to write.
    port->BytesSent = 0x7FFFFFFF;
    port->DocumentBytes = 0x7FFFFFFF;
    // The line must show 2147483647 + 300 = 2147483947. Added in a signed 32-bit number this would
    // wrap to -2147483349.
    sim::Net().sends = {{300, 0}, {SOCKET_ERROR, WSAECONNRESET}};
    EXPECT_FALSE(WritePort(port_, g_data, 1000, &written));
    ASSERT_FALSE(sim::DebugLines().empty());
    EXPECT_NE(sim::DebugLines().back().find("300 bytes of this write taken, 2147483947 in the "
                                            "document"),
              std::string::npos)
        << sim::DebugLines().back();
    // The fields carry the same sum as the sentence, so both halves of the line are checked.
    EXPECT_NE(sim::DebugLines().back().find(" taken=300 document=2147483947"), std::string::npos);
    EXPECT_EQ(port->BytesSent, 0x7FFFFFFF) << "the count the write path reads still stops";
}

TEST_F(TraceTest, NamesFromTheRegistryAreEscapedAndLinesBounded) {
    // A long port name and a host name with bytes that could end or forge a line.
    std::string portName = "KV_\x01\"#\xE4\x81\x80";
    // Starts at 9 bytes and grows by 2, so it stops at 151. The added pair, DEL and newline, takes
    // four characters a byte once escaped, which makes the name longer still in the line.
    while (portName.size() < 150) {
        portName += "\x7F\n";
    }
    // Eleven bytes and the terminator, 12 in all, which stays within the 17 bytes a HostName value
    // may have; a longer one would be treated as empty.
    const char hostName[] = "p\"\\\x01\r\n\xFF.lan";
    sim::SetValue(PortKey(portName), "HostName", REG_SZ, hostName, sizeof(hostName));
    sim::SetDword(PortKey(portName), "Trace", 1);
    sim::Net().bindError = WSAEADDRINUSE;
    // The host is driven directly because RunDocument sets up and opens LPT_KV, and the port's
    // name is the point here.
    Host h;
    h.Open(portName.c_str());
    ASSERT_NE(h.port, (HANDLE)NULL);
    h.Start();
    // Past the name look-up: the connect line holds the name and the address as well.
    sim::AddHost(hostName, Ip(255, 255, 255, 255));
    h.Write(1000);
    h.End();
    h.Close();
    const std::vector<std::string>& lines = sim::DebugLines();
    // Open, start, the failed connect, end and close. It is an ASSERT because the checks below
    // index into the lines.
    ASSERT_EQ(lines.size(), 5u) << Joined(lines);
    // Spells out the first 12 bytes of the name as escaped. It stops before the ": " that other
    // tests include, since this name is cut further on.
    const std::string prefix = "kvport KV_\\x01\\\"#\\xE4\\x81\\x80\\x7F\\x0A\\x7F";
    ExpectWellFormed(lines, prefix);
    EXPECT_NE(lines[0].find("HostName \"p\\\"\\\\\\x01\\x0D\\x0A\\xFF.lan\""), std::string::npos)
        << lines[0];
    // A cut name could be mistaken for another port's, so the opening line has to say that it is
    // not whole.
    EXPECT_NE(lines[0].find("the port name is longer than these lines show"), std::string::npos);
    // The failed connect's sentence holds more than its bound: it is cut, and says so; the
    // fields after it are whole.
    size_t tab = lines[2].find('\t');
    // The furthest place ExpectWellFormed allows for the tab, so the sentence fills its part to
    // the last character.
    EXPECT_EQ(tab, (size_t)TRACE_SENTENCE_SIZE - 2) << lines[2];
    EXPECT_EQ(lines[2].substr(tab - 3, 3), "...");
    // The two halves escape differently: in this field the quote stands as it is and the backslash
    // is \x5C, where the sentence has \" and \\. The newline after 10048 shows that the fields run
    // to their end uncut.
    EXPECT_NE(lines[2].find(" hostname=p\"\\x5C\\x01\\x0D\\x0A\\xFF.lan address=255.255.255.255 "
                            "wsa=10048\n"),
              std::string::npos)
        << lines[2];
}

} // namespace
