// The module's entry routine.
#include "module/module.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID lpReserved) {
    (void)hInstance;
    (void)lpReserved;
    switch (dwReason) {
    case DLL_PROCESS_ATTACH:
        // A failed start leaves the module loaded; its socket calls then fail, and the host
        // learns of it through the write path.
        StartSockets();
        break;
    case DLL_PROCESS_DETACH:
        StopSockets();
        break;
    default:
        break;
    }
    return TRUE;
}
