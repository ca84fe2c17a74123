#include "tools/host/interrupt_flag.h"

#include <atomic>

namespace {

// A script's SIGINT to a process and to its group arrives as two events within moments; a
// person's second press comes later.
const DWORD SAME_PRESS_MS = 500;
const DWORD ENDING_WAIT_MS = 10000;

// All constant-initialised: a host may install the handler from its own static initialisers.
std::atomic<int> g_presses{0};
std::atomic<DWORD> g_firstPress{0};
std::atomic<DWORD> g_endingThread{0}; // the thread that ends the process; 0: none yet
InterruptHandling g_handling = {0, nullptr, nullptr};
HANDLE g_event = NULL;

DWORD WINAPI EndUnlessStopped(LPVOID) {
    Sleep(g_handling.stopWithinMs);
    EndInterrupted(END_BOUND_PASSED);
    return 0;
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    bool press = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    DWORD now = GetTickCount();
    if (press && g_presses > 0 && now - g_firstPress < SAME_PRESS_MS) {
        return TRUE; // the same request, delivered twice
    }
    if (++g_presses == 1 && press) {
        g_firstPress = now;
        SetEvent(g_event);
        if (g_handling.firstPress != nullptr) {
            g_handling.firstPress();
        }
        if (g_handling.stopWithinMs > 0) {
            HANDLE bound = CreateThread(NULL, 0, EndUnlessStopped, NULL, 0, NULL);
            if (bound == NULL) {
                EndInterrupted(END_BOUND_PASSED); // no way to keep the bound but to end now
            } else {
                CloseHandle(bound);
            }
        }
        return TRUE;
    }
    SetEvent(g_event);
    EndInterrupted(press ? END_SECOND_PRESS : END_CONSOLE_GONE);
    // Handled, always: the system's default handler would end the process at once, with status 0
    // under Wine, so that a cut-off job would look done.
    return TRUE;
}

} // namespace

void InstallInterruptHandling(const InterruptHandling& handling) {
    g_handling = handling;
    g_event = CreateEventA(NULL, TRUE, FALSE, NULL);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool Interrupted() {
    return g_presses > 0;
}

HANDLE InterruptEvent() {
    return g_event;
}

bool WaitUnlessInterrupted(DWORD ms) {
    return WaitForSingleObject(g_event, ms) == WAIT_OBJECT_0;
}

DWORD WaitForHandleOrInterrupt(HANDLE handle, DWORD ms) {
    HANDLE both[2] = {handle, g_event};
    return WaitForMultipleObjects(2, both, FALSE, ms);
}

bool ClaimEnding() {
    DWORD self = GetCurrentThreadId(); // never 0
    DWORD holder = 0;
    if (g_endingThread.compare_exchange_strong(holder, self) || holder == self) {
        return true;
    }
    Sleep(ENDING_WAIT_MS); // the holder ends the process; this bounds one that fails to
    return false;
}

void EndInterrupted(InterruptEnd why) {
    if (ClaimEnding()) {
        g_handling.lastWords(why);
    }
}
