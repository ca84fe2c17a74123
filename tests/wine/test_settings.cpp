// A port's name and its registry values as the real registry holds them, through the real DLL:
// names that no port can have, and the shared table of HostName and Timeout values
// (tests/common/setting_cases.h), with where each document then connects.
#include "port/port_context.h"
#include "tests/common/setting_cases.h"
#include "tests/common/setting_checks.h"
#include "wine_support.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

class SettingsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        BeginPortSuite();
        g_table = LoadPortTable(&g_module);
        ASSERT_NE(g_table, nullptr);
    }
    static void TearDownTestSuite() {
        EndPortSuite();
        FreeLibrary(g_module);
    }

    static HMODULE g_module;
    static const PortFunctions* g_table;
    const PortFunctions* t_ = g_table;
};
HMODULE SettingsTest::g_module;
const PortFunctions* SettingsTest::g_table;

TEST_F(SettingsTest, NamesThatNoPortCanHaveOpenNothing) {
    // The keys such names would reach if they went into the key path: the ports key itself, port
    // kvt's key, and a key nested in port a's.
    ASSERT_TRUE(CreatePortKey("kvt"));
    ASSERT_TRUE(CreatePortKey("a\\b"));
    HANDLE handle = NULL;
    char kvt[] = "kvt";
    ASSERT_TRUE(t_->pfnOpenPort(kvt, &handle)) << "the port's own name opens it";
    EXPECT_TRUE(t_->pfnClosePort(handle));

    for (std::string name : {"", "\\", "kvt\\", "kvt\\\\", "a\\b", "\\kvt", "a\\"}) {
        SCOPED_TRACE("name [" + name + "]");
        HKEY key;
        std::string path = std::string(KV_PORTS_KEY_PATH) + "\\" + name;
        if (name != "\\kvt" && name != "a\\") {
            // The registry itself takes these paths, so only the module can refuse them.
            ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key), 0);
            RegCloseKey(key);
        }
        HANDLE sentinel = (HANDLE)(uintptr_t)0x5EED;
        handle = sentinel;
        SetLastError(1234);
        EXPECT_FALSE(t_->pfnOpenPort(&name[0], &handle));
        EXPECT_EQ(handle, sentinel) << "the handle location is not written";
        EXPECT_EQ(GetLastError(), 1234u) << "no last-error value is set";
    }
    DeletePortKey("kvt");
    DeletePortKey("a");
}

// Stores the row's value in the port's key (a fresh one) through the row's call.
bool Store(const std::string& port, const wchar_t* wideName, const char* name, DWORD type,
           const std::string& bytes, StoreCall call) {
    DeletePortKey(port);
    if (!CreatePortKey(port)) {
        return false;
    }
    if (type == NO_VALUE) {
        return true;
    }
    return call == WIDE_CALL
               ? SetPortValueW(port, wideName, type, bytes.data(), (DWORD)bytes.size())
               : SetPortValue(port, name, type, bytes.data(), (DWORD)bytes.size());
}

TEST_F(SettingsTest, TimeoutIsTakenOnlyFromAFourByteDword) {
    const std::string port = "KVSET_TIMEOUT";
    for (const TimeoutCase& c : TimeoutCases()) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Store(port, L"Timeout", "Timeout", c.type, c.bytes, c.call));
        ASSERT_TRUE(SetPortString(port, "HostName", TIMEOUT_CASE_HOST_NAME));
        HANDLE handle = NULL;
        std::string name = port;
        ASSERT_TRUE(t_->pfnOpenPort(&name[0], &handle));
        PortContext* context = (PortContext*)handle;
        EXPECT_EQ(context->Timeout, c.timeout);
        EXPECT_STREQ(context->HostName, TIMEOUT_CASE_HOST_NAME) << "the other value is unaffected";
        EXPECT_EQ(context->Socket, INVALID_SOCKET);
        EXPECT_EQ(context->Flags, 0u);
        ASSERT_TRUE(t_->pfnStartDocPort(handle));
        EXPECT_EQ(context->Timeout, DEFAULT_JOB_TIMEOUT_MS);
        EXPECT_TRUE(t_->pfnEndDocPort(handle));
        EXPECT_TRUE(t_->pfnClosePort(handle));
    }
    DeletePortKey(port);
}

