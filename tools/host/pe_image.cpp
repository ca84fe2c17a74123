#include "tools/host/pe_image.h"

#include <cstdio>

namespace {

uint16_t Word(const unsigned char* at) {
    return (uint16_t)(at[0] | at[1] << 8);
}

uint32_t Dword(const unsigned char* at) {
    return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

// The DOS header's field that holds where the PE header starts.
const size_t LFANEW_AT = 0x3c;
// The file header after "PE\0\0": machine, sections, time stamp, symbols (8), sizes, flags.
const size_t FILE_HEADER_SIZE = 20;
const size_t CHARACTERISTICS_AT = 18;
const uint16_t FILE_DLL = 0x2000;

} // namespace

ImageHead ReadImageHead(const unsigned char* bytes, size_t size) {
    ImageHead head;
    if (size < LFANEW_AT + 4 || bytes[0] != 'M' || bytes[1] != 'Z') {
        return head;
    }
    size_t pe = Dword(bytes + LFANEW_AT);
    if (pe > size || size - pe < 4 + FILE_HEADER_SIZE || Dword(bytes + pe) != 0x00004550) {
        return head;
    }
    const unsigned char* file = bytes + pe + 4;
    head.isImage = true;
    head.machine = Word(file);
    head.isDll = (Word(file + CHARACTERISTICS_AT) & FILE_DLL) != 0;
    if (size - pe - 4 - FILE_HEADER_SIZE >= 2) {
        head.magic = Word(file + FILE_HEADER_SIZE);
    }
    return head;
}

std::string ImageArchitectureName(const ImageHead& head) {
    if (!head.isImage) {
        return "not a PE image";
    }
    std::string kind = head.magic == 0x20b ? " (PE32+)" : head.magic == 0x10b ? " (PE32)" : "";
    switch (head.machine) {
    case IMAGE_MACHINE_X86:
        return "x86" + kind;
    case IMAGE_MACHINE_X86_64:
        return "x86-64" + kind;
    case IMAGE_MACHINE_ARM64:
        return "ARM64" + kind;
    default:
        char text[32];
        std::snprintf(text, sizeof(text), "machine 0x%04x", head.machine);
        return text + kind;
    }
}
