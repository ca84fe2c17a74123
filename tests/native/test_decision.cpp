// The records of the module's decisions: each kind's fields in its trace line and, for the
// failures, its event-log entry; the event log's rate limit; the document's 64-bit count.
#include "include/kvport_events.h"
#include "port/decision.h"
#include "port/trace.h"
#include "sim_fixture.h"

#include <functional>
#include <map>
#include <sstream>

namespace {

using DecisionTest = SimTest;

// The source of all data written in this file. A single write must not ask for more than its 1
// MiB.
BYTE g_data[1 << 20];

// The port's key: HostName 192.0.2.10, and the two settings.
void MakePort(DWORD trace, DWORD eventLog) {
    const std::string key = PortKey("LPT_KV");
    sim::SetString(key, "HostName", "192.0.2.10");
    sim::SetDword(key, "Trace", trace);
    sim::SetDword(key, KV_EVENT_LOG_VALUE, eventLog);
}

// Plays the print host for one port. The results of the calls are dropped, since many cases are
// meant to fail and the tests look at the trace lines and the event log instead. A case that needs
// an unusual order calls the steps one by one.
struct Steps {
    HANDLE port = NULL;
    void Open() {
        char name[] = "LPT_KV";
        OpenPort(name, &port);
    }
    void Start() { StartDocPort(port); }
    void Timeout(DWORD ms) {
        // The fifth member of COMMTIMEOUTS is the constant part of the total write timeout, so ms
        // is the limit for a write whatever its size.
        COMMTIMEOUTS cto = {0, 0, 0, 0, ms};
        SetPortTimeOuts(port, &cto, 0);
    }
    void Write(DWORD count) {
        DWORD written = 0;
        WritePort(port, g_data, count, &written);
    }
    void End() { EndDocPort(port); }
    void Close() {
        ClosePort(port);
        port = NULL;
    }
    // Wraps the steps in the usual open, start, end and close. The steps get this same object, so
    // they act on the port opened here and must leave the ending to this method.
    void Document(const std::function<void(Steps&)>& steps) {
        Open();
        Start();
        steps(*this);
        End();
        Close();
    }
};

// The fields of a trace line, after the tab, without its newline.
std::string FieldsOf(const std::string& line) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) {
        return "";
    }
    // The 2 stands for the tab and the closing newline. With "ab\tx=1\n" the size is 7 and the tab
    // is at 2, which leaves 3 characters, "x=1". A line without its newline would lose its last
    // character.
    return line.substr(tab + 1, line.size() - tab - 2);
}

// The first line of kind: its fields after "event=N port=LPT_KV", or "none".
std::string KindFields(int kind) {
    std::string start = "event=" + std::to_string(kind) + " port=LPT_KV";
    for (const std::string& line : sim::DebugLines()) {
        std::string fields = FieldsOf(line);
        // The start must be followed by a space or the end of the line, so that a port whose name
        // merely begins with LPT_KV does not match.
        if (fields.compare(0, start.size(), start) == 0 &&
            (fields.size() == start.size() || fields[start.size()] == ' ')) {
            // A line with no further fields gives an empty string, which differs from "none" for a
            // kind that was not traced. Skipping the space in that case would start past the end,
            // and substr would throw.
            return fields.substr(start.size() == fields.size() ? start.size() : start.size() + 1);
        }
    }
    return "none";
}

// An entry's insertion strings as the fields would give them: %1 the port, then NAME=VALUE for
// each field the kind has ("-" for one it lacks), then %9.
std::string StringsAsFields(const sim::EventEntry& entry) {
    static const char* const NAMES[] = {KV_FIELD_HOSTNAME, KV_FIELD_ADDRESS,  KV_FIELD_WSA,
                                        KV_FIELD_TAKEN,    KV_FIELD_DOCUMENT, KV_FIELD_ELAPSED,
                                        KV_FIELD_TIMEOUT};
    std::string fields;
    // The first bound leaves out the last string, the count of entries held back. The second keeps
    // the index inside NAMES even if an entry has too many strings.
    for (size_t i = 1; i + 1 < entry.strings.size() && i <= 7; i++) {
        if (entry.strings[i] != "-") {
            fields +=
                (fields.empty() ? "" : " ") + std::string(NAMES[i - 1]) + "=" + entry.strings[i];
        }
    }
    return fields;
}

