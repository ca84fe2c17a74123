#include "tools/host/port_module.h"

#include "tools/common/default_module.h"
#include "tools/host/error_names.h"
#include "tools/host/pe_image.h"

#include <cstdio>
#include <vector>

namespace {

ImageHead ReadHeadOf(const std::string& path, bool* readable) {
    HANDLE file =
        CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    *readable = file != INVALID_HANDLE_VALUE;
    if (!*readable) {
        return ImageHead();
    }
    std::vector<unsigned char> head(IMAGE_HEAD_SIZE);
    DWORD got = 0;
    *readable = ReadFile(file, head.data(), (DWORD)head.size(), &got, NULL) != 0;
    CloseHandle(file);
    return ReadImageHead(head.data(), got);
}

// Why LoadLibrary refused a file that is there: no image at all, or one for another machine.
ModuleStatus ClassifyRefusal(PortModule* module) {
    bool readable = false;
    ImageHead head = ReadHeadOf(module->path, &readable);
    DWORD attributes = GetFileAttributesA(module->path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return MODULE_NOT_FOUND;
    }
    if (readable && !head.isImage) {
        return MODULE_NOT_AN_IMAGE;
    }
    std::string own = OwnArchitecture();
    module->architecture = ImageArchitectureName(head);
    if (readable && !own.empty() && module->architecture != own) {
        return MODULE_OTHER_ARCHITECTURE;
    }
    return MODULE_LOAD_FAILED;
}

bool TableComplete(const PortFunctions* table) {
    // cbSize is the table as this build lays it out: a size field and seven entry addresses,
    // 32 bytes in a 32-bit process and 64 in a 64-bit one.
    return table->cbSize >= PORT_FUNCTIONS_SIZE && table->pfnOpenPort && table->pfnStartDocPort &&
           table->pfnWritePort && table->pfnReadPort && table->pfnEndDocPort &&
           table->pfnClosePort && table->pfnSetPortTimeOuts;
}

} // namespace

std::string FullPath(const std::string& path) {
    char full[MAX_PATH + 1];
    DWORD length = GetFullPathNameA(path.c_str(), MAX_PATH, full, NULL);
    return length == 0 || length >= MAX_PATH ? path : std::string(full, length);
}

std::string LoadedModulePath(HMODULE module) {
    char path[MAX_PATH + 1];
    DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    return length == 0 || length >= MAX_PATH ? std::string() : std::string(path, length);
}

std::string DefaultModulePath() {
    return DefaultModuleFor(LoadedModulePath(NULL));
}

std::string ModuleFileName(const std::string& path) {
    size_t separator = path.find_last_of("\\/:");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

FileVersion ReadFileVersion(const std::string& path) {
    FileVersion version;
    DWORD ignored = 0;
    std::vector<BYTE> block(GetFileVersionInfoSizeA(path.c_str(), &ignored));
    if (block.empty() || !GetFileVersionInfoA(path.c_str(), 0, (DWORD)block.size(), block.data())) {
        return version;
    }
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT size = 0;
    if (VerQueryValueA(block.data(), "\\", (LPVOID*)&fixed, &size) && fixed != NULL &&
        size >= sizeof(VS_FIXEDFILEINFO)) {
        char text[64];
        std::snprintf(text, sizeof(text), "%lu.%lu.%lu.%lu",
                      (unsigned long)HIWORD(fixed->dwFileVersionMS),
                      (unsigned long)LOWORD(fixed->dwFileVersionMS),
                      (unsigned long)HIWORD(fixed->dwFileVersionLS),
                      (unsigned long)LOWORD(fixed->dwFileVersionLS));
        version.numbers = text;
    }
    WORD* translation = NULL; // the language, then the code page
    if (VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", (LPVOID*)&translation, &size) &&
        size >= 2 * sizeof(WORD)) {
        char query[64];
        std::snprintf(query, sizeof(query), "\\StringFileInfo\\%04x%04x\\FileVersion",
                      translation[0], translation[1]);
        char* value = NULL;
        if (VerQueryValueA(block.data(), query, (LPVOID*)&value, &size) && size > 0) {
            version.text = value;
        }
    }
    return version;
}

std::string ImageArchitecture(const std::string& path) {
    bool readable = false;
    ImageHead head = ReadHeadOf(path, &readable);
    return readable ? ImageArchitectureName(head) : std::string();
}

std::string OwnArchitecture() {
    std::string own = LoadedModulePath(NULL);
    return own.empty() ? std::string() : ImageArchitecture(own);
}

ModuleStatus LoadModuleFile(const std::string& path, PortModule* module) {
    *module = PortModule();
    module->path = FullPath(path);
    // No message box for a missing or damaged DLL: the console says why.
    UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    module->library = LoadLibraryA(module->path.c_str());
    module->error = module->library == NULL ? GetLastError() : 0;
    SetErrorMode(previous);
    return module->library == NULL ? ClassifyRefusal(module) : MODULE_OK;
}

ModuleStatus LoadPortModule(const std::string& path, PortModule* module) {
    ModuleStatus status = LoadModuleFile(path, module);
    if (status != MODULE_OK) {
        return status;
    }
    KvInitializePrintMonitorFn initialise = ModuleInitialiser(module->library);
    if (initialise == NULL) {
        module->error = GetLastError();
        status = MODULE_NO_INITIALISER;
    } else {
        const PortFunctions* table = initialise();
        status = table == NULL           ? MODULE_NO_MONITOR
                 : !TableComplete(table) ? MODULE_BAD_TABLE
                                         : MODULE_OK;
        module->functions = status == MODULE_OK ? table : nullptr;
    }
    if (status != MODULE_OK) {
        FreeLibrary(module->library);
        module->library = NULL;
    }
    return status;
}

KvInitializePrintMonitorFn ModuleInitialiser(HMODULE library) {
    return (KvInitializePrintMonitorFn)(void*)GetProcAddress(library, (LPCSTR)1);
}

void UnloadPortModule(PortModule* module) {
    if (module->library != NULL) {
        FreeLibrary(module->library);
    }
    module->library = NULL;
    module->functions = nullptr;
}

std::string ModuleFailureText(ModuleStatus status, const PortModule& module) {
    const std::string& path = module.path;
    switch (status) {
    case MODULE_OK:
        return "";
    case MODULE_NOT_FOUND:
        return "cannot load " + path + ": no such file";
    case MODULE_NOT_AN_IMAGE:
        return "cannot load " + path + ": it is no DLL (not a PE image)";
    case MODULE_OTHER_ARCHITECTURE:
        return "cannot load " + path + ": it is built for " + module.architecture +
               ", and this program for " + OwnArchitecture() +
               "; use the program of the DLL's own architecture, shipped beside it";
    case MODULE_LOAD_FAILED:
        return "cannot load " + path + " (error " + ErrorCodeLabel(module.error) + ")";
    case MODULE_NO_INITIALISER:
        return path + " has no export at ordinal 1: it is not the kvport module";
    case MODULE_NO_MONITOR:
        return "the host port monitor \"" KV_MONITOR_NAME "\" is not installed on this machine, "
               "and the module hands out its port operations only where it is";
    case MODULE_BAD_TABLE:
        return "the module's table of port operations is too small for this program's (" +
               std::to_string(PORT_FUNCTIONS_SIZE) + " bytes) or has empty entries";
    }
    return "";
}
