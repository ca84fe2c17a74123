#include "tools/host/interrupt_flag.h"

#include <atomic>

namespace {

std::atomic<int> g_presses{0};
std::atomic<void (*)()> g_onConsoleEnd{nullptr};
HANDLE g_event = CreateEventA(NULL, TRUE, FALSE, NULL);

BOOL WINAPI OnConsoleEvent(DWORD event) {
    g_presses++;
    SetEvent(g_event);
    void (*end)() = g_onConsoleEnd;
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && end != nullptr) {
        end();
    }
    // Handled: the system's default handler would end the process at once, with status 0.
    return TRUE;
}

} // namespace

void InstallInterruptFlag(void (*onConsoleEnd)()) {
    static const BOOL INSTALLED = SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    (void)INSTALLED;
    g_onConsoleEnd = onConsoleEnd;
}

bool Interrupted() {
    return g_presses > 0;
}

int InterruptPresses() {
    return g_presses;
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
