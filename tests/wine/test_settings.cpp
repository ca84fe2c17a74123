// A port's name and its registry values as the real registry holds them: names that no port can
// have, HostName and Timeout values of every type and many lengths, and where each document then
// connects. The port operations come from the module's static library: the same table the DLL
// hands out, so this program needs no monitor key.
#include "module/module.h"
#include "port/port_context.h"
#include "wine_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

const DWORD ALL_TYPES[] = {REG_NONE,
                           REG_SZ,
                           REG_EXPAND_SZ,
                           REG_BINARY,
                           REG_DWORD,
                           REG_DWORD_BIG_ENDIAN,
                           REG_LINK,
                           REG_MULTI_SZ,
                           REG_RESOURCE_LIST,
                           REG_FULL_RESOURCE_DESCRIPTOR,
                           REG_RESOURCE_REQUIREMENTS_LIST,
                           REG_QWORD};

class SettingsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { BeginPortSuite(); }
    static void TearDownTestSuite() { EndPortSuite(); }

    const PortFunctions* t_ = &PortFunctionTable;
};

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

// A HostName value as stored: its type, its bytes, and whether it went in through the wide call.
struct HostValue {
    DWORD type;
    std::string bytes;
    bool wide;
    std::string what;
};

// Bytes of every length: short ones name nothing that resolves; from 9 to 17 bytes they hold the
// address 127.0.4.1 and a zero byte; longer ones begin with 127.0.4.10 and a space or a zero, so
// that any cut-off prefix of 10 to 17 bytes would reach 127.0.4.10 (a dotted address ends at
// white space), and one cut at 9 would reach 127.0.4.1.
std::string HostBytes(size_t length) {
    if (length < 9) {
        return std::string(length, 'h');
    }
    if (length <= HOST_NAME_SIZE) {
        std::string bytes = "127.0.4.1";
        bytes.push_back(0);
        bytes.append(HOST_NAME_SIZE, 'z');
        return bytes.substr(0, length);
    }
    std::string bytes = "127.0.4.10";
    bytes.push_back(length % 2 == 0 ? ' ' : 0);
    bytes.append(length - bytes.size(), 'x');
    return bytes;
}

std::string WideBytes(const std::wstring& text) {
    return std::string((const char*)text.c_str(), (text.size() + 1) * sizeof(wchar_t));
}

std::vector<HostValue> HostValues() {
    std::vector<HostValue> values;
    const size_t lengths[] = {0,  1,   2,   3,   4,   5,   6,   7,    8,    9,   10, 11,
                              12, 13,  14,  15,  16,  17,  18,  19,   20,   31,  32, 33,
                              64, 255, 256, 257, 511, 512, 513, 1000, 1023, 1024};
    for (DWORD type : ALL_TYPES) {
        for (size_t length : lengths) {
            values.push_back(
                {type, HostBytes(length), false,
                 "type " + std::to_string(type) + ", " + std::to_string(length) + " bytes"});
        }
    }
    const std::wstring longWide = L"127.0.4.10 " + std::wstring(500, L'x');
    const DWORD wideTypes[] = {REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ};
    for (DWORD type : wideTypes) {
        std::string t = "wide type " + std::to_string(type) + ", ";
        values.push_back({type, WideBytes(L"127.0.4.1"), true, t + "the address"});
        values.push_back({type, WideBytes(L""), true, t + "empty"});
        values.push_back({type, WideBytes(L"127.0.4.1\0zz"), true, t + "the address and a zero"});
        values.push_back({type, WideBytes(L"127.000.004.0001"), true, t + "16 characters"});
        for (size_t characters : {17u, 18u, 100u, 511u}) {
            values.push_back({type, WideBytes(longWide.substr(0, characters)), true,
                              t + std::to_string(characters) + " characters"});
        }
        std::wstring zeroAfter = L"127.0.4.10";
        zeroAfter.push_back(0);
        zeroAfter.append(40, L'x');
        values.push_back({type, WideBytes(zeroAfter), true, t + "long, a zero after the prefix"});
    }
    return values;
}

// What the registry gives the module's 17-byte read of HostName: the text up to its first zero
// byte, or nothing when it reports that the value does not fit.
bool ReadAsTheModuleDoes(const std::string& port, std::string* text) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, PortKeyPath(port).c_str(), 0, KEY_READ, &key) != 0) {
        return false;
    }
    char data[HOST_NAME_SIZE + 1] = {0};
    DWORD size = HOST_NAME_SIZE;
    LONG result = RegQueryValueExA(key, "HostName", NULL, NULL, (LPBYTE)data, &size);
    RegCloseKey(key);
    *text = result == ERROR_SUCCESS ? std::string(data) : "";
    return result == ERROR_SUCCESS;
}

