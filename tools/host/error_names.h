// The names and meanings of the Win32 and Windows Sockets error codes that hosts meet in practice:
// from the module, the loader, the registry, files, pipes and sockets. One table for every host;
// the module's trace keeps its own copy of the Windows Sockets part (the DLL links nothing of the
// tools), and a native test holds the two to the same words.
#pragma once

#include <string>

struct ErrorName {
    unsigned long code;
    const char* name;    // "ERROR_NOT_READY", "WSAECONNREFUSED"
    const char* meaning; // for an administrator: "the device is not ready"
};

// The entry for code, or null for a code the table does not name.
const ErrorName* FindErrorName(unsigned long code);
// Every entry, in order of code (for the test that compares them with the trace's).
const ErrorName* ErrorNames(size_t* count);

// Windows Sockets codes are 10000 and above; everything below is a Win32 error.
bool IsSocketErrorCode(unsigned long code);

// "21 ERROR_NOT_READY", "0 (none)", "12345" for a code without a name.
std::string ErrorCodeLabel(unsigned long code);
