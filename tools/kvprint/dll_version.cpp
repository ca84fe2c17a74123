// Reading a module's version resource (VERSION.dll's GetFileVersionInfoA and VerQueryValueA).
#include "tools/kvprint/dll_version.h"

#include <cstdio>
#include <vector>

namespace {

std::string LoadedPath(HMODULE module) {
    char path[MAX_PATH + 1];
    DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    return length == 0 || length >= MAX_PATH ? std::string() : std::string(path, length);
}

std::string StringValue(const std::vector<char>& block, const char* name) {
    struct Translation {
        WORD language;
        WORD codePage;
    };
    Translation* translations = nullptr;
    UINT size = 0;
    if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", (LPVOID*)&translations,
                        &size) ||
        size < sizeof(Translation)) {
        return std::string();
    }
    char query[64];
    snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\%s", translations[0].language,
             translations[0].codePage, name);
    char* value = nullptr;
    if (!VerQueryValueA(block.data(), query, (LPVOID*)&value, &size) || size == 0) {
        return std::string();
    }
    return std::string(value);
}

} // namespace

std::string FileVersionOf(const std::string& path) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    if (size == 0) {
        return std::string();
    }
    std::vector<char> block(size);
    if (!GetFileVersionInfoA(path.c_str(), 0, size, block.data())) {
        return std::string();
    }
    std::string version = StringValue(block, "FileVersion");
    if (!version.empty()) {
        return version;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), "\\", (LPVOID*)&fixed, &length) ||
        length < sizeof(VS_FIXEDFILEINFO)) {
        return std::string();
    }
    char text[48];
    snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", (unsigned long)HIWORD(fixed->dwFileVersionMS),
             (unsigned long)LOWORD(fixed->dwFileVersionMS),
             (unsigned long)HIWORD(fixed->dwFileVersionLS),
             (unsigned long)LOWORD(fixed->dwFileVersionLS));
    return text;
}

std::string ModuleVersionLabel(HMODULE module) {
    std::string path = LoadedPath(module);
    size_t separator = path.find_last_of("\\/");
    std::string name = path.empty()                     ? "kvport.dll"
                       : separator == std::string::npos ? path
                                                        : path.substr(separator + 1);
    std::string version = FileVersionOf(path);
    return version.empty() ? name + " without a version resource" : name + " " + version;
}

void PrintModuleVersion(const std::string& path) {
    // As a run loads it, without a message box for a missing or damaged file.
    UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryA(path.c_str());
    DWORD error = module == NULL ? GetLastError() : 0;
    SetErrorMode(previous);
    if (module == NULL) {
        printf("kvport.dll: not loaded from %s (Win32 error %lu)\n", path.c_str(),
               (unsigned long)error);
        return;
    }
    std::string loaded = LoadedPath(module);
    printf("%s (%s)\n", ModuleVersionLabel(module).c_str(),
           loaded.empty() ? path.c_str() : loaded.c_str());
    FreeLibrary(module);
}
