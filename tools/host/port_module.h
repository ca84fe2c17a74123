// The module as a print host loads it: the DLL from a path, its version resource and the machine
// it is built for, its initialiser by ordinal 1 and the table of port operations it hands out,
// checked before any entry is called. kvprint, kvcheck, the Windows test programs and the
// benchmarks all load it through here.
#pragma once

#include "include/kvport.h"

#include <string>

// The full path of a file as the system resolves it: a relative path, also a bare file name,
// names a file in the current folder (LoadLibrary would search other folders for a bare name,
// the system folder among them, and find another kvport.dll there).
std::string FullPath(const std::string& path);
// The path of a loaded module (NULL: this program's own file); "" when the system cannot say.
std::string LoadedModulePath(HMODULE module);
// The DLL a host takes when no path is given: kvport.dll beside this program, else the one in the
// system directory (tools/common/default_module.h).
std::string DefaultModulePath();
// The file name part of path: what the monitor's Driver value names.
std::string ModuleFileName(const std::string& path);

// The file's version resource: the four numbers of its fixed part ("1.0.0.0") and its
// FileVersion string ("1.0.0"); both empty when it has none.
struct FileVersion {
    std::string numbers;
    std::string text;
};
FileVersion ReadFileVersion(const std::string& path);

// The machine the file is built for ("x86 (PE32)", "x86-64 (PE32+)"), "not a PE image" for a file
// that is none, and "" for one that cannot be read.
std::string ImageArchitecture(const std::string& path);
// The same for the running program.
std::string OwnArchitecture();

enum ModuleStatus {
    MODULE_OK,
    MODULE_LOAD_FAILED,        // LoadLibraryA failed for another reason; error holds it
    MODULE_NOT_FOUND,          // no such file
    MODULE_NOT_AN_IMAGE,       // the file is no DLL at all (text, a truncated file)
    MODULE_OTHER_ARCHITECTURE, // a DLL for another machine than this program's
    MODULE_NO_INITIALISER,     // no export at ordinal 1
    MODULE_NO_MONITOR,         // the initialiser found no installed monitor
    MODULE_BAD_TABLE,          // cbSize below this build's table, or an empty entry
};

struct PortModule {
    std::string path; // the full path it was loaded from
    HMODULE library = NULL;
    const PortFunctions* functions = nullptr;
    DWORD error = 0;          // LoadLibraryA's or GetProcAddress's last error
    std::string architecture; // the file's, when it is not this program's
};

// Loads path (FullPath's reading) with no message box of the system's, takes the initialiser by
// ordinal 1, calls it and checks the table. On anything but MODULE_OK the DLL is unloaded again.
ModuleStatus LoadPortModule(const std::string& path, PortModule* module);
// Loads the DLL only, for a version look: MODULE_OK, MODULE_NOT_FOUND, MODULE_NOT_AN_IMAGE,
// MODULE_OTHER_ARCHITECTURE or MODULE_LOAD_FAILED.
ModuleStatus LoadModuleFile(const std::string& path, PortModule* module);
void UnloadPortModule(PortModule* module);
// The initialiser as the host takes it: by ordinal 1, as the module's export file gives it.
KvInitializePrintMonitorFn ModuleInitialiser(HMODULE library);

// Why the module could not be used, in a sentence for the console: "C:\x\kvport.dll is no DLL
// (not a PE image)", "... is built for x86-64 (PE32+), and this program for x86 (PE32) ...".
std::string ModuleFailureText(ModuleStatus status, const PortModule& module);
