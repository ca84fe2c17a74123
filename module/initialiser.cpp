// The exported initialiser and the table of port operations it hands out.
#include "module/module.h"
#include "port/port_context.h"

const char MonitorName[] = KV_MONITOR_NAME;

const PortFunctions PortFunctionTable = {
    PORT_FUNCTIONS_SIZE, OpenPort,  StartDocPort,    WritePort, ReadPort,
    EndDocPort,          ClosePort, SetPortTimeOuts,
};

// The host's own layout on every architecture: eight slots of an entry's width.
static_assert(sizeof(PortFunctions) == 8 * sizeof(void*), "the layout the host reads");

// The table is handed out only where the host port monitor is installed.
static BOOL MonitorInstalled(const MONITOR_INFO_1A* monitors, DWORD count) {
    for (DWORD i = 0; i < count; i++) {
        if (lstrcmpA(monitors[i].pName, MonitorName) == 0) {
            return TRUE;
        }
    }
    return FALSE;
}

extern "C" const PortFunctions* WINAPI KVInitializePrintMonitor(void) {
    DWORD needed = 0;
    DWORD returned = 0;
    // Only to learn the size needed; with an empty buffer this fails whenever a monitor exists.
    EnumMonitorsA(NULL, 1, NULL, 0, &needed, &returned);

    LPBYTE block = (LPBYTE)LocalAlloc(LMEM_ZEROINIT, needed);
    if (block == NULL) {
        return NULL;
    }
    BOOL found = FALSE;
    if (EnumMonitorsA(NULL, 1, block, needed, &needed, &returned)) {
        found = MonitorInstalled((const MONITOR_INFO_1A*)block, returned);
    }
    LocalFree(block);
    return found ? &PortFunctionTable : NULL;
}
