// Stack protection as the DLL has it, without the C runtime (module/stack_guard.cpp): the guard
// is seeded anew in every process, a protected frame that stays within its buffer returns, and
// one whose buffer overran ends the process with STATUS_STACK_BUFFER_OVERRUN before it returns.
//
// Usage: stack_guard_test.exe COUNT: fills a 16-byte buffer of a protected frame with COUNT
// bytes. Prints the guard before and after seeding, then "returned" if the frame returned.
// tests/release/stack_guard_test.sh runs it and judges the output and the exit status.
#include <cstdio>
#include <cstdlib>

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

} // namespace

// Not protected: the guard changes under it.
__attribute__((no_stack_protector)) int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("usage: stack_guard_test COUNT\n", stderr);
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