// The arrangement and the steps are std::function and not plain pointers, because some of the
// lambdas in the table capture a value. One run may produce several kinds, and a row looks at just
// one of them.
struct KindCase {
    const char* what;
    std::function<void()> arrange;
    std::function<void(Steps&)> steps;
    int kind;
    const char* fields; // after event and port
    WORD level;         // the entry's type; DECISION_TRACE_ONLY for none
};

const WORD WARN = EVENTLOG_WARNING_TYPE;
const WORD ERR = EVENTLOG_ERROR_TYPE;
const WORD NONE = DECISION_TRACE_ONLY;

std::vector<KindCase> KindCases() {
    auto none = [] {};
    auto write = [](Steps& s) { s.Document([](Steps& d) { d.Write(1000); }); };
    // Makes the printer close its side once it has the end of the data, so the end of the document
    // does not wait for the timeout.
    auto closing = [] { sim::Net().closesAtEndOfData = true; };
    // The printer takes the first 1000 bytes, nothing of the next two writes, and then data again.
    // Each blocked write lasts 30000 ms, which is why the record of taking again reports 60000.
    // The stall is recorded on the way, at 15000. Three rows use this run and each picks its own
    // kind from it.
    auto stalled = [](Steps& s) {
        s.Document([](Steps& d) {
            d.Timeout(20000);
            d.Write(1000);
            sim::Net().sendBudget = 0;
            d.Write(1000);
            d.Write(1000);
            sim::Net().sendBudget = -1;
            d.Write(1000);
            sim::Net().closesAtEndOfData = true;
        });
    };
    auto resetMidDocument = [](Steps& s) {
        s.Document([](Steps& d) {
            d.Write(1000);
            // The second write gets 300 bytes through before the reset, so it reports taken=300
            // and a document of 1000 + 300 = 1300. The third write meets a document that has
            // already failed, and the count stays at 1300.
            sim::Net().sends = {{300, 0}, {SOCKET_ERROR, WSAECONNRESET}};
            d.Write(1000);
            d.Write(1000);
        });
    };
    // Replaces the HostName that MakePort wrote. Two rows depend on how inet_addr reads its text:
    // a leading zero makes a part octal, so 010 is 8, and in a name of two parts the last one
    // fills three bytes, so 513 = 2 * 256 + 1 becomes 0.2.1.
    auto host = [](const char* name) {
        return [name] { sim::SetString(PortKey("LPT_KV"), "HostName", name); };
    };
    return {
        {"opened", closing, write, KV_EVENT_PORT_OPENED, "hostname=192.0.2.10", NONE},
        {"started", closing, write, KV_EVENT_DOCUMENT_STARTED, "", NONE},
        {"a second start", none, [](Steps& s) { s.Document([](Steps& d) { d.Start(); }); },
         KV_EVENT_BUSY, "", NONE},
        {"closed", closing, write, KV_EVENT_PORT_CLOSED, "", NONE},
        {"closed mid-document", none,
         [](Steps& s) {
             // The steps are called singly here because Document would end the document before
             // closing the port.
             s.Open();
             s.Start();
             s.Write(1000);
             s.Close();
         },
         KV_EVENT_CLOSED_MID_DOCUMENT, "document=1000", WARN},
        {"connected", closing, write, KV_EVENT_CONNECTED, "hostname=192.0.2.10 address=192.0.2.10",
         NONE},
        {"no HostName", [] { sim::SetValue(PortKey("LPT_KV"), "HostName", REG_SZ, "", 0); }, write,
         KV_EVENT_HOSTNAME_EMPTY, "", ERR},
        {"a zero-padded HostName", host("192.0.2.010"), write, KV_EVENT_HOSTNAME_NOT_PLAIN,
         "hostname=192.0.2.010 address=192.0.2.8", ERR},
        {"a HostName of fewer parts", host("192.513"), write, KV_EVENT_HOSTNAME_NOT_PLAIN,
         "hostname=192.513 address=192.0.2.1", ERR},
        {"a name that does not resolve", host("printer.lan"), write, KV_EVENT_NAME_UNRESOLVED,
         "hostname=printer.lan wsa=11001", WARN},
        {"a look-up that leaves no resolver code",
         [] {
             sim::SetString(PortKey("LPT_KV"), "HostName", "printer.lan");
             sim::FailSocketCall(1, WSAENETDOWN);
         },
         write, KV_EVENT_NAME_UNRESOLVED, "hostname=printer.lan", WARN},
        {"a HostName with bytes outside the printable ones",
         [] {
             // The space, the backslash and the two bytes outside printable ASCII must come out as
             // hexadecimal escapes, while p and r stay as they are. Escaping the space keeps a
             // value from looking like two fields, and escaping the backslash keeps an escape
             // distinct from the same text in a name.
             const char name[] = "p r\\\x01\xE4";
             sim::SetValue(PortKey("LPT_KV"), "HostName", REG_SZ, name, sizeof(name));
         },
         write, KV_EVENT_NAME_UNRESOLVED, "hostname=p\\x20r\\x5C\\x01\\xE4 wsa=11001", WARN},
        {"no socket", [] { sim::Net().socketError = 10055; }, write, KV_EVENT_NO_SOCKET,
         "wsa=10055", WARN},
        {"refused", [] { sim::Net().connectError = WSAECONNREFUSED; }, write,
         KV_EVENT_CONNECT_FAILED, "hostname=192.0.2.10 address=192.0.2.10 wsa=10061", WARN},
        {"a stall", none, stalled, KV_EVENT_STALLED,
         "taken=0 document=1000 elapsed=15000 timeout=20000", NONE},
        {"taking again", none, stalled, KV_EVENT_TAKING_AGAIN, "elapsed=60000", NONE},
        {"a write that times out", none, stalled, KV_EVENT_WRITE_TIMEOUT,
         "taken=0 document=1000 elapsed=30000 timeout=20000", WARN},
        {"a write that times out at a timeout of 0", [] { sim::Net().sendBudget = 100; },
         [](Steps& s) {
             s.Document([](Steps& d) {
                 // The budget lets 100 of the 1000 bytes through. With a timeout of 0 the write
                 // then gives up at once, so taken and document are both 100 and elapsed is 0.
                 d.Timeout(0);
                 d.Write(1000);
             });
         },
         KV_EVENT_WRITE_TIMEOUT, "taken=100 document=100 elapsed=0 timeout=0", WARN},
        {"a reset mid-document", none, resetMidDocument, KV_EVENT_WRITE_FAULT,
         "wsa=10054 taken=300 document=1300", ERR},
        {"a write after the reset", none, resetMidDocument, KV_EVENT_WRITE_AFTER_FAULT,
         "document=1300", NONE},
        {"printed",
         [] {
             sim::Net().closesAtEndOfData = true;
             // The first answer goes to the look before the half-close. The other three each cost
             // the drain a sleep of 1 ms before the next read finds the end, hence elapsed=3.
             sim::Net().recvs = {{SOCKET_ERROR, WSAEWOULDBLOCK},
                                 {SOCKET_ERROR, WSAEWOULDBLOCK},
                                 {SOCKET_ERROR, WSAEWOULDBLOCK},
                                 {SOCKET_ERROR, WSAEWOULDBLOCK}};
         },
         [](Steps& s) {
             s.Document([](Steps& d) {
                 d.Write(150000);
                 d.Write(50000);
             });
         },
         KV_EVENT_PRINTED, "document=200000 elapsed=3", NONE},
        {"a printer that closes at once and resets the data", [] { sim::Net().peerClosed = true; },
         [](Steps& s) {
             s.Document([](Steps& d) {
                 d.Write(10000);
                 // Scripted after the write, so that the 10000 bytes are taken and the reset
                 // answers the probe that the close sends when it finds the printer's side closed.
                 sim::Net().sends = {{SOCKET_ERROR, WSAECONNRESET}};
             });
         },
         KV_EVENT_CLOSED_BEFORE_END, "wsa=10054 document=10000", ERR},
        {"a read before the end of the data that fails with no reset",
         [] {
             sim::Net().recvs = {{SOCKET_ERROR, WSAENETDOWN}};
         },
         write, KV_EVENT_FAILED_BEFORE_END, "wsa=10050 document=1000", ERR},
        {"a reset found before the half-close, every byte taken",
         [] {
             // Meets the look before the half-close. No drain has started, so elapsed is 0, and
             // the kind is the same as for a reset during the drain.
             sim::Net().recvs = {{SOCKET_ERROR, WSAECONNRESET}};
         },
         write, KV_EVENT_RESET_AFTER_END, "wsa=10054 document=1000 elapsed=0", WARN},
        {"a printer that closes at once but takes the data", [] { sim::Net().peerClosed = true; },
         write, KV_EVENT_CLOSED_EARLY_UNTOLD, "document=1000 elapsed=0", WARN},
        {"a reset after the end of the data",
         [] {
             // One answer for the look, one for a drain pass with its sleep of 1 ms, and then the
             // reset, which gives elapsed=1.
             sim::Net().recvs = {{SOCKET_ERROR, WSAEWOULDBLOCK},
                                 {SOCKET_ERROR, WSAEWOULDBLOCK},
                                 {SOCKET_ERROR, WSAECONNRESET}};
         },
         write, KV_EVENT_RESET_AFTER_END, "wsa=10054 document=1000 elapsed=1", WARN},
        {"the end times out with the printer still sending",
         [] { sim::Net().inbox = std::string(2 * 1024 * 1024, 'r'); },
         [](Steps& s) {
             s.Document([](Steps& d) {
                 // A drain pass reads at most 1024 bytes and sleeps 1 ms. In 1500 ms it takes
                 // about 1,536,000 of the 2,097,152 bytes waiting, so the printer is still sending
                 // when the time is up.
                 d.Timeout(1500);
                 d.Write(1000);
             });
         },
         KV_EVENT_END_TIMEOUT_SENDING, "document=1000 elapsed=1500 timeout=1500", WARN},
        {"the end times out with the printer silent", none,
         [](Steps& s) {
             s.Document([](Steps& d) {
                 d.Timeout(500);
                 d.Write(1000);
             });
         },
         KV_EVENT_END_TIMEOUT_SILENT, "document=1000 elapsed=500 timeout=500", WARN},
        {"a read at the end fails",
         [] {
             // The look finds nothing waiting and the drain's first read fails before any sleep.
             // The same error met by the look itself belongs to another kind, tested above.
             sim::Net().recvs = {{SOCKET_ERROR, WSAEWOULDBLOCK}, {SOCKET_ERROR, WSAENETDOWN}};
         },
         write, KV_EVENT_END_READ_FAILED, "wsa=10050 document=1000 elapsed=0", WARN},
        {"ended unconnected", [] { sim::Net().connectError = WSAECONNREFUSED; }, write,
         KV_EVENT_ENDED_UNCONNECTED, "", NONE},
        {"ended after a fault", none, resetMidDocument, KV_EVENT_ENDED_AFTER_FAULT, "document=1300",
         NONE},
    };
}

