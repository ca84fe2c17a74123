// Loading the module and calling its initialiser.
#include "tools/kvprint/module_loader.h"

namespace {

bool TableComplete(const PortFunctions* table) {
    return table->cbSize >= PORT_FUNCTIONS_SIZE && table->pfnOpenPort && table->pfnStartDocPort &&
           table->pfnWritePort && table->pfnReadPort && table->pfnEndDocPort &&
           table->pfnClosePort && table->pfnSetPortTimeOuts;
}

size_t LastSeparator(const std::string& path) {
    return path.find_last_of("\\/:");
}

} // namespace

std::string DefaultModulePath() {
    char path[MAX_PATH + 1];
    DWORD length = GetModuleFileNameA(NULL, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return "kvport.dll"; // the loader's own search then finds it, if anything does
    }
    std::string own(path, length);
    size_t separator = LastSeparator(own);
    return (separator == std::string::npos ? std::string() : own.substr(0, separator + 1)) +
           "kvport.dll";
}

std::string ModuleFileName(const std::string& path) {
    size_t separator = LastSeparator(path);
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

ModuleStatus LoadPortModule(const std::string& path, LoadedModule* module, DWORD* error) {
    // No message box for a missing or damaged DLL: the error is reported on the console.
    UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    module->library = LoadLibraryA(path.c_str());
    *error = module->library == NULL ? GetLastError() : 0;
    SetErrorMode(previous);
    if (module->library == NULL) {
        return MODULE_LOAD_FAILED;
    }
    KvInitializePrintMonitorFn initialise =
        (KvInitializePrintMonitorFn)(void*)GetProcAddress(module->library, KV_INITIALISER_NAME);
    if (initialise == NULL) {
        *error = GetLastError();
        UnloadPortModule(module);
        return MODULE_NO_INITIALISER;
    }
    const PortFunctions* table = initialise();
    if (table == NULL) {
        UnloadPortModule(module);
        return MODULE_NO_MONITOR;
    }
    if (!TableComplete(table)) {
        UnloadPortModule(module);
        return MODULE_BAD_TABLE;
    }
    module->functions = table;
    return MODULE_OK;
}

void UnloadPortModule(LoadedModule* module) {
    if (module->library != NULL) {
        FreeLibrary(module->library);
    }
    module->library = NULL;
    module->functions = nullptr;
}
