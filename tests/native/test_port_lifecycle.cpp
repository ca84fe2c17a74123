// Opening ports from the registry, documents, timeouts and closing.
#include "sim_fixture.h"
#include "tests/common/setting_cases.h"
#include "tests/common/setting_checks.h"
#include "transport/connection.h"

#include <cstring>
#include <memory>

namespace {

using PortTest = SimTest;

TEST_F(PortTest, OpenPortReadsTimeoutAndHostName) {
    sim::SetDword(PortKey("LPT_KV"), "Timeout", 750);
    sim::SetString(PortKey("LPT_KV"), "HostName", "192.0.2.10");
    char name[] = "LPT_KV";
    ASSERT_TRUE(OpenPort(name, &port_));
    EXPECT_EQ(sim::CountCalls("RegOpenKeyExA " + PortKey("LPT_KV") + " 131097"), 1)
        << "opens exactly the port's key for KEY_READ";
    EXPECT_EQ(Port()->Timeout, 750u);
    EXPECT_STREQ(Port()->HostName, "192.0.2.10");
    EXPECT_EQ(Port()->Socket, INVALID_SOCKET);
    EXPECT_EQ(Port()->Flags, 0u);
    EXPECT_EQ(Port()->Status, PORT_STATUS_OK);
    EXPECT_EQ(Port()->BytesSent, 0);
    EXPECT_EQ(sim::OpenKeys(), 0) << "the key is closed again";

    ASSERT_TRUE(StartDocPort(port_));
    EXPECT_EQ(Port()->Timeout, DEFAULT_JOB_TIMEOUT_MS) << "every document starts at 60 000 ms";
}

TEST_F(PortTest, EveryDocumentGivesThePrinterSixtySeconds) {
    // The host relies on this number. It is written out here, once; every other test compares
    // with DEFAULT_JOB_TIMEOUT_MS, so a change of the constant is seen here and only here.
    sim::SetDword(PortKey("LPT_KV"), "Timeout", 750);
    PortContext* port = StartDocument();
    EXPECT_EQ(port->Timeout, 60000u);
    BYTE data[10] = {0};
    DWORD written = 0;
    ASSERT_TRUE(WritePort(port_, data, sizeof(data), &written));
    DWORD start = sim::Tick();
    EXPECT_TRUE(EndDocPort(port_)); // the printer keeps its side open and says nothing
    EXPECT_EQ(sim::Tick() - start, 60000u) << "the close waits a minute for the printer";
}

// The value as the row stores it; nothing for a row without one.
void Store(const std::string& valueName, DWORD type, const std::string& bytes) {
    if (type != NO_VALUE) {
        sim::SetValue(PortKey("P"), valueName, type, bytes.data(), (DWORD)bytes.size());
    }
}

TEST_F(PortTest, TimeoutIsTakenOnlyFromAFourByteDword) {
    for (const TimeoutCase& c : TimeoutCases()) {
        if (c.call == WIDE_CALL) {
            continue; // the simulated registry has no wide call
        }
        SCOPED_TRACE(c.what);
        sim::Reset();
        sim::SetString(PortKey("P"), "HostName", TIMEOUT_CASE_HOST_NAME);
        Store("Timeout", c.type, c.bytes);
        char name[] = "P";
        HANDLE handle = NULL;
        ASSERT_TRUE(OpenPort(name, &handle));
        PortContext* port = (PortContext*)handle;
        EXPECT_EQ(port->Timeout, c.timeout);
        EXPECT_STREQ(port->HostName, TIMEOUT_CASE_HOST_NAME) << "the other value is unaffected";
        EXPECT_EQ(port->Socket, INVALID_SOCKET);
        EXPECT_EQ(port->Flags, 0u);
        ASSERT_TRUE(StartDocPort(handle));
        EXPECT_EQ(port->Timeout, DEFAULT_JOB_TIMEOUT_MS);
        EXPECT_TRUE(EndDocPort(handle));
        EXPECT_TRUE(ClosePort(handle));
        EXPECT_EQ(sim::OpenKeys(), 0);
        EXPECT_EQ(sim::LiveBlocks(), 0);
    }
}

TEST_F(PortTest, ReadRegistryDwordLeavesTheDestinationAloneWhenNotAccepted) {
    sim::SetString(PortKey("P"), "Timeout", "750");
    HKEY key = NULL;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, PortKey("P").c_str(), 0, KEY_READ, &key), 0);
    DWORD value = 12345;
    EXPECT_FALSE(ReadRegistryDword(key, "Timeout", &value));
    EXPECT_FALSE(ReadRegistryDword(key, "Absent", &value));
    EXPECT_EQ(value, 12345u);
    RegCloseKey(key);
}

