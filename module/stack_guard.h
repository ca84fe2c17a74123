// The compiler's stack protection (-fstack-protector-strong) without the C runtime's library for
// it, which would import msvcrt and need the runtime's start-up to seed its guard.
#pragma once

#include "platform/platform.h"

// The names the compiler's protected functions refer to.
extern "C" UINT_PTR __stack_chk_guard;
extern "C" __attribute__((noreturn)) void __stack_chk_fail(void);

// Gives the guard a value of this process, as the C runtime's start-up does. Must run before
// any protected function is entered and may only be called from a function that is not
// protected itself (KvImageEntry), since a protected frame checks the value it entered with.
void SeedStackGuard(void);
