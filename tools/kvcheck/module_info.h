// The DLL under test and the system it runs on: where the DLL is, its version resource and
// architecture, the Windows version, and the loading of the DLL as a print host loads it.
#pragma once

#include "module/kvport.h"

#include <string>

// kvport.dll in the folder of kvcheck.exe.
std::string ModuleBesideProgram();

// The full path of a file as the system resolves it.
std::string FullPath(const std::string& path);

// "1.2.0" from the file's VERSIONINFO (its FileVersion string), or "no version resource".
std::string ModuleVersion(const std::string& path);

// The machine a PE file is built for ("x86 (PE32)", "x86-64 (PE32+)", ...), read from its
// headers; "" when the file cannot be read as one.
std::string ImageArchitecture(const std::string& path);
// The same for kvcheck itself.
std::string OwnArchitecture();

// "Windows 10.0.19045, x64", with the service pack and "under Wine N" where they apply.
std::string WindowsVersion();

enum LoadStatus { LOAD_OK, LOAD_FAILED, LOAD_NO_INITIALISER, LOAD_NO_MONITOR, LOAD_BAD_TABLE };

struct LoadedModule {
    HMODULE library = NULL;
    const PortFunctions* table = nullptr;
    DWORD error = 0; // LoadLibrary's or GetProcAddress's last error
};

// Loads the DLL by its path and takes its table from the initialiser (ordinal 1), checking the
// table against this program's own idea of its size.
LoadStatus LoadModule(const std::string& path, LoadedModule* module);