// Opens port P from the row's HostName and checks what it holds; the port stays open.
HANDLE OpenWithHostName(const HostNameCase& c) {
    sim::Reset();
    sim::CreateKey(PortKey("P"));
    Store("HostName", c.type, c.bytes);
    char name[] = "P";
    HANDLE handle = NULL;
    EXPECT_TRUE(OpenPort(name, &handle));
    ExpectHostNameHeld((PortContext*)handle, c.simulated);
    return handle;
}

TEST_F(PortTest, HostNameIsKeptWholeOrNotAtAll) {
    for (const HostNameCase& c : HostNameCases()) {
        SCOPED_TRACE(c.what);
        HANDLE handle = OpenWithHostName(c);
        EXPECT_TRUE(ClosePort(handle));
        EXPECT_EQ(sim::OpenKeys(), 0);
    }
}

// Each document of the sweep goes to 127.0.4.1 when the port holds that name whole, and nowhere
// otherwise: a cut-off prefix of a longer value reaches no address.
TEST_F(PortTest, HostNameIsUsedWholeOrNotAtAllWhateverItsTypeAndLength) {
    int connected = 0;
    for (const HostNameCase& c : HostNameSweep()) {
        if (c.call == WIDE_CALL) {
            continue; // the simulated registry has no wide call
        }
        SCOPED_TRACE(c.what);
        HANDLE handle = OpenWithHostName(c);
        ASSERT_NE(handle, (HANDLE)NULL);
        ASSERT_TRUE(StartDocPort(handle));
        DWORD count = 0xDEAD;
        SetLastError(0);
        BOOL wrote = WritePort(handle, (LPBYTE) "PING", 4, &count);
        if (c.simulated == SWEEP_WHOLE_ADDRESS) {
            EXPECT_TRUE(wrote);
            EXPECT_EQ(count, 4u);
            EXPECT_EQ(sim::Net().lastRemoteAddress, Ip(127, 0, 4, 1));
            EXPECT_EQ(sim::Net().delivered, "PING");
            connected++;
        } else {
            EXPECT_FALSE(wrote);
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_READY);
            EXPECT_EQ(sim::CountCalls("connect"), 0) << "no address was reached";
        }
        sim::Net().peerClosed = true;
        EXPECT_TRUE(EndDocPort(handle));
        EXPECT_TRUE(ClosePort(handle));
        EXPECT_EQ(sim::OpenKeys(), 0);
        EXPECT_EQ(sim::LiveBlocks(), 0);
        EXPECT_EQ(sim::Net().openSockets, 0);
    }
    // Short values of every type reach the printer.
    EXPECT_GE(connected, 9 * 12);
}

TEST_F(PortTest, OpenPortFailsWithoutTouchingTheHandle) {
    HANDLE sentinel = (HANDLE)(uintptr_t)0x5EED;
    HANDLE handle = sentinel;
    char missing[] = "NoSuchPort";
    EXPECT_FALSE(OpenPort(missing, &handle));
    EXPECT_EQ(handle, sentinel);
    EXPECT_EQ(sim::LiveBlocks(), 0) << "the record is freed";
    EXPECT_EQ(sim::CountCalls("SetLastError"), 0);

    sim::CreateKey(PortKey("P"));
    char name[] = "P";
    EXPECT_FALSE(OpenPort(name, NULL));
    EXPECT_EQ(sim::CountCalls("LocalAlloc"), 1) << "nothing allocated for a null handle location";

    sim::FailAllocation(1);
    EXPECT_FALSE(OpenPort(name, &handle));
    EXPECT_EQ(handle, sentinel);
    EXPECT_EQ(sim::CountCalls("RegOpenKeyExA"), 1) << "no key opened without a record";
}

