// A port's HostName and Timeout values as its key stores them (type and bytes), and what the port
// holds after OpenPort. One table for both builds: the native tests store each value in the
// simulated registry, the Windows tests in the real one and open the port through the real DLL.
//
// Where the two registries give the module different bytes, a row says what each gives:
// - The real registry keeps the string types (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) as UTF-16 and
//   converts them for the ANSI read. Wine's read of such a value reports that it does not fit
//   unless there is room for a terminator after the text, so 17 bytes without one do not fit into
//   the module's 17. The simulated registry hands back the stored bytes as they are.
// - Values stored through the wide call exist only in the real registry: the simulated one has
//   only the ANSI call and no conversion, so such rows run against the real registry only.
#pragma once

#include "port/port_context.h"

#include <string>
#include <vector>

// Every value type the registry knows, by its documented number: REG_NONE (0) to REG_QWORD (11).
const DWORD ALL_VALUE_TYPES[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// Those of them that the native platform does not declare: it has only the module's four.
const DWORD REG_TYPE_EXPAND_SZ = 2;
const DWORD REG_TYPE_MULTI_SZ = 7;
const DWORD REG_TYPE_QWORD = 11;
#ifdef _WIN32
static_assert(REG_TYPE_EXPAND_SZ == REG_EXPAND_SZ && REG_TYPE_MULTI_SZ == REG_MULTI_SZ &&
                  REG_TYPE_QWORD == REG_QWORD,
              "the documented numbers");
#endif
// Not a type: the key holds no such value.
const DWORD NO_VALUE = 0xFFFFFFFF;

inline bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_TYPE_EXPAND_SZ || type == REG_TYPE_MULTI_SZ;
}

// How a value went into the key: RegSetValueExA, or RegSetValueExW as a Unicode program stores it
// (the real registry only).
enum StoreCall { ANSI_CALL, WIDE_CALL };

// The bytes of a literal, its zero bytes included but not the terminator the compiler adds.
template <size_t Size> std::string Bytes(const char (&literal)[Size]) {
    return std::string(literal, Size - 1);
}

struct TimeoutCase {
    std::string what;
    DWORD type; // or NO_VALUE
    std::string bytes;
    StoreCall call;
    DWORD timeout; // Timeout after OpenPort, in both registries
};

struct HostNameCase {
    std::string what;
    DWORD type; // or NO_VALUE
    std::string bytes;
    StoreCall call;
    std::string simulated; // HostName after OpenPort, from the simulated registry
    std::string real;      // HostName after OpenPort, from the real registry (Wine's)
};

// Every Timeout row is stored beside this HostName, which must come through unaffected.
const char TIMEOUT_CASE_HOST_NAME[] = "192.0.2.10";

// The timeout's bytes: 750 (0x2EE), little-endian, as a REG_DWORD holds it.
inline std::vector<TimeoutCase> TimeoutCases() {
    std::vector<TimeoutCase> cases = {
        {"REG_DWORD 750", REG_DWORD, Bytes("\xEE\x02\x00\x00"), ANSI_CALL, 750},
        {"REG_DWORD 0xFFFFFFFF", REG_DWORD, Bytes("\xFF\xFF\xFF\xFF"), ANSI_CALL, 0xFFFFFFFF},
        {"a string", REG_SZ, Bytes("750\0"), ANSI_CALL, 0},
        {"REG_DWORD of 8 bytes", REG_DWORD, Bytes("\xEE\x02\x00\x00\x00\x00\x00\x00"), ANSI_CALL,
         0},
        {"REG_DWORD of 2 bytes", REG_DWORD, Bytes("\xEE\x02"), ANSI_CALL, 0},
        {"4 bytes of REG_BINARY", REG_BINARY, Bytes("\xEE\x02\x00\x00"), ANSI_CALL, 0},
        {"8 bytes of REG_BINARY", REG_BINARY, Bytes("\xEE\x02\x00\x00\x00\x00\x00\x00"), ANSI_CALL,
         0},
        {"8 bytes of REG_QWORD", REG_TYPE_QWORD, Bytes("\xEE\x02\x00\x00\x00\x00\x00\x00"),
         ANSI_CALL, 0},
        {"absent", NO_VALUE, "", ANSI_CALL, 0},
    };
    // Every type at many lengths, through either call: 750 in the first bytes, 0x11 after them.
    // Only the REG_DWORD of exactly 4 bytes is taken.
    const size_t lengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 1024};
    for (DWORD type : ALL_VALUE_TYPES) {
        for (size_t length : lengths) {
            for (StoreCall call : {ANSI_CALL, WIDE_CALL}) {
                std::string bytes = Bytes("\xEE\x02\x00\x00").substr(0, length);
                bytes.resize(length, '\x11');
                std::string what = "type " + std::to_string(type) + ", " + std::to_string(length) +
                                   " bytes" + (call == WIDE_CALL ? ", wide call" : "");
                DWORD timeout = type == REG_DWORD && length == 4 ? 750 : 0;
                cases.push_back({what, type, bytes, call, timeout});
            }
        }
    }
    return cases;
}

