// A port's settings, read from its registry key.
#include "include/kvport.h"
#include "port/port_context.h"

BOOL BuildPortKeyPath(char* path, LPCSTR portName) {
    if (!IsOpenablePortName(portName)) {
        return FALSE;
    }
    lstrcpyA(path, KV_PORTS_KEY_PATH);
    lstrcatA(path, "\\");
    lstrcatA(path, portName);
    return TRUE;
}

BOOL ReadRegistryDword(HKEY key, LPCSTR valueName, DWORD* value) {
    BYTE data[4];
    DWORD type = REG_NONE;
    DWORD size = sizeof(data);
    if (RegQueryValueExA(key, valueName, NULL, &type, data, &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(data)) {
        return FALSE;
    }
    *value =
        (DWORD)data[0] | ((DWORD)data[1] << 8) | ((DWORD)data[2] << 16) | ((DWORD)data[3] << 24);
    return TRUE;
}

// The first HOST_NAME_SIZE bytes of the value, whatever its type. A value that does not fit
// leaves the name empty, never cut, since a cut name could reach another printer.
void ReadHostName(HKEY key, PortContext* port) {
    DWORD type = REG_NONE;
    DWORD size = HOST_NAME_SIZE;
    if (RegQueryValueExA(key, "HostName", NULL, &type, (LPBYTE)port->HostName, &size) !=
        ERROR_SUCCESS) {
        for (DWORD i = 0; i < HOST_NAME_SIZE; i++) {
            port->HostName[i] = 0;
        }
    }
}