TEST_F(PortTest, PortNameLengthIsBoundedByTheKeyPathBuffer) {
    static_assert(sizeof(KV_PORTS_KEY_PATH) - 1 + 1 == 75, "the fixed part and the backslash");
    struct Case {
        size_t length;
        bool opens;
    } cases[] = {{1, true}, {188, true}, {189, false}, {264, false}, {5000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        sim::Reset();
        std::string portName(c.length, 'p');
        sim::CreateKey(PortKey(portName)); // the key exists; only the buffer can refuse
        HANDLE sentinel = (HANDLE)(uintptr_t)0x5EED;
        HANDLE handle = sentinel;
        EXPECT_EQ(OpenPort(&portName[0], &handle), c.opens ? TRUE : FALSE);
        if (c.opens) {
            EXPECT_NE(handle, sentinel);
            EXPECT_TRUE(ClosePort(handle));
        } else {
            EXPECT_EQ(handle, sentinel);
            EXPECT_EQ(sim::CountCalls("RegOpenKeyExA"), 0);
        }
        EXPECT_EQ(sim::LiveBlocks(), 0);
    }
}

TEST_F(PortTest, PortNamesThatNoKeyCanHaveAreRefusedBeforeAnything) {
    struct Case {
        const char* name;
        bool opens;
    } cases[] = {
        {"", false},         // would open the ports key itself
        {"\\", false},       // likewise, through the trailing backslash
        {"kvt\\", false},    // would open port kvt's key
        {"kvt\\\\", false},  // likewise
        {"a\\b", false},     // would open a key nested in port a's
        {"\\kvt", false},    // a leading backslash names no key below the ports key
        {"kvt", true},       // the names those would have reached still open
        {"a", true},         //
        {"LPT_KV:", true},   // other punctuation is a key name's own
        {"kvt/1 b.c", true}, //
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Reset();
        // Every key such a name could reach exists, so only the name check can refuse.
        sim::CreateKey(KV_PORTS_KEY_PATH);
        sim::CreateKey(PortKey(c.name));
        sim::CreateKey(PortKey("kvt"));
        sim::CreateKey(PortKey("a"));
        std::string name = c.name;
        HANDLE sentinel = (HANDLE)(uintptr_t)0x5EED;
        HANDLE handle = sentinel;
        SetLastError(1234);
        EXPECT_EQ(OpenPort(&name[0], &handle), c.opens ? TRUE : FALSE);
        if (c.opens) {
            EXPECT_NE(handle, sentinel);
            EXPECT_EQ(sim::CountCalls("RegOpenKeyExA " + PortKey(c.name) + " "), 1);
            EXPECT_TRUE(ClosePort(handle));
        } else {
            EXPECT_EQ(handle, sentinel) << "the handle location is not written";
            EXPECT_EQ(sim::CountCalls("LocalAlloc"), 0) << "nothing allocated";
            EXPECT_EQ(sim::CountCalls("RegOpenKeyExA"), 0) << "no key opened";
            EXPECT_EQ(GetLastError(), 1234u) << "no last error of its own";
        }
        EXPECT_EQ(sim::LiveBlocks(), 0);
        EXPECT_EQ(sim::OpenKeys(), 0);
    }
    sim::Reset();
    HANDLE handle = NULL;
    EXPECT_FALSE(OpenPort(NULL, &handle)) << "a missing name is no name";
    EXPECT_EQ(handle, (HANDLE)NULL);
    EXPECT_EQ(sim::CountCalls("LocalAlloc"), 0);
}

// In a double-byte code page the second byte of a character may be 0x5C, the backslash's code,
// without being a backslash: the name is read by the characters of the ANSI code page, as the
// registry reads it.
TEST_F(PortTest, PortNamesAreReadByTheCharactersOfTheCodePage) {
    const char* katakanaSo = "\x83\x5C\x83\x74\x83\x67"; // ソフト in 932
    const char* hyouji = "\x95\x5C\x8E\xA6";             // 表示 in 932
    const char* kvNou = "kv\x94\x5C";                    // kv能 in 932
    const char* gbk = "\x81\x5C\x81\x5C";                // 乗乗 in 936
    const char* big5 = "\xA5\x5C\xAF\xE0";               // 功能 in 950
    struct Case {
        UINT codePage;
        const char* name;
        bool opens;
    } cases[] = {
        {932, katakanaSo, true},
        {932, hyouji, true},
        {932, kvNou, true},
        {932, "\x83\x74\\kvt", false}, // フ, then a real backslash
        {932, "kvt\\", false},
        {932, "kv\x83", true}, // a lead byte at the end ends the name there
        {936, gbk, true},
        {936, katakanaSo, true},
        {936, "\x81\x5C\\kvt", false},
        {950, big5, true},
        {949, "kv\x81\x5C", true}, // no character, but the registry takes both bytes as one
        {1252, katakanaSo, false}, // single-byte: 0x5C is a backslash
        {1252, kvNou, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.codePage) + " " + c.name);
        sim::Reset();
        sim::SetCodePage(c.codePage);
        sim::CreateKey(PortKey(c.name)); // the key exists; only the name check can refuse
        sim::CreateKey(PortKey("kvt"));
        // A block of exactly the name and its terminator, so that a read past the terminator
        // (a lead byte at the end taking it for its trail byte) is an overflow the sanitizer
        // reports; a std::string's spare room would hide it.
        size_t size = strlen(c.name) + 1;
        std::unique_ptr<char[]> name(new char[size]);
        memcpy(name.get(), c.name, size);
        HANDLE handle = NULL;
        EXPECT_EQ(OpenPort(name.get(), &handle), c.opens ? TRUE : FALSE);
        EXPECT_EQ(sim::CountCalls("RegOpenKeyExA"), c.opens ? 1 : 0);
        if (c.opens) {
            EXPECT_TRUE(ClosePort(handle));
        }
        EXPECT_EQ(sim::LiveBlocks(), 0);
    }
}