TEST_F(DecisionTest, EachKindCarriesItsFieldsInTheLineAndTheEntry) {
    for (const KindCase& c : KindCases()) {
        SCOPED_TRACE(c.what);
        sim::Reset();
        MakePort(1, 1);
        // Runs after MakePort, because several cases replace the HostName it wrote.
        c.arrange();
        Steps steps;
        c.steps(steps);
        EXPECT_EQ(KindFields(c.kind), c.fields);
        DWORD fields = 0;
        WORD level = 0;
        int slot = 0;
        ASSERT_TRUE(DecisionKind(c.kind, &fields, &level, &slot));
        EXPECT_EQ(level, c.level) << "the kind's level";
        int entries = 0;
        for (const sim::EventEntry& entry : sim::EventEntries()) {
            // A run can log a failure of another kind than the one its row is about. The write
            // after the reset, for one, is traced only, but its run also logs the reset.
            if (entry.id != (DWORD)c.kind) {
                continue;
            }
            entries++;
            EXPECT_EQ(entry.source, KV_EVENT_SOURCE);
            EXPECT_EQ(entry.type, c.level);
            // Ends the test if the count is wrong, since the lines below index the first and the
            // ninth string.
            ASSERT_EQ(entry.strings.size(), 9u);
            EXPECT_EQ(entry.strings[0], "LPT_KV");
            EXPECT_EQ(StringsAsFields(entry), c.fields);
            EXPECT_EQ(entry.strings[8], "0") << "none held back";
        }
        // The stalled run has two writes that time out 30 seconds apart. The second falls within
        // the minute of the first and is held back, so a single entry is right there too.
        EXPECT_EQ(entries, c.level == NONE ? 0 : 1) << "one entry of a failure kind, none else";
        EXPECT_EQ(sim::OpenEventSources(), 0) << "every source deregistered";
        // Stops at the first row that fails and prints all its trace lines, which show what the
        // module recorded in place of the expected fields.
        if (HasFailure()) {
            std::string all;
            for (const std::string& line : sim::DebugLines()) {
                all += line;
            }
            ADD_FAILURE() << "the lines were:\n" << all;
            return;
        }
    }
}

