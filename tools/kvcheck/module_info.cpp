#include "tools/kvcheck/module_info.h"

#include "tools/common/default_module.h"

#include <cstdio>
#include <vector>

namespace {

std::string MachineName(WORD machine, WORD magic) {
    std::string kind = magic == 0x20b ? " (PE32+)" : magic == 0x10b ? " (PE32)" : "";
    switch (machine) {
    case IMAGE_FILE_MACHINE_I386:
        return "x86" + kind;
    case IMAGE_FILE_MACHINE_AMD64:
        return "x86-64" + kind;
    case 0xAA64:
        return "ARM64" + kind;
    default:
        char text[32];
        std::snprintf(text, sizeof(text), "machine 0x%04x", machine);
        return text + kind;
    }
}

std::string ProcessorName(WORD architecture) {
    switch (architecture) {
    case PROCESSOR_ARCHITECTURE_INTEL:
        return "x86";
    case PROCESSOR_ARCHITECTURE_AMD64:
        return "x64";
    case 12: // PROCESSOR_ARCHITECTURE_ARM64
        return "ARM64";
    default:
        return "processor " + std::to_string(architecture);
    }
}

} // namespace

std::string ModuleBesideProgram() {
    char path[MAX_PATH + 1];
    DWORD length = GetModuleFileNameA(NULL, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return "kvport.dll";
    }
    return DefaultModuleFor(std::string(path, length));
}

std::string FullPath(const std::string& path) {
    char full[MAX_PATH + 1];
    DWORD length = GetFullPathNameA(path.c_str(), MAX_PATH, full, NULL);
    return length == 0 || length >= MAX_PATH ? path : std::string(full, length);
}

std::string ModuleVersion(const std::string& path) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    if (size == 0) {
        return "no version resource";
    }
    std::vector<BYTE> data(size);
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT fixedSize = 0;
    if (!GetFileVersionInfoA(path.c_str(), 0, size, data.data()) ||
        !VerQueryValueA(data.data(), "\\", (void**)&fixed, &fixedSize) || fixed == NULL ||
        fixedSize < sizeof(VS_FIXEDFILEINFO)) {
        return "no version resource";
    }
    char text[64];
    std::snprintf(text, sizeof(text), "%lu.%lu.%lu.%lu",
                  (unsigned long)HIWORD(fixed->dwFileVersionMS),
                  (unsigned long)LOWORD(fixed->dwFileVersionMS),
                  (unsigned long)HIWORD(fixed->dwFileVersionLS),
                  (unsigned long)LOWORD(fixed->dwFileVersionLS));
    return text;
}

std::string ImageArchitecture(const std::string& path) {
    HANDLE file =
        CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return "";
    }
    BYTE head[4096];
    DWORD got = 0;
    BOOL read = ReadFile(file, head, sizeof(head), &got, NULL);
    CloseHandle(file);
    if (!read || got < sizeof(IMAGE_DOS_HEADER)) {
        return "";
    }
    const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)head;
    DWORD at = (DWORD)dos->e_lfanew;
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || at + 4 + sizeof(IMAGE_FILE_HEADER) + 2 > got) {
        return "";
    }
    DWORD signature;
    IMAGE_FILE_HEADER header;
    WORD magic;
    memcpy(&signature, head + at, 4);
    memcpy(&header, head + at + 4, sizeof(header));
    memcpy(&magic, head + at + 4 + sizeof(header), 2);
    if (signature != IMAGE_NT_SIGNATURE) {
        return "";
    }
    return MachineName(header.Machine, magic);
}

std::string OwnArchitecture() {
    char path[MAX_PATH + 1];
    DWORD length = GetModuleFileNameA(NULL, path, MAX_PATH);
    return length == 0 || length >= MAX_PATH ? "" : ImageArchitecture(std::string(path, length));
}

std::string WindowsVersion() {
    // GetVersionEx reports what the program's manifest allows; the kernel's own call tells.
    typedef LONG(WINAPI * RtlGetVersionFn)(OSVERSIONINFOW*);
    typedef const char*(CDECL * WineVersionFn)(void);
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    OSVERSIONINFOW info;
    ZeroMemory(&info, sizeof(info));
    info.dwOSVersionInfoSize = sizeof(info);
    RtlGetVersionFn rtlGetVersion =
        ntdll == NULL ? NULL : (RtlGetVersionFn)(void*)GetProcAddress(ntdll, "RtlGetVersion");
    std::string text = "Windows";
    if (rtlGetVersion != NULL && rtlGetVersion(&info) == 0) {
        text += " " + std::to_string(info.dwMajorVersion) + "." +
                std::to_string(info.dwMinorVersion) + "." + std::to_string(info.dwBuildNumber);
        if (info.szCSDVersion[0] != 0) {
            char pack[128];
            WideCharToMultiByte(CP_ACP, 0, info.szCSDVersion, -1, pack, sizeof(pack), NULL, NULL);
            text += std::string(" ") + pack;
        }
    } else {
        text += " (version unknown)";
    }
    SYSTEM_INFO system;
    GetNativeSystemInfo(&system);
    text += ", " + ProcessorName(system.wProcessorArchitecture);
    WineVersionFn wineVersion =
        ntdll == NULL ? NULL : (WineVersionFn)(void*)GetProcAddress(ntdll, "wine_get_version");
    if (wineVersion != NULL) {
        text += std::string(", under Wine ") + wineVersion();
    }
    return text;
}

LoadStatus LoadModule(const std::string& path, LoadedModule* module) {
    // No message box for a missing or damaged DLL: the console says why.
    UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    module->library = LoadLibraryA(path.c_str());
    module->error = module->library == NULL ? GetLastError() : 0;
    SetErrorMode(previous);
    if (module->library == NULL) {
        return LOAD_FAILED;
    }
    // The host takes the initialiser by ordinal 1.
    KvInitializePrintMonitorFn initialise =
        (KvInitializePrintMonitorFn)(void*)GetProcAddress(module->library, (LPCSTR)1);
    if (initialise == NULL) {
        module->error = GetLastError();
        return LOAD_NO_INITIALISER;
    }
    const PortFunctions* table = initialise();
    if (table == NULL) {
        return LOAD_NO_MONITOR;
    }
    // The table's size is that of the table as this build lays it out: a size field and seven
    // entry addresses, 32 bytes in a 32-bit process and more in a 64-bit one.
    if (table->cbSize < sizeof(PortFunctions) || !table->pfnOpenPort || !table->pfnStartDocPort ||
        !table->pfnWritePort || !table->pfnReadPort || !table->pfnEndDocPort ||
        !table->pfnClosePort || !table->pfnSetPortTimeOuts) {
        return LOAD_BAD_TABLE;
    }
    module->table = table;
    return LOAD_OK;
}
