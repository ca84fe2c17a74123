// The system kvcheck runs on, for its banner and its report.
#pragma once

#include "include/kvport.h"

#include <string>

struct WindowsFacts {
    bool known = false; // the kernel told its version
    DWORD major = 0;
    DWORD minor = 0;
    DWORD build = 0;
    std::string servicePack; // "" for none
    std::string processor;   // the machine's own: "x86", "x64", "ARM64"
    int bits = 0;            // of Windows itself: 32 or 64
    std::string wine;        // the Wine version when it runs under Wine, else ""
};
WindowsFacts ReadWindowsFacts();

// "Windows 10.0.19045, x64", with the service pack and "under Wine N" where they apply.
std::string WindowsVersion();
// The bits of this program's own build: 32 or 64.
int OwnBits();
