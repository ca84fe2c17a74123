// A port record for the static library's own routines, for the tests that drive them directly
// (the connection and the transfer), without the DLL's table.
#pragma once

#include "port/port_context.h"

#include <cstring>

// As OpenPort leaves it: no connection, hostName (cut to 16 characters) and timeout, every other
// field 0.
inline PortContext PortFor(const char* hostName, DWORD timeout) {
    PortContext port;
    std::memset(&port, 0, sizeof(port));
    port.Socket = INVALID_SOCKET;
    lstrcpynA(port.HostName, hostName, (int)HOST_NAME_SIZE);
    port.Timeout = timeout;
    return port;
}
