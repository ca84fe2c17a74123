// Ctrl+C and Ctrl+Break handling.
#include "tools/kvprint/interrupt.h"

#include "module/kvport.h"

namespace {

volatile LONG g_interrupted = 0;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    // A second press while a write still waits on the printer ends kvprint the usual way.
    return InterlockedExchange(&g_interrupted, 1) == 0;
}

} // namespace

void WatchForInterrupt() {
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool Interrupted() {
    return g_interrupted != 0;
}

void WaitUnlessInterrupted(unsigned long ms) {
    const unsigned long slice = 50;
    while (ms > 0 && !Interrupted()) {
        unsigned long now = ms < slice ? ms : slice;
        Sleep(now);
        ms -= now;
    }
}