// The key's path spelled out once, so that a wrong constant cannot pass for the right one.
TEST_F(PortTest, PortKeyLivesUnderTheMonitorsPortsKey) {
    sim::SetString("System\\CurrentControlSet\\Control\\Print\\Monitors\\Pelmora KV-3170 "
                   "Port\\Ports\\LPT_LITERAL",
                   "HostName", "192.0.2.44");
    char name[] = "LPT_LITERAL";
    ASSERT_TRUE(OpenPort(name, &port_));
    EXPECT_STREQ(Port()->HostName, "192.0.2.44");
}

TEST_F(PortTest, ManyOpensLeaveNoKeyOrBlockBehind) {
    sim::SetString(PortKey("P"), "HostName", "192.0.2.10");
    char name[] = "P";
    for (int i = 0; i < 1000; i++) {
        HANDLE handle = NULL;
        ASSERT_TRUE(OpenPort(name, &handle));
        ASSERT_TRUE(ClosePort(handle));
    }
    EXPECT_EQ(sim::CountCalls("RegOpenKeyExA"), 1000);
    EXPECT_EQ(sim::CountCalls("RegCloseKey"), 1000);
}

TEST_F(PortTest, StartDocPortWhileOpenIsBusyAndChangesNothing) {
    PortContext* port = StartDocument();
    port->BytesSent = 42;
    port->Socket = 7;
    port->Timeout = 900;
    port->Flags |= PORT_FLAG_CONNECTED;
    port->Status = PORT_STATUS_TIMEOUT;
    PortContext before = *port;
    SetLastError(0);
    EXPECT_FALSE(StartDocPort(port_));
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    EXPECT_EQ(std::memcmp(&before, port, sizeof(before)), 0);
    port->Socket = INVALID_SOCKET;
}