TEST_F(DecisionTest, EveryKindOfTheHeaderHasARowAndTheLoggedKindsTheirSlots) {
    std::vector<int> slots;
    for (int kind : KV_EVENT_KINDS) {
        DWORD fields = 0;
        WORD level = 0;
        // Neither a slot number nor the -1 of an unlogged kind, so a call that leaves the slot
        // unset is noticed.
        int slot = -2;
        EXPECT_TRUE(DecisionKind(kind, &fields, &level, &slot)) << kind;
        if (level != DECISION_TRACE_ONLY) {
            slots.push_back(slot);
        } else {
            EXPECT_EQ(slot, -1) << kind;
        }
    }
    std::vector<int> expected;
    // The slots must be 0, 1, 2 and so on in the order of KV_EVENT_KINDS. This one comparison
    // finds a slot used twice, a gap, and a count that no longer fits the logged kinds.
    for (int i = 0; i < EVENT_LOG_KIND_COUNT; i++) {
        expected.push_back(i);
    }
    EXPECT_EQ(slots, expected) << "each logged kind its own rate limit";
    DWORD fields = 0;
    WORD level = 0;
    int slot = 0;
    EXPECT_FALSE(DecisionKind(999, &fields, &level, &slot));
}

// The entries an administrator sees, for the printers the issue names.
struct EntryCase {
    const char* what;
    std::function<void()> arrange;
    std::function<void(Steps&)> steps;
    std::vector<std::string> entries; // "TYPE ID|%1|...|%9"
};

