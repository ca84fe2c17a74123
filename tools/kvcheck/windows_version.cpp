#include "tools/kvcheck/windows_version.h"

namespace {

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

std::string WindowsVersion() {
    // GetVersionEx reports what the program's manifest allows; the kernel's own call tells.
    typedef LONG(WINAPI * RtlGetVersionFn)(OSVERSIONINFOW*);
    typedef const char*(CDECL * WineVersionFn)(void);
    HMODULE ntdll = GetModuleHandleA("ntdll.dll"); // in every process
    OSVERSIONINFOW info;
    ZeroMemory(&info, sizeof(info));
    info.dwOSVersionInfoSize = sizeof(info);
    RtlGetVersionFn rtlGetVersion = (RtlGetVersionFn)(void*)GetProcAddress(ntdll, "RtlGetVersion");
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
    WineVersionFn wineVersion = (WineVersionFn)(void*)GetProcAddress(ntdll, "wine_get_version");
    if (wineVersion != NULL) {
        text += std::string(", under Wine ") + wineVersion();
    }
    return text;
}
