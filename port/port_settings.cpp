// A port's settings, read from its registry key.
#include "module/kvport.h"
#include "port/port_context.h"

// A registry key's own name cannot hold a backslash, so no port has such a name: a backslash in
// it would reach a nested key, or another port's key through trailing backslashes, and the
// empty name would open the ports key itself. The name is read by the characters of the ANSI
// code page, as the registry reads it: in a double-byte page the second byte of a character may
// be 0x5C (ソ is 83 5C in code page 932) without being a backslash.
static BOOL IsPortName(LPCSTR portName) {
    if (portName == NULL || portName[0] == 0) {
        return FALSE;
    }
    for (LPCSTR c = portName; *c != 0; c++) {
        if (*c == '\\') {
            return FALSE;
        }
        if (IsDBCSLeadByte((BYTE)*c) && c[1] != 0) {
            c++; // the trail byte
        }
    }
    return TRUE;
}

BOOL BuildPortKeyPath(char* path, LPCSTR portName) {
    if (!IsPortName(portName) || lstrlenA(portName) > MAX_PORT_NAME_LENGTH) {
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

void ReadHostName(HKEY key, PortContext* port) {
    DWORD type = REG_NONE;
    DWORD size = HOST_NAME_SIZE;
    LONG result = RegQueryValueExA(key, "HostName", NULL, &type, (LPBYTE)port->HostName, &size);
    if (result != ERROR_SUCCESS) {
        // A name that did not fit may have been cut, and a cut name could reach another printer.
        for (DWORD i = 0; i < HOST_NAME_SIZE; i++) {
            port->HostName[i] = 0;
        }
    }
}