// The type comes first as a number: 2 is a warning and 1 an error. A single line per entry lets a
// whole log be compared as a list of strings.
std::string Entry(const sim::EventEntry& e) {
    std::string text = std::to_string(e.type) + " " + std::to_string(e.id);
    for (const std::string& s : e.strings) {
        text += "|" + s;
    }
    return text;
}

TEST_F(DecisionTest, TheEventLogGetsTheFailuresOnlyWithEventLogOn) {
    auto write = [](Steps& s) { s.Document([](Steps& d) { d.Write(1000); }); };
    // Each row expects one entry, even where a failure is repeated: the second refused write falls
    // within the minute of the first. The entry's last field is still 0, as a held-back failure is
    // counted in the next entry of its kind.
    const std::vector<EntryCase> cases = {
        {"a refused printer, two writes",
         [] { sim::Net().connectError = WSAECONNREFUSED; },
         [](Steps& s) {
             s.Document([](Steps& d) {
                 d.Write(1000);
                 d.Write(1000);
             });
         },
         {"2 206|LPT_KV|192.0.2.10|192.0.2.10|10061|-|-|-|-|0"}},
        {"a stall",
         [] { sim::Net().closesAtEndOfData = true; },
         [](Steps& s) {
             s.Document([](Steps& d) {
                 d.Timeout(20000);
                 d.Write(1000);
                 sim::Net().sendBudget = 0;
                 d.Write(1000);
                 sim::Net().sendBudget = -1;
                 d.Write(1000);
             });
         },
         {"2 303|LPT_KV|-|-|-|0|1000|30000|20000|0"}},
        {"a reset",
         [] {
             // The first write is taken whole. The second gets 200 bytes through before the reset,
             // so the entry has 200 taken and 1200 for the document.
             sim::Net().sends = {{1000, 0}, {200, 0}, {SOCKET_ERROR, WSAECONNRESET}};
         },
         [](Steps& s) {
             s.Document([](Steps& d) {
                 d.Write(1000);
                 d.Write(1000);
             });
         },
         {"1 304|LPT_KV|-|-|10054|200|1200|-|-|0"}},
        {"a printer that closes at once",
         [] { sim::Net().peerClosed = true; },
         [](Steps& s) {
             s.Document([](Steps& d) {
                 d.Write(10000);
                 sim::Net().sends = {{SOCKET_ERROR, WSAECONNRESET}};
             });
         },
         {"1 402|LPT_KV|-|-|10054|-|10000|-|-|0"}},
        {"a zero-padded HostName",
         [] { sim::SetString(PortKey("LPT_KV"), "HostName", "192.0.2.010"); },
         write,
         {"1 203|LPT_KV|192.0.2.010|192.0.2.8|-|-|-|-|-|0"}},
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (DWORD trace : {0u, 1u}) {
            // Combined with both trace settings, this shows that the two switches do not affect
            // each other. The value 2 stands for any DWORD other than 0, which has to count as on.
            for (DWORD eventLog : {0u, 1u, 2u}) {
                SCOPED_TRACE("Trace " + std::to_string(trace) + ", EventLog " +
                             std::to_string(eventLog));
                sim::Reset();
                MakePort(trace, eventLog);
                c.arrange();
                Steps steps;
                c.steps(steps);
                std::vector<std::string> seen;
                for (const sim::EventEntry& e : sim::EventEntries()) {
                    EXPECT_EQ(e.source, KV_EVENT_SOURCE);
                    seen.push_back(Entry(e));
                }
                EXPECT_EQ(seen, eventLog != 0 ? c.entries : std::vector<std::string>());
                EXPECT_EQ(sim::CountCalls("RegisterEventSourceA"), eventLog != 0 ? 1 : 0);
                EXPECT_EQ(sim::OpenEventSources(), 0);
                EXPECT_EQ(sim::DebugLines().empty(), trace == 0);
            }
        }
    }
}

