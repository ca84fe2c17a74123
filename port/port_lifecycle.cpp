// A port's lifecycle: open from the registry, start and end documents, set the timeout, close.
#include "port/port_context.h"
#include "port/trace.h"
#include "transport/connection.h"

BOOL WINAPI OpenPort(LPSTR pName, PHANDLE pHandle) {
    if (pHandle == NULL) {
        return FALSE;
    }
    char path[PORT_KEY_PATH_SIZE];
    if (!BuildPortKeyPath(path, pName)) {
        return FALSE;
    }
    PortContext* port = (PortContext*)LocalAlloc(LMEM_ZEROINIT, sizeof(PortContext));
    if (port == NULL) {
        return FALSE;
    }
    port->Socket = INVALID_SOCKET;

    HKEY key = NULL;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        LocalFree(port);
        return FALSE;
    }
    *pHandle = (HANDLE)port;
    ReadRegistryDword(key, "Timeout", &port->Timeout);
    ReadHostName(key, port);
    ReadTraceSetting(key, port, pName);
    RegCloseKey(key);
    return TRUE;
}

BOOL WINAPI StartDocPort(HANDLE hPort) {
    PortContext* port = (PortContext*)hPort;
    if (port->Flags & PORT_FLAG_DOC_OPEN) {
        TraceBusy(port);
        SetLastError(ERROR_BUSY);
        return FALSE;
    }
    port->Socket = INVALID_SOCKET;
    port->Status = PORT_STATUS_OK;
    port->BytesSent = 0;
    port->DocumentBytes = 0;
    port->Timeout = DEFAULT_JOB_TIMEOUT_MS;
    port->Flags = PORT_FLAG_DOC_OPEN;
    TraceDocumentStart(port);
    return TRUE;
}

BOOL WINAPI SetPortTimeOuts(HANDLE hPort, LPCOMMTIMEOUTS lpCTO, DWORD reserved) {
    if (reserved != 0) {
        return FALSE;
    }
    PortContext* port = (PortContext*)hPort;
    port->Timeout = lpCTO->WriteTotalTimeoutConstant;
    return TRUE;
}

BOOL WINAPI EndDocPort(HANDLE hPort) {
    PortContext* port = (PortContext*)hPort;
    CloseConnection(port, &port->Socket, CLOSE_GRACEFUL);
    TraceDocumentEnd(port);
    port->Flags &= ~(PORT_FLAG_DOC_OPEN | PORT_FLAG_WRITE_FAILED | PORT_FLAG_CONNECTED);
    return TRUE;
}

BOOL WINAPI ClosePort(HANDLE hPort) {
    if (hPort == NULL) {
        return FALSE;
    }
    PortContext* port = (PortContext*)hPort;
    TracePortClosed(port);
    // A document that was never ended still holds its connection. Reset it rather than end it
    // gracefully, so that the printer does not take the cut-off job for a whole one.
    CloseConnection(port, &port->Socket, CLOSE_ABORTIVE);
    LocalFree(port);
    return TRUE;
}
