// Names as administrators in other places write them, against the real system: dotted HostNames
// that inet_addr reads otherwise than they read (127.0.71.x), and port names in double-byte code
// pages (run again with LC_ALL set, so that the ANSI code page is 932 or 936).
#include "module/module.h"
#include "port/port_context.h"
#include "tests/common/ip_address.h"
#include "wine_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

class NamesTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { BeginPortSuite(); }
    static void TearDownTestSuite() { EndPortSuite(); }

    const PortFunctions* t_ = &PortFunctionTable;
};

// The premise: the system's inet_addr reads a part with a leading zero as octal, and hex parts
// and short forms too, so those HostNames would go to another address than they read.
TEST_F(NamesTest, InetAddrReadsOctalHexAndShortForms) {
    const struct {
        const char* text;
        u_long address;
    } cases[] = {{"127.0.0.040", Ip(127, 0, 0, 32)},
                 {"127.0.0.050", Ip(127, 0, 0, 40)},
                 {"192.168.001.010", Ip(192, 168, 1, 8)},
                 {"0x7f.0.0.1", Ip(127, 0, 0, 1)},
                 {"127.1", Ip(127, 0, 0, 1)},
                 {"10.1.2.003", Ip(10, 1, 2, 3)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(inet_addr(c.text), c.address);
    }
}

// A printer listens where each refused form would have gone; none of them gets a connection,
// while a form that goes where it reads prints.
TEST_F(NamesTest, DottedNamesThatReadOtherwiseSendNothing) {
    Printer elsewhere;
    ASSERT_TRUE(StartPrinter(&elsewhere, "127.0.71.32", "-n 1 --life 6000"));
    Printer padded;
    ASSERT_TRUE(StartPrinter(&padded, "127.0.71.3", "-n 1 --life 20000"));
    std::vector<BYTE> job = TestPattern(100000, 61);
    const struct {
        const char* hostName;
        bool prints;
    } cases[] = {{"127.0.71.040", false}, // 127.0.71.32
                 {"127.0.075.32", false}, // 127.0.71.32
                 {"0x7f.0.61.32", false},
                 {"127.15648", false}, // 127.0.71.32: 61 * 256 + 32
                 {"127.0.71.003", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hostName);
        std::string name = "KVNAMES_DOTTED";
        ASSERT_TRUE(SetPortString(name, "HostName", c.hostName));
        HANDLE port = NULL;
        ASSERT_TRUE(t_->pfnOpenPort(&name[0], &port));
        ASSERT_TRUE(t_->pfnStartDocPort(port));
        DWORD written = 0xDEAD;
        SetLastError(0);
        BOOL result = t_->pfnWritePort(port, job.data(), (DWORD)job.size(), &written);
        DWORD error = result ? 0 : GetLastError();
        EXPECT_EQ(result, c.prints ? TRUE : FALSE);
        EXPECT_EQ(written, c.prints ? (DWORD)job.size() : 0u);
        if (!c.prints) {
            EXPECT_EQ(error, (DWORD)ERROR_NOT_READY);
        }
        EXPECT_TRUE(t_->pfnEndDocPort(port));
        EXPECT_TRUE(t_->pfnClosePort(port));
        DeletePortKey(name);
    }
    std::vector<PrinterRecord> records;
    ASSERT_TRUE(WaitForPrinter(padded, 20000, &records));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Text("end"), "fin");
    EXPECT_EQ(records[0].Number("bytes"), (long long)job.size());
    ASSERT_TRUE(WaitForPrinter(elsewhere, 20000, &records));
    EXPECT_TRUE(records.empty()) << "a refused name reached the printer it reads as";
}

struct CodePageName {
    UINT codePage;
    const char* ansi;    // the name in that code page: a trail byte is 0x5C
    const wchar_t* wide; // the same name, as the registry holds it
};

// Runs only in the code page that KV_EXPECT_ACP names (the test command runs it in 932 and 936).
TEST_F(NamesTest, DoubleByteNamesOpenTheirKeys) {
    const char* expected = std::getenv("KV_EXPECT_ACP");
    if (expected == NULL) {
        GTEST_SKIP() << "run with LC_ALL set and KV_EXPECT_ACP naming its code page";
    }
    UINT codePage = (UINT)std::atoi(expected);
    ASSERT_EQ(GetACP(), codePage) << "the locale did not give the ANSI code page";
    const CodePageName names[] = {
        {932, "\x83\x5C\x83\x74\x83\x67", L"\u30BD\u30D5\u30C8"}, // ソフト
        {932, "\x95\x5C\x8E\xA6", L"\u8868\u793A"},               // 表示
        {932, "kv\x94\x5C", L"kv\u80FD"},                         // kv能
        {936, "\x81\x5C\x81\x5C", L"\u4E57\u4E57"},               // 乗乗
        {936, "kv\x83\x5C", L"kv\u50DC"},                         // kv僜
    };
    int tried = 0;
    for (const CodePageName& n : names) {
        if (n.codePage != codePage) {
            continue;
        }
        tried++;
        SCOPED_TRACE(n.ansi);
        ASSERT_TRUE(SetPortString(n.ansi, "HostName", "127.0.71.9"));
        // The registry reads the name by its characters: the key is one, under the ports key.
        HKEY key;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, PortKeyPath(n.ansi).c_str(), 0, KEY_READ, &key),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        std::wstring widePath = L"" KV_PORTS_KEY_PATH "\\";
        widePath += n.wide;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, widePath.c_str(), 0, KEY_READ, &key),
                  ERROR_SUCCESS)
            << "the key is named by the whole character";
        RegCloseKey(key);

        std::string name = n.ansi;
        HANDLE port = NULL;
        EXPECT_TRUE(t_->pfnOpenPort(&name[0], &port));
        if (port != NULL) {
            EXPECT_STREQ(((PortContext*)port)->HostName, "127.0.71.9");
            EXPECT_TRUE(t_->pfnClosePort(port));
        }
        DeletePortKey(n.ansi);
    }
    EXPECT_GT(tried, 0) << "no names for code page " << codePage;

    // A real backslash is still refused, also after a double-byte character.
    ASSERT_TRUE(CreatePortKey("kvt"));
    std::string nested = std::string(codePage == 932 ? "\x83\x74" : "\x81\x40") + "\\kvt";
    ASSERT_TRUE(CreatePortKey(nested)); // a key nested in the one the first character names
    HANDLE port = NULL;
    EXPECT_FALSE(t_->pfnOpenPort(&nested[0], &port));
    DeletePortKey(nested.substr(0, 2));
    DeletePortKey("kvt");
}

} // namespace
