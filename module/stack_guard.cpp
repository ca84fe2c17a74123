// The guard value that protected functions place below their locals and check on return, and
// what happens when the check fails.
#include "module/stack_guard.h"

// The value before seeding: what the test programs, which link the module's code without the
// DLL's entry routine, run with.
UINT_PTR __stack_chk_guard = (UINT_PTR)0x2B992DDF;

// The exit status Windows reports for an overrun stack buffer.
static const UINT STACK_BUFFER_OVERRUN = 0xC0000409;

__attribute__((no_stack_protector)) void SeedStackGuard(void) {
    // The sources the C runtime has always used for this, all from KERNEL32, which is safe to
    // call while the loader holds its lock: the time, the process and thread, the tick counter,
    // the performance counter and, through ASLR, where this frame lies.
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    ULONGLONG mix = ((ULONGLONG)now.dwHighDateTime << 32) | now.dwLowDateTime;
    mix ^= (ULONGLONG)counter.QuadPart;
    mix ^= (ULONGLONG)GetCurrentProcessId() << 16;
    mix ^= (ULONGLONG)GetCurrentThreadId() << 32;
    mix ^= GetTickCount();
    mix ^= (ULONGLONG)(UINT_PTR)&now;
    UINT_PTR value = (UINT_PTR)(mix ^ (mix >> 32));
    if (value == 0) {
        value = __stack_chk_guard;
    }
    __stack_chk_guard = value;
}

// A smashed stack in the host's process: end it at once, running nothing that the overwritten
// frame could steer, as the Windows C runtime does for its own stack checks.
void __stack_chk_fail(void) {
    TerminateProcess(GetCurrentProcess(), STACK_BUFFER_OVERRUN);
    for (;;) {
    }
}
