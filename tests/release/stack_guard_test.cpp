// Stack protection as the DLL has it, without the C runtime (module/stack_guard.cpp): the guard
// is seeded anew in every process, a protected frame that stays within its buffer returns, and
// one whose buffer overran ends the process with STATUS_STACK_BUFFER_OVERRUN before it returns.
//
// Usage: stack_guard_test.exe COUNT: fills a 16-byte buffer of a protected frame with COUNT
// bytes. Prints the guard before and after seeding, then "returned" if the frame returned.
// stack_guard_test.exe dll PATH RVA: loads the DLL at PATH, whose guard lies at RVA (from its
// linker map), and prints the guard once loaded and again after a thread has started and ended
// (a thread attach); a DLL that says what guard its DllMain was called with (guard_probe.dll)
// also gives that, and the thread attaches that reached it.
// tests/release/stack_guard_test.sh runs it and judges the output and the exit status.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "module/stack_guard.h"

namespace {

// Protected (-fstack-protector-strong): a local array. The count comes from the command line,
// and the buffer is written through a pointer the compiler cannot trace back to it, so that it
// neither sees the overrun coming nor bounds the loop by the buffer's size.
__attribute__((noinline)) void FillBuffer(size_t count) {
    char buffer[16];
    char* cursor = buffer;
    __asm__ volatile("" : "+r"(cursor));
    for (size_t i = 0; i < count; i++) {
        cursor[i] = 'x';
    }
    printf("filled %zu %c\n", count, count > 0 ? buffer[0] : '-');
    fflush(stdout); // the process may end before main can write anything
}

DWORD WINAPI DoNothing(LPVOID parameter) {
    (void)parameter;
    return 0;
}

typedef UINT_PTR(WINAPI* GuardAtProcessAttachFn)(void);
typedef LONG(WINAPI* ThreadAttachesFn)(void);

int ShowDllGuard(const char* path, const char* rvaText) {
    HMODULE dll = LoadLibraryA(path);
    if (dll == NULL) {
        fprintf(stderr, "cannot load %s: error %lu\n", path, GetLastError());
        return 2;
    }
    const volatile UINT_PTR* guard =
        (const volatile UINT_PTR*)((const BYTE*)dll + strtoul(rvaText, nullptr, 0));
    GuardAtProcessAttachFn atAttach =
        (GuardAtProcessAttachFn)(void*)GetProcAddress(dll, "GuardAtProcessAttach");
    ThreadAttachesFn attaches = (ThreadAttachesFn)(void*)GetProcAddress(dll, "ThreadAttaches");
    printf("loaded %llx\n", (unsigned long long)*guard);
    if (atAttach != NULL) {
        printf("dllmain %llx\n", (unsigned long long)atAttach());
    }
    HANDLE thread = CreateThread(NULL, 0, DoNothing, NULL, 0, NULL);
    if (thread == NULL || WaitForSingleObject(thread, 30000) != WAIT_OBJECT_0) {
        fputs("the thread did not run\n", stderr);
        return 2;
    }
    CloseHandle(thread);
    printf("after-thread %llx\n", (unsigned long long)*guard);
    if (attaches != NULL) {
        printf("thread-attaches %ld\n", attaches());
    }
    return 0;
}

} // namespace

// Not protected: the guard changes under it.
__attribute__((no_stack_protector)) int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "dll") == 0) {
        return ShowDllGuard(argv[2], argv[3]);
    }
    if (argc != 2) {
        fputs("usage: stack_guard_test COUNT | stack_guard_test dll PATH RVA\n", stderr);
        return 2;
    }
    size_t count = strtoul(argv[1], nullptr, 10);
    unsigned long long before = __stack_chk_guard;
    SeedStackGuard();
    printf("guard %llx %llx\n", before, (unsigned long long)__stack_chk_guard);
    fflush(stdout);
    FillBuffer(count);
    puts("returned");
    return 0;
}
