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

WindowsFacts ReadWindowsFacts() {
    WindowsFacts facts;
    // GetVersionEx reports what the program's manifest allows; the kernel's own call tells.
    typedef LONG(WINAPI * RtlGetVersionFn)(OSVERSIONINFOW*);
    typedef const char*(CDECL * WineVersionFn)(void);
    HMODULE ntdll = GetModuleHandleA("ntdll.dll"); // in every process
    OSVERSIONINFOW info;
    ZeroMemory(&info, sizeof(info));
    info.dwOSVersionInfoSize = sizeof(info);
    RtlGetVersionFn rtlGetVersion = (RtlGetVersionFn)(void*)GetProcAddress(ntdll, "RtlGetVersion");
    if (rtlGetVersion != NULL && rtlGetVersion(&info) == 0) {
        facts.known = true;
        facts.major = info.dwMajorVersion;
        facts.minor = info.dwMinorVersion;
        facts.build = info.dwBuildNumber;
        if (info.szCSDVersion[0] != 0) {
            char pack[128];
            WideCharToMultiByte(CP_ACP, 0, info.szCSDVersion, -1, pack, sizeof(pack), NULL, NULL);
            facts.servicePack = pack;
        }
    }
    SYSTEM_INFO system;
    GetNativeSystemInfo(&system);
    facts.processor = ProcessorName(system.wProcessorArchitecture);
    WORD a = system.wProcessorArchitecture;
    facts.bits =
        a == PROCESSOR_ARCHITECTURE_AMD64 || a == PROCESSOR_ARCHITECTURE_IA64 || a == 12 ? 64 : 32;
    WineVersionFn wineVersion = (WineVersionFn)(void*)GetProcAddress(ntdll, "wine_get_version");
    if (wineVersion != NULL) {
        facts.wine = wineVersion();
    }
    return facts;
}

std::string WindowsVersion() {
    WindowsFacts facts = ReadWindowsFacts();
    std::string text = "Windows";
    if (facts.known) {
        text += " " + std::to_string(facts.major) + "." + std::to_string(facts.minor) + "." +
                std::to_string(facts.build);
        if (!facts.servicePack.empty()) {
            text += " " + facts.servicePack;
        }
    } else {
        text += " (version unknown)";
    }
    text += ", " + facts.processor;
    if (!facts.wine.empty()) {
        text += ", under Wine " + facts.wine;
    }
    return text;
}

int OwnBits() {
    return (int)sizeof(void*) * 8;
}
