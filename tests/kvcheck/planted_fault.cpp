// A kvport.dll with one fault planted, for the test that kvcheck catches it: the module's own
// code and table, with one entry wrapped so that it misbehaves as a real fault would. Which
// fault is chosen when it is built (KV_PLANTED_FAULT):
//   1  a lost stall resumption: a write that timed out also resets the connection, so the
//      repeated write cannot continue the document;
//   2  a write fault reported as not ready: a broken connection reaches the host as 21;
//   3  a drain that ignores the timeout: the end of a document waits for the printer's close
//      however long that takes;
//   4  a cut-off document closed gracefully: ClosePort with the document open ends the stream,
//      and so does the system's close of the socket when the host's process ends;
//   5  a read after the printer's close returning at once, without waiting out its 100 ms;
//   6  the end of a document without its look before the half-close: the first read of
//      EndDocPort finds nothing waiting, whatever the printer did (this DLL's own import of
//      recv is pointed at a stand-in that says so once).
#include "module/module.h"
#include "port/port_context.h"
#include "transport/connection.h"
#include "transport/timed_transfer.h"
#include "tools/host/import_slot.h"

#ifndef KV_PLANTED_FAULT
#error "KV_PLANTED_FAULT names the fault to plant"
#endif

namespace {

#if KV_PLANTED_FAULT == 4
// Without linger, closing the socket ends the stream as a whole job's end does.
void LingerOff(SOCKET s) {
    linger setting;
    setting.l_onoff = 0;
    setting.l_linger = 0;
    setsockopt(s, SOL_SOCKET, SO_LINGER, (const char*)&setting, sizeof(setting));
}
#endif

BOOL WINAPI FaultyWritePort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten) {
    BOOL result = WritePort(hPort, pBuffer, cbBuf, pcbWritten);
    DWORD error = result ? 0 : GetLastError();
#if KV_PLANTED_FAULT == 1
    PortContext* port = (PortContext*)hPort;
    if (!result && error == ERROR_NOT_READY && port->Socket != INVALID_SOCKET) {
        CloseConnection(port, &port->Socket, CLOSE_ABORTIVE);
    }
#elif KV_PLANTED_FAULT == 2
    if (!result && error == ERROR_WRITE_FAULT) {
        error = ERROR_NOT_READY;
    }
#elif KV_PLANTED_FAULT == 4
    PortContext* port = (PortContext*)hPort;
    if (port->Socket != INVALID_SOCKET) {
        LingerOff(port->Socket);
    }
#endif
    if (!result) {
        SetLastError(error);
    }
    return result;
}

#if KV_PLANTED_FAULT == 6
typedef int(WINAPI* RecvFn)(SOCKET s, char* buffer, int length, int flags);
RecvFn g_recv = NULL;
volatile LONG g_hideNextRead = 0;

int WINAPI HidingRecv(SOCKET s, char* buffer, int length, int flags) {
    if (InterlockedExchange(&g_hideNextRead, 0) != 0) {
        WSASetLastError(WSAEWOULDBLOCK);
        return SOCKET_ERROR;
    }
    return g_recv(s, buffer, length, flags);
}

// Points this DLL's own import of recv at HidingRecv.
BOOL HideEndReads() {
    HMODULE self = NULL;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            (LPCSTR)(void*)HidingRecv, &self)) {
        return FALSE;
    }
    void* system = NULL;
    if (!PointImport(self, "WSOCK32.dll", "recv", (void*)HidingRecv, &system)) {
        return FALSE;
    }
    if (system != NULL) {
        g_recv = (RecvFn)system;
    }
    return TRUE;
}
#endif

BOOL WINAPI FaultyEndDocPort(HANDLE hPort) {
#if KV_PLANTED_FAULT == 3
    ((PortContext*)hPort)->Timeout = INFINITE_TIMEOUT;
#elif KV_PLANTED_FAULT == 6
    InterlockedExchange(&g_hideNextRead, 1);
    BOOL ended = EndDocPort(hPort);
    InterlockedExchange(&g_hideNextRead, 0);
    return ended;
#endif
    return EndDocPort(hPort);
}

BOOL WINAPI FaultyClosePort(HANDLE hPort) {
#if KV_PLANTED_FAULT == 4
    PortContext* port = hPort != NULL ? (PortContext*)hPort : NULL;
    if (port != NULL && port->Socket != INVALID_SOCKET) {
        LingerOff(port->Socket);
        shutdown(port->Socket, SD_SEND);
        closesocket(port->Socket);
        port->Socket = INVALID_SOCKET;
    }
#endif
    return ClosePort(hPort);
}

BOOL WINAPI FaultyReadPort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead) {
#if KV_PLANTED_FAULT == 5
    PortContext* port = (PortContext*)hPort;
    if (port->Socket != INVALID_SOCKET && WaitReadable(port->Socket, 0)) {
        char peek;
        if (recv(port->Socket, &peek, 1, MSG_PEEK) == 0) {
            *pcbRead = 0;
            return TRUE;
        }
    }
#endif
    return ReadPort(hPort, pBuffer, cbBuffer, pcbRead);
}

const PortFunctions FAULTY_TABLE = {
    PortFunctionTable.cbSize,
    PortFunctionTable.pfnOpenPort,
    PortFunctionTable.pfnStartDocPort,
    FaultyWritePort,
    FaultyReadPort,
    FaultyEndDocPort,
    FaultyClosePort,
    PortFunctionTable.pfnSetPortTimeOuts,
};

} // namespace

extern "C" const PortFunctions* WINAPI PlantedInitializePrintMonitor(void) {
#if KV_PLANTED_FAULT == 6
    if (!HideEndReads()) {
        return NULL;
    }
#endif
    return KVInitializePrintMonitor() != NULL ? &FAULTY_TABLE : NULL;
}
