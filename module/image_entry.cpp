// The DLL's entry point. The DLL is linked without the C runtime, so nothing runs before this
// routine: it seeds the stack-protection guard, which the runtime's start-up would have done,
// and hands every call to the module's entry routine.
#include "module/module.h"
#include "module/stack_guard.h"

extern "C" __attribute__((no_stack_protector)) BOOL WINAPI KvImageEntry(HINSTANCE hInstance,
                                                                        DWORD dwReason,
                                                                        LPVOID lpReserved) {
    if (dwReason == DLL_PROCESS_ATTACH) {
        SeedStackGuard();
    }
    return DllMain(hInstance, dwReason, lpReserved);
}