TEST_F(PortTest, StartDocPortResetsTheDocumentFields) {
    PortContext* port = StartDocument();
    port->Flags = PORT_FLAG_WRITE_FAILED | PORT_FLAG_CONNECTED; // as after a document
    port->Status = PORT_STATUS_SOCKET_ERROR;
    port->BytesSent = 99;
    port->Timeout = 5;
    port->Socket = 7; // forgotten, not closed: the previous EndDocPort closed it
    ASSERT_TRUE(StartDocPort(port_));
    EXPECT_EQ(port->Flags, PORT_FLAG_DOC_OPEN);
    EXPECT_EQ(port->Status, PORT_STATUS_OK);
    EXPECT_EQ(port->BytesSent, 0);
    EXPECT_EQ(port->Timeout, DEFAULT_JOB_TIMEOUT_MS);
    EXPECT_EQ(port->Socket, INVALID_SOCKET);
    EXPECT_EQ(sim::CountCalls("closesocket"), 0);
}

TEST_F(PortTest, SetPortTimeOutsTakesWriteTotalTimeoutConstantOnly) {
    PortContext* port = StartDocument();
    struct Case {
        DWORD constant;
        DWORD reserved;
        BOOL result;
        DWORD timeout;
    } cases[] = {
        {900, 0, TRUE, 900},
        {0, 0, TRUE, 0},
        {0xFFFFFFFF, 0, TRUE, INFINITE_TIMEOUT},
        {1234, 1, FALSE, INFINITE_TIMEOUT}, // unchanged from the case before
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.constant);
        COMMTIMEOUTS cto = {11, 22, 33, 44, c.constant};
        EXPECT_EQ(SetPortTimeOuts(port_, &cto, c.reserved), c.result);
        EXPECT_EQ(port->Timeout, c.timeout);
    }
    EXPECT_EQ(sim::CountCalls("SetLastError"), 0);
    EXPECT_TRUE(EndDocPort(port_));
    EXPECT_TRUE(StartDocPort(port_));
    EXPECT_EQ(port->Timeout, DEFAULT_JOB_TIMEOUT_MS) << "the next document starts afresh";
}

TEST_F(PortTest, EndDocPortWithoutConnectionReturnsAtOnce) {
    PortContext* port = StartDocument();
    port->Flags |= PORT_FLAG_WRITE_FAILED | PORT_FLAG_CONNECTED;
    port->Status = PORT_STATUS_TIMEOUT;
    port->BytesSent = 10;
    sim::ClearCalls();
    EXPECT_TRUE(EndDocPort(port_));
    EXPECT_TRUE(EndDocPort(port_)) << "a second end finds nothing to close";
    EXPECT_TRUE(sim::Calls().empty()) << "no platform call without a connection";
    EXPECT_EQ(port->Flags, 0u);
    EXPECT_EQ(port->Status, PORT_STATUS_TIMEOUT) << "kept until the next document";
    EXPECT_EQ(port->BytesSent, 10);
    EXPECT_TRUE(StartDocPort(port_)) << "idle again";
}

TEST_F(PortTest, EndDocPortClosesTheConnectionGracefully) {
    sim::Net().closesAtEndOfData = true; // the printer answers the half-close at once
    PortContext* port = Connected();
    EXPECT_TRUE(EndDocPort(port_));
    // First a look for a printer that broke the connection before the end of the data.
    const std::vector<std::string> expected = {"recv 1024",  "setsockopt SO_LINGER 0 0",
                                               "shutdown 1", "recv 1024",
                                               "shutdown 2", "closesocket"};
    EXPECT_EQ(sim::Calls(), expected);
    EXPECT_EQ(port->Socket, INVALID_SOCKET);
    EXPECT_EQ(sim::Net().closes, std::vector<std::string>{"end"});
}

TEST_F(PortTest, ClosePortResetsAConnectionLeftOpen) {
    Connected();
    EXPECT_TRUE(ClosePort(port_));
    port_ = NULL;
    const std::vector<std::string> expected = {"setsockopt SO_LINGER 1 0", "closesocket",
                                               "LocalFree"};
    EXPECT_EQ(sim::Calls(), expected) << "no half-close: the printer must not take the job";
    EXPECT_EQ(sim::Net().closes, std::vector<std::string>{"reset"});
}

TEST_F(PortTest, ClosePortWithNullHandleFails) {
    EXPECT_FALSE(ClosePort(NULL));
    EXPECT_EQ(sim::CountCalls("SetLastError"), 0);
}

} // namespace