inline std::vector<HostNameCase> HostNameCases() {
    const std::string longName = std::string(300, 'h') + '\0';
    return {
        {"dotted address", REG_SZ, Bytes("192.0.2.10\0"), ANSI_CALL, "192.0.2.10", "192.0.2.10"},
        {"16 characters fit", REG_SZ, Bytes("printer-0123.lan\0"), ANSI_CALL, "printer-0123.lan",
         "printer-0123.lan"},
        // The zero byte after the field ends the name that fills it; Wine's read wants room for
        // a terminator and reports that the value does not fit, so the name is not used.
        {"17 bytes, no terminator", REG_SZ, Bytes("printer-0123.lanX"), ANSI_CALL,
         "printer-0123.lanX", ""},
        {"17 characters: never used, not even cut", REG_SZ, Bytes("printer-01234.lan\0"), ANSI_CALL,
         "", ""},
        {"300 characters", REG_SZ, longName, ANSI_CALL, "", ""},
        // Whatever the type, the first 17 bytes are the name when the value fits in them: only
        // the string types can lose the 17th byte to the real registry's terminator.
        {"17 bytes of REG_BINARY, no terminator", REG_BINARY, Bytes("printer-0123.lanX"), ANSI_CALL,
         "printer-0123.lanX", "printer-0123.lanX"},
        {"REG_NONE", REG_NONE, Bytes("192.0.2.10\0"), ANSI_CALL, "192.0.2.10", "192.0.2.10"},
        {"REG_EXPAND_SZ, not expanded", REG_TYPE_EXPAND_SZ, Bytes("%PRN%\0"), ANSI_CALL, "%PRN%",
         "%PRN%"},
        {"REG_QWORD", REG_TYPE_QWORD, Bytes("prn2.lan"), ANSI_CALL, "prn2.lan", "prn2.lan"},
        {"18 bytes of REG_BINARY: never used, not even cut", REG_BINARY,
         Bytes("printer-0123.lanXY"), ANSI_CALL, "", ""},
        {"empty value", REG_SZ, Bytes("\0"), ANSI_CALL, "", ""},
        {"absent", NO_VALUE, "", ANSI_CALL, "", ""},
    };
}

// The sweep's printers: one at the address that the sweep's values name whole, one at the
// address that a cut-off prefix of its longer values would name.
const char SWEEP_WHOLE_ADDRESS[] = "127.0.4.1";
const char SWEEP_PREFIX_ADDRESS[] = "127.0.4.10";

// Bytes of every length: short ones name nothing that resolves; from 9 to 17 bytes they hold the
// address 127.0.4.1 and a zero byte; longer ones begin with 127.0.4.10 and a space or a zero, so
// that any cut-off prefix of 10 to 17 bytes would reach 127.0.4.10 (a dotted address ends at
// white space), and one cut at 9 would reach 127.0.4.1.
inline std::string SweepBytes(size_t length) {
    if (length < 9) {
        return std::string(length, 'h');
    }
    if (length <= HOST_NAME_SIZE) {
        std::string bytes = Bytes("127.0.4.1\0");
        bytes.append(HOST_NAME_SIZE, 'z');
        return bytes.substr(0, length);
    }
    std::string bytes = "127.0.4.10";
    bytes.push_back(length % 2 == 0 ? ' ' : '\0');
    bytes.append(length - bytes.size(), 'x');
    return bytes;
}

inline std::string WideBytes(const std::wstring& text) {
    std::string bytes;
    for (wchar_t c : text) {
        bytes.push_back((char)(c & 0xFF));
        bytes.push_back((char)((c >> 8) & 0xFF));
    }
    bytes.append(2, '\0'); // the terminator
    return bytes;
}

// Every type at every length, and the string types through the wide call: each document then
// goes to 127.0.4.1 when the port holds that name whole, and nowhere otherwise.
inline std::vector<HostNameCase> HostNameSweep() {
    std::vector<HostNameCase> cases;
    const size_t lengths[] = {0,  1,   2,   3,   4,   5,   6,   7,    8,    9,   10, 11,
                              12, 13,  14,  15,  16,  17,  18,  19,   20,   31,  32, 33,
                              64, 255, 256, 257, 511, 512, 513, 1000, 1023, 1024};
    for (DWORD type : ALL_VALUE_TYPES) {
        for (size_t length : lengths) {
            std::string held = length < 9                 ? std::string(length, 'h')
                               : length <= HOST_NAME_SIZE ? SWEEP_WHOLE_ADDRESS
                                                          : "";
            // 17 bytes that end in 'z', not a terminator: see the top of this file.
            std::string real = IsStringType(type) && length == HOST_NAME_SIZE ? "" : held;
            cases.push_back(
                {"type " + std::to_string(type) + ", " + std::to_string(length) + " bytes", type,
                 SweepBytes(length), ANSI_CALL, held, real});
        }
    }
    const std::wstring longWide = L"127.0.4.10 " + std::wstring(500, L'x');
    std::wstring addressAndZero = L"127.0.4.1";
    addressAndZero.push_back(0);
    addressAndZero.append(L"zz");
    std::wstring zeroAfterPrefix = L"127.0.4.10";
    zeroAfterPrefix.push_back(0);
    zeroAfterPrefix.append(40, L'x');
    const struct {
        const char* what;
        std::wstring text;
        const char* real;
    } wide[] = {
        {"the address", L"127.0.4.1", "127.0.4.1"},
        {"empty", L"", ""},
        {"the address and a zero", addressAndZero, "127.0.4.1"},
        {"16 characters", L"127.000.004.0001", "127.000.004.0001"},
        {"17 characters", longWide.substr(0, 17), ""},
        {"18 characters", longWide.substr(0, 18), ""},
        {"100 characters", longWide.substr(0, 100), ""},
        {"511 characters", longWide.substr(0, 511), ""},
        {"long, a zero after the prefix", zeroAfterPrefix, ""},
    };
    const DWORD stringTypes[] = {REG_SZ, REG_TYPE_EXPAND_SZ, REG_TYPE_MULTI_SZ};
    for (DWORD type : stringTypes) {
        for (const auto& w : wide) {
            // The simulated registry has no wide call: these rows run against the real one only.
            cases.push_back({"wide type " + std::to_string(type) + ", " + w.what, type,
                             WideBytes(w.text), WIDE_CALL, "", w.real});
        }
    }
    return cases;
}