// What the registry gives the module's 17-byte read of HostName: the text up to its first zero
// byte, or nothing when it reports that the value does not fit. The table's real column says
// what Wine's registry gives; this tells a change of the registry from a fault of the module.
std::string ReadAsTheModuleDoes(const std::string& port) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, PortKeyPath(port).c_str(), 0, KEY_READ, &key) != 0) {
        return "(no key)";
    }
    char data[HOST_NAME_SIZE + 1] = {0};
    DWORD size = HOST_NAME_SIZE;
    LONG result = RegQueryValueExA(key, "HostName", NULL, NULL, (LPBYTE)data, &size);
    RegCloseKey(key);
    return result == ERROR_SUCCESS ? std::string(data) : "";
}

// Opens the port from the row's HostName and checks what it holds; the port stays open.
HANDLE OpenWithHostName(const PortFunctions* t, const std::string& port, const HostNameCase& c) {
    EXPECT_TRUE(Store(port, L"HostName", "HostName", c.type, c.bytes, c.call));
    EXPECT_EQ(ReadAsTheModuleDoes(port), c.real) << "the registry's own read";
    HANDLE handle = NULL;
    std::string name = port;
    EXPECT_TRUE(t->pfnOpenPort(&name[0], &handle));
    ExpectHostNameHeld((PortContext*)handle, c.real);
    return handle;
}

TEST_F(SettingsTest, HostNameIsKeptWholeOrNotAtAll) {
    const std::string port = "KVSET_HOST";
    for (const HostNameCase& c : HostNameCases()) {
        SCOPED_TRACE(c.what);
        HANDLE handle = OpenWithHostName(t_, port, c);
        EXPECT_TRUE(t_->pfnClosePort(handle));
    }
    DeletePortKey(port);
}

TEST_F(SettingsTest, HostNameIsUsedWholeOrNotAtAllWhateverItsTypeAndLength) {
    Printer whole, prefix;
    ASSERT_TRUE(StartPrinter(&whole, SWEEP_WHOLE_ADDRESS, "-n 0 --life 120000"));
    ASSERT_TRUE(StartPrinter(&prefix, SWEEP_PREFIX_ADDRESS, "-n 0 --life 120000"));
    const std::string port = "KVSET_HOST";
    int connected = 0;
    int wideConnected = 0;
    for (const HostNameCase& c : HostNameSweep()) {
        SCOPED_TRACE(c.what);
        HANDLE handle = OpenWithHostName(t_, port, c);
        ASSERT_NE(handle, (HANDLE)NULL);
        ASSERT_TRUE(t_->pfnStartDocPort(handle));
        DWORD count = 0xDEAD;
        SetLastError(0);
        BOOL wrote = t_->pfnWritePort(handle, (LPBYTE) "PING", 4, &count);
        DWORD error = GetLastError();
        // Only the printer at 127.0.4.1 may be reached, and only by a name used whole.
        if (!c.real.empty() && inet_addr(c.real.c_str()) == inet_addr(SWEEP_WHOLE_ADDRESS)) {
            EXPECT_TRUE(wrote) << "error " << error;
            EXPECT_EQ(count, 4u);
            connected++;
            wideConnected += c.call == WIDE_CALL ? 1 : 0;
        } else {
            EXPECT_FALSE(wrote);
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(error, (DWORD)ERROR_NOT_READY);
        }
        EXPECT_TRUE(t_->pfnEndDocPort(handle));
        EXPECT_TRUE(t_->pfnClosePort(handle));
    }
    DeletePortKey(port);
    // Short values of every type that holds the bytes as they are reach the printer.
    EXPECT_GE(connected, 9 * 8);
    std::printf("%d documents reached 127.0.4.1 (%d from wide values)\n", connected, wideConnected);

    ASSERT_TRUE(SignalPrinter(whole, "TERM"));
    ASSERT_TRUE(SignalPrinter(prefix, "TERM"));
    std::vector<PrinterRecord> records;
    ASSERT_TRUE(WaitForPrinter(whole, 20000, &records));
    EXPECT_EQ(records.size(), (size_t)connected);
    for (const PrinterRecord& record : records) {
        EXPECT_EQ(record.Text("end"), "fin");
        EXPECT_EQ(record.Number("bytes"), 4);
    }
    ASSERT_TRUE(WaitForPrinter(prefix, 20000, &records));
    EXPECT_EQ(records.size(), 0u) << "a cut-off prefix of a longer name was used";
}

} // namespace
