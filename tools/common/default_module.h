// Where kvprint and kvcheck look for kvport.dll when no path is given: beside the program, as
// in the zip package, else in the system directory, where the Windows Installer package puts
// it (with the tools in Program Files). A 32-bit program on 64-bit Windows is shown SysWOW64
// under the system directory's name, where the 32-bit package puts its DLL: the path it names
// is SysWOW64's own, the folder the file is loaded from.
// Header only: each tool compiles it in.
#pragma once

#include <windows.h>

#include <string>

inline std::string DefaultModuleFor(const std::string& program) {
    size_t separator = program.find_last_of("\\/:");
    std::string beside =
        (separator == std::string::npos ? std::string() : program.substr(0, separator + 1)) +
        "kvport.dll";
    if (GetFileAttributesA(beside.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return beside;
    }
    char system[MAX_PATH + 1];
    UINT length = 0;
#ifndef _WIN64
    // Nonzero only on 64-bit Windows, whose 32-bit system folder this is.
    length = GetSystemWow64DirectoryA(system, MAX_PATH);
#endif
    if (length == 0 || length >= MAX_PATH) {
        length = GetSystemDirectoryA(system, MAX_PATH);
    }
    if (length == 0 || length >= MAX_PATH) {
        return beside;
    }
    std::string installed = std::string(system, length) + "\\kvport.dll";
    // Neither: the message names the place of the zip package's DLL.
    return GetFileAttributesA(installed.c_str()) != INVALID_FILE_ATTRIBUTES ? installed : beside;
}
