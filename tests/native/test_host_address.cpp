// A dotted HostName goes only where it reads: forms that inet_addr reads otherwise (octal, hex,
// fewer parts) name no printer, while names that inet_addr does not take are looked up.
#include "include/kvport.h"
#include "sim_fixture.h"
#include "transport/dotted_address.h"

namespace {

using HostAddressTest = SimTest;

enum Outcome { CONNECTS, REFUSED, LOOKED_UP };

struct HostCase {
    const char* hostName;
    Outcome outcome;
    win32::u_long address; // where it connects (CONNECTS)
};

// The simulated inet_addr reads as the system's does, so the module meets the forms that go
// elsewhere: shown first, as the premise of the table below.
TEST_F(HostAddressTest, SimulatedInetAddrReadsOctalHexAndShortForms) {
    const struct {
        const char* text;
        win32::u_long address;
    } cases[] = {
        {"127.0.0.040", Ip(127, 0, 0, 32)},  {"192.168.001.010", Ip(192, 168, 1, 8)},
        {"0x7f.0.0.1", Ip(127, 0, 0, 1)},    {"127.1", Ip(127, 0, 0, 1)},
        {"2130706433", Ip(127, 0, 0, 1)},    {"10.1.2.003", Ip(10, 1, 2, 3)},
        {"1.2.3.08", INADDR_NONE},           {"1.2.3.256", INADDR_NONE},
        {"1.2.3.4.5", INADDR_NONE},          {"printer.lan", INADDR_NONE},
        {"10.0.65535", Ip(10, 0, 255, 255)}, {"255.255.255.255", INADDR_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(inet_addr(c.text), c.address);
    }
}

TEST_F(HostAddressTest, OnlyADottedAddressThatGoesWhereItReadsIsUsed) {
    const HostCase cases[] = {
        {"127.0.0.40", CONNECTS, Ip(127, 0, 0, 40)},
        {"10.1.2.003", CONNECTS, Ip(10, 1, 2, 3)}, // octal 3 is decimal 3
        {"010.001.002.007", REFUSED, 0},           // 010 is 8
        {"10.1.2.00", CONNECTS, Ip(10, 1, 2, 0)},
        {"127.0.0.040", REFUSED, 0},     // would print at 127.0.0.32
        {"127.0.0.050", REFUSED, 0},     // at .40
        {"192.168.001.010", REFUSED, 0}, // at 192.168.1.8
        {"1.2.3.0377", REFUSED, 0},      // octal 255; 377 is no byte
        {"0x7f.0.0.1", REFUSED, 0},
        {"127.0.0.0x28", REFUSED, 0},
        {"127.1", REFUSED, 0},
        {"10.0.65535", REFUSED, 0},
        {"2130706433", REFUSED, 0},
        {"1.2.3.08", LOOKED_UP, 0},  // not an address to inet_addr: a name
        {"1.2.3.256", LOOKED_UP, 0}, // likewise
        {"1.2.3.4.5", LOOKED_UP, 0},
        {"printer.lan", LOOKED_UP, 0},
        {"255.255.255.255", LOOKED_UP, 0}, // reads as INADDR_NONE
    };
    for (const HostCase& c : cases) {
        SCOPED_TRACE(c.hostName);
        sim::Reset();
        StartDocument(c.hostName);
        sim::ClearCalls();
        BYTE data[16] = {0};
        DWORD written = 0xDEAD;
        SetLastError(0);
        BOOL result = WritePort(port_, data, sizeof(data), &written);
        EXPECT_EQ(result, c.outcome == CONNECTS ? TRUE : FALSE);
        EXPECT_EQ(written, c.outcome == CONNECTS ? sizeof(data) : 0u);
        EXPECT_EQ(sim::CountCalls("gethostbyname"), c.outcome == LOOKED_UP ? 1 : 0);
        if (c.outcome == CONNECTS) {
            EXPECT_EQ(sim::Net().lastRemoteAddress, c.address);
        } else {
            EXPECT_EQ(GetLastError(), ERROR_NOT_READY) << "a name that names no printer";
            EXPECT_EQ(sim::CountCalls("socket"), 0) << "no connection attempt";
            EXPECT_EQ(sim::Net().deliveredBytes, 0u);
            EXPECT_EQ(Port()->Status, PORT_STATUS_OK);
        }
        EndCase();
    }
}

// The rule itself, for the readings a system's inet_addr may give that the simulated one never
// does (a trailing space or dot it skips, a sign).
TEST_F(HostAddressTest, PlainDottedAddressIsFourDecimalPartsSpellingTheAddress) {
    const struct {
        const char* text;
        win32::u_long address;
        BOOL plain;
    } cases[] = {
        {"1.2.3.4", Ip(1, 2, 3, 4), TRUE},
        {"001.002.003.004", Ip(1, 2, 3, 4), TRUE},
        {"255.255.255.254", Ip(255, 255, 255, 254), TRUE},
        {"0.0.0.0", Ip(0, 0, 0, 0), TRUE},
        {"1.2.3.4", Ip(1, 2, 3, 5), FALSE},   // read to another address
        {"1.2.3.010", Ip(1, 2, 3, 8), FALSE}, // octal
        {"1.2.3.4 ", Ip(1, 2, 3, 4), FALSE},
        {"1.2.3.4.", Ip(1, 2, 3, 4), FALSE},
        {" 1.2.3.4", Ip(1, 2, 3, 4), FALSE},
        {"+1.2.3.4", Ip(1, 2, 3, 4), FALSE},
        {"1..2.3", Ip(1, 0, 2, 3), FALSE},
        {"1.2.3", Ip(1, 2, 0, 3), FALSE},
        {"1.2.3.256", Ip(1, 2, 3, 0), FALSE},
        {"1.2.3.0x4", Ip(1, 2, 3, 4), FALSE},
        {"", Ip(0, 0, 0, 0), FALSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        EXPECT_EQ(IsPlainDottedAddress(c.text, c.address), c.plain);
    }
}

} // namespace
