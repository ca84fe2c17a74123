// A kvport.dll whose trace has a line this version's kvprint does not know, as a later module's
// may: the module's own code and table, with WritePort replaced by one that, with the port's
// trace on, writes such a line (with bytes that must be escaped) and fails as not ready, having
// sent nothing. kvprint must show the line as written and give it as the module's reason.
#include "module/module.h"
#include "port/port_context.h"

namespace {

BOOL WINAPI LaterWritePort(HANDLE hPort, LPBYTE, DWORD, LPDWORD pcbWritten) {
    PortContext* port = (PortContext*)hPort;
    *pcbWritten = 0;
    if (port->Trace.On) {
        char line[160] = "kvport ";
        lstrcatA(line, port->Trace.Name);
        lstrcatA(line, ": the printer reports\x07 paper out\x1B[2J (a later module's line)\n");
        OutputDebugStringA(line);
    }
    SetLastError(ERROR_NOT_READY);
    return FALSE;
}

const PortFunctions LATER_TABLE = {
    PortFunctionTable.cbSize,          PortFunctionTable.pfnOpenPort,
    PortFunctionTable.pfnStartDocPort, LaterWritePort,
    PortFunctionTable.pfnReadPort,     PortFunctionTable.pfnEndDocPort,
    PortFunctionTable.pfnClosePort,    PortFunctionTable.pfnSetPortTimeOuts,
};

} // namespace

// Exported as KVInitializePrintMonitor by the planted-fault DLLs' export files.
extern "C" const PortFunctions* WINAPI PlantedInitializePrintMonitor(void) {
    return KVInitializePrintMonitor() != NULL ? &LATER_TABLE : NULL;
}
