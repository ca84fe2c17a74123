// Loading the module as a print host does: by path, then its one exported initialiser.
#pragma once

#include <string>

#include "module/kvport.h"

struct LoadedModule {
    HMODULE library = NULL;
    const PortFunctions* functions = nullptr;
};

enum ModuleStatus {
    MODULE_OK,
    MODULE_LOAD_FAILED,    // LoadLibraryA failed; error holds why
    MODULE_NO_INITIALISER, // no KV_INITIALISER_NAME export
    MODULE_NO_MONITOR,     // the initialiser found no installed monitor
    MODULE_BAD_TABLE,      // the table is too small or has empty entries
};

// kvport.dll in the folder of kvprint.exe.
std::string DefaultModulePath();

// The file name part of path: what the monitor's Driver value names.
std::string ModuleFileName(const std::string& path);

ModuleStatus LoadPortModule(const std::string& path, LoadedModule* module, DWORD* error);
void UnloadPortModule(LoadedModule* module);
