// The socket library's start at load and stop at unload.
#include "module/module.h"

static const WORD SOCKETS_VERSION_1_1 = 0x0101;

// Whether the start at load succeeded, so that the stop at unload matches it: the library's start
// count is shared with the rest of the host process.
static BOOL g_socketsStarted = FALSE;

void StartSockets(void) {
    WSADATA data;
    g_socketsStarted = FALSE;
    if (WSAStartup(SOCKETS_VERSION_1_1, &data) != 0) {
        return;
    }
    BYTE major = (BYTE)(data.wVersion & 0xFF);
    BYTE minor = (BYTE)(data.wVersion >> 8);
    if (major == 1 && minor == major) {
        g_socketsStarted = TRUE;
        return;
    }
    WSACleanup();
}

void StopSockets(void) {
    if (g_socketsStarted) {
        WSACleanup();
        g_socketsStarted = FALSE;
    }
}

BOOL SocketsStarted(void) {
    return g_socketsStarted;
}