TEST_F(DecisionTest, EventLogAsAStringOrOfAnotherSizeIsOff) {
    // A refused connect is a kind that is logged, so an entry would appear if one of the forms
    // below switched the log on.
    sim::Net().connectError = WSAECONNREFUSED;
    const std::string key = PortKey("LPT_KV");
    sim::SetString(key, "HostName", "192.0.2.10");
    for (int form = 0; form < 3; form++) {
        SCOPED_TRACE(form);
        if (form == 0) {
            sim::SetString(key, KV_EVENT_LOG_VALUE, "1");
        } else if (form == 1) {
            // The first byte is 1, so reading just the first four bytes as a little-endian DWORD
            // would give 1 and switch the log on. The value has to be turned down for its type or
            // size.
            BYTE eight[8] = {1};
            sim::SetValue(key, KV_EVENT_LOG_VALUE, REG_BINARY, eight, sizeof(eight));
        } else {
            sim::SetDword(key, KV_EVENT_LOG_VALUE, 0);
        }
        Steps steps;
        steps.Document([](Steps& d) { d.Write(1000); });
        EXPECT_EQ(sim::CountCalls("RegisterEventSourceA"), 0);
        EXPECT_TRUE(sim::EventEntries().empty());
    }
}

// The host sees the same results and last errors with the event log on as off, whatever the
// event log's calls leave in the last-error slot or however they fail.
TEST_F(DecisionTest, TheEventLogChangesNothingTheHostSees) {
    // Plays one fixed run and returns what the host saw at each step. The simulation is reset at
    // the start, not at the end, so the entries of the latest run can still be examined after it
    // returns.
    auto run = [](DWORD eventLog, int failSource, int failReport) {
        sim::Reset();
        MakePort(0, eventLog);
        sim::FailEventSource(failSource);
        sim::FailReportEvent(failReport);
        sim::Net().connectError = WSAECONNREFUSED;
        sim::Net().closesAtEndOfData = true;
        std::vector<std::string> seen;
        Steps s;
        s.Open();
        s.Start();
        for (int i = 0; i < 3; i++) {
            // Windows Sockets and GetLastError share one slot. The marker 77 therefore shows up in
            // the result when a call leaves the slot alone, and a value left behind by the event
            // log would show up as a difference from the baseline.
            WSASetLastError(77);
            DWORD written = 0xDEAD;
            BOOL result = WritePort(s.port, g_data, 1000, &written);
            seen.push_back(std::to_string(result) + " " + std::to_string(written) + " " +
                           std::to_string(GetLastError()));
            // The first write is refused, the second connects and is reset, and the third comes
            // after the fault. This covers two logged failures and a write that is not logged.
            if (i == 0) {
                sim::Net().connectError = 0;
                sim::Net().sends = {{SOCKET_ERROR, WSAECONNRESET}};
            }
        }
        WSASetLastError(77);
        s.End();
        seen.push_back("end " + std::to_string(GetLastError()));
        s.Close();
        return seen;
    };
    // The run with the event log off is the baseline for the three that follow.
    std::vector<std::string> off = run(0, 0, 0);
    EXPECT_EQ(run(1, 0, 0), off);
    EXPECT_EQ(sim::EventEntries().size(), 2u) << "the refusal and the reset";
    EXPECT_EQ(run(1, 1, 0), off) << "the source cannot be registered";
    // Just one registration fails, so one of the two failures still reaches the log. A failed
    // attempt must not stop later entries.
    EXPECT_EQ(sim::EventEntries().size(), 1u);
    EXPECT_EQ(run(1, 0, 1), off) << "the report fails";
    EXPECT_EQ(sim::EventEntries().size(), 1u);
    EXPECT_EQ(sim::OpenEventSources(), 0);
}

