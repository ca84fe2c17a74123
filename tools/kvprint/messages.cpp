// Messages to the person at the console.
#include "tools/kvprint/messages.h"

#include <cstdio>

namespace {

struct ErrorName {
    DWORD code;
    const char* name;
    const char* meaning;
};

// The codes that the module, the loader, the registry and file access give in practice.
const ErrorName ERROR_NAMES[] = {
    {2, "ERROR_FILE_NOT_FOUND", "the file does not exist"},
    {3, "ERROR_PATH_NOT_FOUND", "the folder does not exist"},
    {5, "ERROR_ACCESS_DENIED", "access denied"},
    {8, "ERROR_NOT_ENOUGH_MEMORY", "not enough memory"},
    {14, "ERROR_OUTOFMEMORY", "not enough memory"},
    {21, "ERROR_NOT_READY", "the device is not ready"},
    {23, "ERROR_CRC", "data error"},
    {29, "ERROR_WRITE_FAULT", "the device cannot be written"},
    {30, "ERROR_READ_FAULT", "the device cannot be read"},
    {32, "ERROR_SHARING_VIOLATION", "the file is in use by another process"},
    {87, "ERROR_INVALID_PARAMETER", "invalid parameter"},
    {109, "ERROR_BROKEN_PIPE", "the pipe has been ended"},
    {112, "ERROR_DISK_FULL", "the disk is full"},
    {123, "ERROR_INVALID_NAME", "the name is not valid"},
    {126, "ERROR_MOD_NOT_FOUND", "the module or a DLL it needs was not found"},
    {127, "ERROR_PROC_NOT_FOUND", "the module lacks the export"},
    {170, "ERROR_BUSY", "the resource is in use"},
    {193, "ERROR_BAD_EXE_FORMAT", "not a DLL for this system (a 32-bit one is needed)"},
    {234, "ERROR_MORE_DATA", "more data than the buffer holds"},
    {1011, "ERROR_CANTOPEN", "the registry key cannot be opened"},
    {1018, "ERROR_KEY_DELETED", "the registry key was deleted"},
};

void Say(const char* prefix, const std::string& text) {
    fprintf(stderr, "kvprint: %s%s\n", prefix, text.c_str());
    fflush(stderr);
}

} // namespace

std::string Win32ErrorText(DWORD code) {
    std::string text = "Win32 error " + std::to_string(code);
    for (const ErrorName& entry : ERROR_NAMES) {
        if (entry.code == code) {
            return text + ", " + entry.name;
        }
    }
    return text;
}

const char* Win32ErrorMeaning(DWORD code) {
    for (const ErrorName& entry : ERROR_NAMES) {
        if (entry.code == code) {
            return entry.meaning;
        }
    }
    return "";
}

void Fail(const std::string& text) {
    Say("", text);
}

void Note(const std::string& text) {
    Say("", text);
}

void Warn(const std::string& text) {
    Say("warning: ", text);
}
