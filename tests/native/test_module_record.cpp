// The hosts' reader of the module's records: a trace line in, its kind, port, sentence and fields
// out. Sample lines in the module's form, and lines the module writes on the simulated platform.
#include "include/kvport_events.h"
#include "sim_fixture.h"
#include "tools/host/module_record.h"

namespace {

// In the rows of refused lines only record is compared; the 0, the empty strings and the empty
// list there are fillers.
struct LineCase {
    const char* what;
    const char* line;
    bool record;
    int event;
    // The name after unescaping: port=A:\x20B in the line has to come back as "A: B".
    const char* port;
    const char* sentence;
    // The pairs in the order of the line with their values unescaped. The event and the port are
    // left out, as they have members of their own.
    std::vector<std::pair<std::string, std::string>> fields;
};

// The sentence comes back as it stands, even with backslashes or "; " in it, while the values
// after the tab are unescaped. The port's name settles where the sentence starts: for "A: B" it
// begins at "not ready", not at "B: not ready". A field with an unknown name is kept, and so is
// one with an empty value.
TEST(ModuleRecordTest, SplitsLinesWithoutReadingTheirWords) {
    const LineCase cases[] = {
        {"a connect",
         "kvport LPT_KV: connected to 192.0.2.10:9100 (HostName \"printer.lan\")\tevent=201 "
         "port=LPT_KV hostname=printer.lan address=192.0.2.10\n",
         true,
         201,
         "LPT_KV",
         "connected to 192.0.2.10:9100 (HostName \"printer.lan\")",
         {{"hostname", "printer.lan"}, {"address", "192.0.2.10"}}},
        {"escaped values, a port name with \": \" in it",
         "kvport A: B: not ready: HostName \"a b\\\\\" gives no IPv4 address\tevent=204 "
         "port=A:\\x20B hostname=a\\x20b\\x5C wsa=11001",
         true,
         204,
         "A: B",
         "not ready: HostName \"a b\\\\\" gives no IPv4 address",
         {{"hostname", "a b\\"}, {"wsa", "11001"}}},
        {"a cut port name and a field this reader does not know",
         "kvport LONGPORT: document ended: 5 bytes in 3 ms; x\tevent=499 port=LONGPORT "
         "document=5 newfield=\\x41\\x42",
         true,
         499,
         "LONGPORT",
         "document ended: 5 bytes in 3 ms; x",
         {{"document", "5"}, {"newfield", "AB"}}},
        {"an empty value",
         "kvport P: port opened with trace on\tevent=101 port=P hostname=",
         true,
         101,
         "P",
         "port opened with trace on",
         {{"hostname", ""}}},
        {"no fields", "kvport P: connected to 1.2.3.4:9100", false, 0, "", "", {}},
        {"not the module's", "other P: x\tevent=201 port=P", false, 0, "", "", {}},
        {"port before event", "kvport P: x\tport=P event=201", false, 0, "", "", {}},
        {"no number", "kvport P: x\tevent=2x1 port=P", false, 0, "", "", {}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.what);
        ModuleRecord record;
        // This has to stop the test on a mismatch, because the comparisons below would otherwise
        // read a record that was not filled.
        ASSERT_EQ(ReadModuleRecord(c.line, &record), c.record);
        if (!c.record) {
            continue;
        }
        EXPECT_EQ(record.event, c.event);
        EXPECT_EQ(record.port, c.port);
        EXPECT_EQ(record.sentence, c.sentence);
        EXPECT_EQ(record.fields, c.fields);
    }
}

// 4294979641 is 4294967296 + 12345, so a read cut to 32 bits would give 12345.
// 18446744073709551616 is 2 to the power 64, one more than the largest value that fits. A minus
// sign, an empty value and an absent field are refused too, so a caller must look at the result
// before it uses the number.
TEST(ModuleRecordTest, NumbersAreDecimalWithin64Bits) {
    ModuleRecord record;
    ASSERT_TRUE(ReadModuleRecord("kvport P: s\tevent=401 port=P document=4294979641 elapsed=-1 "
                                 "taken=18446744073709551616 timeout=",
                                 &record));
    unsigned long long value = 0;
    EXPECT_TRUE(RecordNumber(record, KV_FIELD_DOCUMENT, &value));
    EXPECT_EQ(value, 4294979641ULL);
    EXPECT_FALSE(RecordNumber(record, KV_FIELD_ELAPSED, &value));
    EXPECT_FALSE(RecordNumber(record, KV_FIELD_TAKEN, &value)) << "past 64 bits";
    EXPECT_FALSE(RecordNumber(record, KV_FIELD_TIMEOUT, &value));
    EXPECT_FALSE(RecordNumber(record, KV_FIELD_WSA, &value));
    // An absent field gives a null pointer, so the pointer must be tested before it is followed.
    EXPECT_EQ(RecordField(record, KV_FIELD_WSA), nullptr);
}

// The module's own lines, for a refused connect and a HostName that needs escaping: the reader
// gives back the bytes the key held and the code the connect met.
TEST(ModuleRecordTest, ReadsTheModulesOwnLines) {
    sim::Reset();
    const std::string key = PortKey("LPT_KV");
    // The backslash and the space both need escaping in a field. The name also resolves to no
    // address, so the document ends without a connection.
    sim::SetString(key, "HostName", "pr\\in ter");
    // This must be in the key before OpenPort, whose own line is the first one expected below.
    sim::SetDword(key, "Trace", 1);
    char name[] = "LPT_KV";
    HANDLE port = NULL;
    BYTE data[4] = {0};
    DWORD written = 0;
    ASSERT_TRUE(OpenPort(name, &port));
    StartDocPort(port);
    WritePort(port, data, sizeof(data), &written);
    EndDocPort(port);
    ClosePort(port);
    std::vector<int> kinds;
    for (const std::string& line : sim::DebugLines()) {
        ModuleRecord record;
        ASSERT_TRUE(ReadModuleRecord(line, &record)) << line;
        EXPECT_EQ(record.port, "LPT_KV");
        // The sentence must start at offset 15, right behind "kvport LPT_KV: ". A sentence that
        // was changed in any way would not be found in the line at all.
        EXPECT_EQ(line.find(record.sentence), std::string("kvport LPT_KV: ").size());
        kinds.push_back(record.event);
        if (record.event == KV_EVENT_PORT_OPENED || record.event == KV_EVENT_NAME_UNRESOLVED) {
            ASSERT_NE(RecordField(record, KV_FIELD_HOSTNAME), nullptr);
            EXPECT_EQ(*RecordField(record, KV_FIELD_HOSTNAME), "pr\\in ter");
        }
    }
    // The whole list is compared, so an extra, repeated or misplaced line fails as well as a
    // missing one.
    EXPECT_EQ(kinds, (std::vector<int>{KV_EVENT_PORT_OPENED, KV_EVENT_DOCUMENT_STARTED,
                                       KV_EVENT_NAME_UNRESOLVED, KV_EVENT_ENDED_UNCONNECTED,
                                       KV_EVENT_PORT_CLOSED}));
}

// An older module's lines have no fields: only the port's part is split off, for the words to be
// shown; a line of another port, or one with fields, is not taken as such.
TEST(ModuleRecordTest, FieldlessLinesOfThePortOnly) {
    // portName is the port asked about, and it can be longer than the name in the line: "LONGPO"
    // is accepted for LONGPORTNAME as its beginning, while LPT_KW is refused for LPT_KV.
    struct {
        const char* what;
        const char* line;
        const char* portName;
        bool taken;
        const char* sentence;
    } const cases[] = {
        {"the port's line", "kvport LPT_KV: the printer reports paper out\n", "LPT_KV", true,
         "the printer reports paper out"},
        {"\": \" in the port's name and the words", "kvport A: B: out: of paper", "A: B", true,
         "out: of paper"},
        {"a long name cut", "kvport LONGPO: words", "LONGPORTNAME", true, "words"},
        {"another port's line", "kvport LPT_KW: words", "LPT_KV", false, ""},
        {"a line with fields", "kvport LPT_KV: words\tevent=101 port=LPT_KV", "LPT_KV", false, ""},
        {"no kvport line", "LPT_KV: words", "LPT_KV", false, ""},
    };
    for (const auto& c : cases) {
        // A new string for each row, so that the empty sentence expected of a refused line cannot
        // be hidden by an earlier row's words.
        std::string sentence;
        EXPECT_EQ(ReadFieldlessLine(c.line, c.portName, &sentence), c.taken) << c.what;
        EXPECT_EQ(sentence, c.sentence) << c.what;
    }
}

} // namespace