// The first entry of a kind at once, then at most one a minute per port and kind, the next
// saying how many were held back; measured on the tick counter, across its wrap.
TEST_F(DecisionTest, TheRateLimitHoldsBackAndCountsPerKind) {
    // From the second start the counter wraps after 30001 ms, in the middle of the first minute:
    // the write at +40000 happens at tick 9999.
    for (DWORD start : {(DWORD)5000, (DWORD)0xFFFFFFFF - 30000}) {
        SCOPED_TRACE(start);
        sim::Reset();
        sim::SetTick(start);
        MakePort(0, 1);
        sim::Net().connectError = WSAECONNREFUSED;
        Steps s;
        s.Open();
        s.Start();
        // Refused at +0, +10 s, ..., +50 s (held back), then +60 s (logged, 5 held), +70 s.
        std::vector<std::string> held;
        // Eight writes. The one at +0 is logged, the five from +10000 to +50000 are held back, and
        // the one at +60000 is logged with that count, so exactly a minute is long enough. The one
        // at +70000 is held back again, and no later entry of its kind reports it.
        for (DWORD t = 0; t <= 70000; t += 10000) {
            sim::SetTick(start + t);
            s.Write(1000);
        }
        // Another kind on the same port is limited on its own.
        sim::SetTick(start + 75000);
        sim::Net().connectError = 0;
        // Now the connect succeeds and the send is reset, which is another kind. It is logged
        // although a refusal was held back 5 seconds earlier, and its count is 0 because the
        // counts are kept per kind as well.
        sim::Net().sends = {{SOCKET_ERROR, WSAECONNRESET}};
        s.Write(1000);
        s.End();
        s.Close();
        for (const sim::EventEntry& e : sim::EventEntries()) {
            // The difference is taken in unsigned arithmetic, so it is right on both sides of the
            // wrap.
            held.push_back(std::to_string(e.id) + " +" + std::to_string(e.tick - start) + " held " +
                           e.strings[8]);
        }
        EXPECT_EQ(held, (std::vector<std::string>{"206 +0 held 0", "206 +60000 held 5",
                                                  "304 +75000 held 0"}));
    }
}

