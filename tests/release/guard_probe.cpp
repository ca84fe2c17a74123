// A DLL made as kvport.dll is made (module/image_entry.cpp as its entry point,
// module/stack_guard.cpp for the guard, linked without the C runtime), whose own DllMain records
// the guard it was called with and counts the thread attaches that reach it: what the real DLL's
// DllMain cannot say.
#include "module/module.h"
#include "module/stack_guard.h"

static UINT_PTR g_guardAtProcessAttach = 0;
static LONG g_threadAttaches = 0;

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID lpReserved) {
    (void)hInstance;
    (void)lpReserved;
    if (dwReason == DLL_PROCESS_ATTACH) {
        g_guardAtProcessAttach = __stack_chk_guard;
    } else if (dwReason == DLL_THREAD_ATTACH) {
        g_threadAttaches++;
    }
    return TRUE;
}

extern "C" UINT_PTR WINAPI GuardAtProcessAttach(void) {
    return g_guardAtProcessAttach;
}

extern "C" LONG WINAPI ThreadAttaches(void) {
    return g_threadAttaches;
}
