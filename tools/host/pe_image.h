// What a file's first bytes say it is: a PE image (a DLL or a program) and the machine it is built
// for, or no image at all. Plain bytes in, no system call, so that it is the same in every build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// How many bytes of a file's head ReadImageHead needs to see the headers of any image a linker
// makes: the DOS header points to the PE header within the first few hundred bytes.
constexpr size_t IMAGE_HEAD_SIZE = 4096;

constexpr uint16_t IMAGE_MACHINE_X86 = 0x014c;
constexpr uint16_t IMAGE_MACHINE_X86_64 = 0x8664;
constexpr uint16_t IMAGE_MACHINE_ARM64 = 0xaa64;

struct ImageHead {
    bool isImage = false; // an MZ header whose e_lfanew leads to "PE\0\0" and a file header
    uint16_t machine = 0;
    uint16_t magic = 0; // 0x10b PE32, 0x20b PE32+, 0 when the optional header is cut off
    bool isDll = false; // IMAGE_FILE_DLL in the file header's characteristics
};

ImageHead ReadImageHead(const unsigned char* bytes, size_t size);

// "x86 (PE32)", "x86-64 (PE32+)", "ARM64", "machine 0x01c4"; for no image, "not a PE image".
std::string ImageArchitectureName(const ImageHead& head);