TEST_F(SettingsTest, HostNameIsUsedWholeOrNotAtAllWhateverItsTypeAndLength) {
    // One printer at the address the values name whole, one at the address that a cut-off
    // prefix of the longer values would name.
    Printer whole, prefix;
    ASSERT_TRUE(StartPrinter(&whole, "127.0.4.1", "-n 0 --life 120000"));
    ASSERT_TRUE(StartPrinter(&prefix, "127.0.4.10", "-n 0 --life 120000"));
    const std::string port = "KVSET_HOST";
    int connected = 0;
    int wideConnected = 0;
    for (const HostValue& v : HostValues()) {
        SCOPED_TRACE(v.what);
        DeletePortKey(port);
        if (v.wide) {
            ASSERT_TRUE(
                SetPortValueW(port, L"HostName", v.type, v.bytes.data(), (DWORD)v.bytes.size()));
        } else {
            ASSERT_TRUE(
                SetPortValue(port, "HostName", v.type, v.bytes.data(), (DWORD)v.bytes.size()));
        }
        std::string read;
        bool fits = ReadAsTheModuleDoes(port, &read);
        // A value whose text is longer than 16 characters is never used, not even in part.
        size_t textLength =
            v.wide ? std::wcslen((const wchar_t*)v.bytes.data()) : std::strlen(v.bytes.c_str());
        std::string expected = textLength > HOST_NAME_SIZE - 1 ? "" : read;
        if (textLength > HOST_NAME_SIZE - 1) {
            EXPECT_FALSE(fits && !v.wide) << "the registry read a long value whole";
        }

        HANDLE handle = NULL;
        std::string name = port;
        ASSERT_TRUE(t_->pfnOpenPort(&name[0], &handle));
        PortContext* context = (PortContext*)handle;
        EXPECT_EQ(std::string(context->HostName), expected);
        EXPECT_EQ(context->HostName[HOST_NAME_SIZE], 0);

        ASSERT_TRUE(t_->pfnStartDocPort(handle));
        DWORD count = 0xDEAD;
        SetLastError(0);
        BOOL wrote = t_->pfnWritePort(handle, (LPBYTE) "PING", 4, &count);
        DWORD error = GetLastError();
        // Only the printer at 127.0.4.1 may be reached, and only by a name used whole.
        if (!expected.empty() && inet_addr(expected.c_str()) == inet_addr("127.0.4.1")) {
            EXPECT_TRUE(wrote) << "error " << error;
            EXPECT_EQ(count, 4u);
            connected++;
            wideConnected += v.wide ? 1 : 0;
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

TEST_F(SettingsTest, TimeoutIsTakenOnlyFromAFourByteDword) {
    const std::string port = "KVSET_TIMEOUT";
    const BYTE number[] = {0xEE, 0x02, 0, 0}; // 750, little-endian
    for (DWORD type : ALL_TYPES) {
        for (size_t length : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 12u, 16u, 1024u}) {
            for (bool wide : {false, true}) {
                SCOPED_TRACE("type " + std::to_string(type) + ", " + std::to_string(length) +
                             " bytes" + (wide ? ", wide call" : ""));
                std::vector<BYTE> data(length, 0x11);
                std::memcpy(data.data(), number, std::min<size_t>(length, sizeof(number)));
                DeletePortKey(port);
                ASSERT_TRUE(SetPortString(port, "HostName", "127.0.4.99"));
                ASSERT_TRUE(wide ? SetPortValueW(port, L"Timeout", type, data.data(), (DWORD)length)
                                 : SetPortValue(port, "Timeout", type, data.data(), (DWORD)length));
                HANDLE handle = NULL;
                std::string name = port;
                ASSERT_TRUE(t_->pfnOpenPort(&name[0], &handle));
                PortContext* context = (PortContext*)handle;
                EXPECT_EQ(context->Timeout, type == REG_DWORD && length == 4 ? 750u : 0u);
                EXPECT_STREQ(context->HostName, "127.0.4.99") << "the other value is unaffected";
                EXPECT_TRUE(t_->pfnClosePort(handle));
            }
        }
    }
    DeletePortKey(port);
}

} // namespace
