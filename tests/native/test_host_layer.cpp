// The hosts' plain parts: what a file's first bytes say it is, and the error table, whose Windows
// Sockets part is the list the module's trace words its codes from.
#include "port/trace.h"
#include "sim_fixture.h"
#include "tools/host/error_names.h"
#include "tools/host/pe_image.h"

#include <vector>

namespace {

// ---- PE headers.

std::vector<unsigned char> Bytes(const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}

void PutWord(std::vector<unsigned char>* file, size_t at, unsigned value) {
    (*file)[at] = (unsigned char)(value & 0xff);
    (*file)[at + 1] = (unsigned char)(value >> 8 & 0xff);
}

// An image head as a linker lays it out: the DOS header pointing at "PE\0\0" at peAt, the file
// header, then the optional header's magic; size cuts it short.
std::vector<unsigned char> Image(unsigned machine, unsigned characteristics, unsigned magic,
                                 size_t size = 512, unsigned peAt = 0x80) {
    std::vector<unsigned char> file(512, 0);
    file[0] = 'M';
    file[1] = 'Z';
    PutWord(&file, 0x3c, peAt);
    if (peAt + 26 <= file.size()) {
        file[peAt] = 'P';
        file[peAt + 1] = 'E';
        PutWord(&file, peAt + 4, machine);
        PutWord(&file, peAt + 4 + 18, characteristics);
        PutWord(&file, peAt + 4 + 20, magic);
    }
    file.resize(size);
    return file;
}

struct ImageCase {
    const char* what;
    std::vector<unsigned char> bytes;
    bool isImage;
    bool isDll;
    const char* name;
};

TEST(PeImageTest, NamesWhatTheHeadersSay) {
    std::vector<unsigned char> noSignature = Image(0x14c, 0x2102, 0x10b);
    noSignature[0x80] = 'N';
    const ImageCase cases[] = {
        {"a text file", Bytes("[Ports]\r\nHostName=192.0.2.10\r\n"), false, false,
         "not a PE image"},
        {"an empty file", {}, false, false, "not a PE image"},
        {"MZ, no PE signature", noSignature, false, false, "not a PE image"},
        {"the PE header past the end", Image(0x14c, 0x2102, 0x10b, 512, 0x1f0), false, false,
         "not a PE image"},
        {"cut within the file header", Image(0x14c, 0x2102, 0x10b, 0x80 + 20), false, false,
         "not a PE image"},
        {"an x86 DLL", Image(0x14c, 0x2102, 0x10b), true, true, "x86 (PE32)"},
        {"an x86-64 DLL", Image(0x8664, 0x2022, 0x20b), true, true, "x86-64 (PE32+)"},
        {"an x86-64 program", Image(0x8664, 0x0022, 0x20b), true, false, "x86-64 (PE32+)"},
        {"an ARM64 DLL", Image(0xaa64, 0x2022, 0x20b), true, true, "ARM64 (PE32+)"},
        {"another machine", Image(0x1c4, 0x2102, 0x10b), true, true, "machine 0x01c4 (PE32)"},
        {"cut before the optional header", Image(0x14c, 0x2102, 0x10b, 0x80 + 24), true, true,
         "x86"},
    };
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.what);
        ImageHead head = ReadImageHead(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(head.isImage, c.isImage);
        EXPECT_EQ(head.isDll, c.isDll);
        EXPECT_EQ(ImageArchitectureName(head), c.name);
    }
}

// ---- The error table and the trace.

// The words the trace gives a connect that failed with code: after "): ", up to "; the next".
std::string TracedConnectFailure(int code) {
    sim::Reset();
    const std::string key = PortKey("LPT_KV");
    sim::SetString(key, "HostName", "192.0.2.10");
    sim::SetDword(key, "Trace", 1);
    sim::Net().connectError = code;
    char name[] = "LPT_KV";
    HANDLE port = NULL;
    BYTE data[16] = {0};
    DWORD written = 0;
    if (OpenPort(name, &port)) {
        StartDocPort(port);
        WritePort(port, data, sizeof(data), &written);
        EndDocPort(port);
        ClosePort(port);
    }
    for (const std::string& line : sim::DebugLines()) {
        size_t at = line.find("cannot connect to ");
        size_t from = line.find("): ", at);
        size_t to = line.find("; the next write", from);
        if (at != std::string::npos && from != std::string::npos && to != std::string::npos) {
            return line.substr(from + 3, to - from - 3);
        }
    }
    return "";
}

// Both ends of the shared list, a gap in it, and a Win32 code, which only the hosts name.
TEST(ErrorTableTest, TheTraceAndTheHostsNameTheSameCodes) {
    struct CodeCase {
        int code;
        const char* traced;
        const char* label;
    };
    const CodeCase cases[] = {
        {10013, "WSAEACCES (10013: access refused)", "10013 WSAEACCES"},
        {11004, "WSANO_DATA (11004: the name has no address)", "11004 WSANO_DATA"},
        // The usual result of a wrong address: nothing answers the connect.
        {10060, "WSAETIMEDOUT (10060: no answer from the address)", "10060 WSAETIMEDOUT"},
        {10062, "Windows Sockets code 10062", "10062"},
        {21, "Windows Sockets code 21", "21 ERROR_NOT_READY"},
    };
    for (const CodeCase& c : cases) {
        EXPECT_EQ(TracedConnectFailure(c.code), c.traced);
        EXPECT_EQ(ErrorCodeLabel((unsigned long)c.code), c.label);
    }
}

TEST(ErrorTableTest, LabelsNameKnownCodesOnly) {
    EXPECT_EQ(ErrorCodeLabel(0), "0 (none)");
    EXPECT_EQ(ErrorCodeLabel(21), "21 ERROR_NOT_READY");
    EXPECT_EQ(ErrorCodeLabel(10061), "10061 WSAECONNREFUSED");
    EXPECT_EQ(ErrorCodeLabel(4242), "4242");
}

} // namespace
