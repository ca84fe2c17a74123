// A kvport.dll with one fault planted, for the test that kvcheck catches it: the module's own
// code and table, with one entry wrapped so that it misbehaves as a real fault would. Which
// fault is chosen when it is built (KV_PLANTED_FAULT):
//   1  a lost stall resumption: a write that timed out also resets the connection, so the
//      repeated write cannot continue the document;
//   2  a write fault reported as not ready: a broken connection reaches the host as 21;
//   3  a drain that ignores the timeout: the end of a document waits for the printer's close
//      however long that takes.
#include "module/module.h"
#include "port/port_context.h"
#include "transport/connection.h"

#ifndef KV_PLANTED_FAULT
#error "KV_PLANTED_FAULT names the fault to plant"
#endif

namespace {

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
#endif
    if (!result) {
        SetLastError(error);
    }
    return result;
}

BOOL WINAPI FaultyEndDocPort(HANDLE hPort) {
#if KV_PLANTED_FAULT == 3
    ((PortContext*)hPort)->Timeout = INFINITE_TIMEOUT;
#endif
    return EndDocPort(hPort);
}

const PortFunctions FaultyTable = {
    PortFunctionTable.cbSize,          PortFunctionTable.pfnOpenPort,
    PortFunctionTable.pfnStartDocPort, FaultyWritePort,
    PortFunctionTable.pfnReadPort,     FaultyEndDocPort,
    PortFunctionTable.pfnClosePort,    PortFunctionTable.pfnSetPortTimeOuts,
};

} // namespace

extern "C" const PortFunctions* WINAPI PlantedInitializePrintMonitor(void) {
    return KVInitializePrintMonitor() != NULL ? &FaultyTable : NULL;
}