TEST_F(DecisionTest, TwoPortsHaveRateLimitsOfTheirOwn) {
    sim::Net().connectError = WSAECONNREFUSED;
    for (const char* name : {"LPT_A", "LPT_B"}) {
        sim::SetString(PortKey(name), "HostName", "192.0.2.10");
        sim::SetDword(PortKey(name), KV_EVENT_LOG_VALUE, 1);
    }
    HANDLE a = NULL, b = NULL;
    char nameA[] = "LPT_A", nameB[] = "LPT_B";
    ASSERT_TRUE(OpenPort(nameA, &a));
    ASSERT_TRUE(OpenPort(nameB, &b));
    StartDocPort(a);
    StartDocPort(b);
    DWORD written = 0;
    // The refusals alternate between the ports. With a limit shared by both, the first entry of
    // LPT_A would hold back that of LPT_B and one entry would be left instead of two.
    for (int i = 0; i < 3; i++) {
        WritePort(a, g_data, 10, &written);
        WritePort(b, g_data, 10, &written);
    }
    EndDocPort(a);
    EndDocPort(b);
    ClosePort(a);
    ClosePort(b);
    ASSERT_EQ(sim::EventEntries().size(), 2u);
    EXPECT_EQ(sim::EventEntries()[0].strings[0], "LPT_A");
    EXPECT_EQ(sim::EventEntries()[1].strings[0], "LPT_B");
}

// A document of 4 294 979 641 bytes: the printer and the host count it right, and so must the
// trace, though BytesSent, which only tells the write path whether any byte went, stops.
TEST_F(DecisionTest, ADocumentPastFourGiBIsCountedRight) {
    // This is 2^32 + 12345, so a count kept in 32 bits would come out as 12345.
    const ULONGLONG total = 4294979641ull;
    MakePort(1, 0);
    // The document takes 4097 writes. Without the log of calls and the captured data, the test
    // does not have to hold more than 4 GiB in memory.
    sim::SetCallLog(false);
    sim::Net().captureData = false;
    sim::Net().closesAtEndOfData = true;
    Steps s;
    s.Open();
    s.Start();
    ULONGLONG sent = 0;
    while (sent < total) {
        // All writes ask for 1 MiB except the last, which asks for the remaining 12345 bytes. The
        // type is given to std::min because its arguments differ in type.
        DWORD count = (DWORD)std::min<ULONGLONG>(sizeof(g_data), total - sent);
        DWORD written = 0;
        // A failure has to end the test here, because the loop advances by the bytes written and
        // would not finish if writes kept taking none.
        ASSERT_TRUE(WritePort(s.port, g_data, count, &written));
        sent += written;
    }
    // The count stops at the largest signed 32-bit value instead of wrapping to a negative number
    // or to 0, either of which could make a document with data look as if nothing had been sent.
    EXPECT_EQ(((PortContext*)s.port)->BytesSent, 0x7FFFFFFF);
    s.End();
    EXPECT_EQ(sim::Net().deliveredBytes, total);
    std::string ended;
    for (const std::string& line : sim::DebugLines()) {
        if (line.find("document ended: ") != std::string::npos) {
            ended = line;
        }
    }
    std::printf("%s", ended.c_str());
    // The total has to be right in the readable text and also in the document field after the tab,
    // so both are checked.
    EXPECT_NE(ended.find("document ended: 4294979641 bytes in "), std::string::npos) << ended;
    EXPECT_NE(ended.find("\tevent=401 port=LPT_KV document=4294979641 elapsed="), std::string::npos)
        << ended;
    s.Close();
}

} // namespace
