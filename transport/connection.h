// The TCP connection between a port and its print server.
#pragma once

#include "port/port_context.h"
#include "transport/timed_transfer.h"

constexpr int DRAIN_BUFFER_SIZE = 1024;

// Close modes; bit 0 selects the mode.
constexpr DWORD CLOSE_GRACEFUL = 0; // half-close, drain until the printer closes or Timeout passes
constexpr DWORD CLOSE_ABORTIVE = 1; // reset at once (zero linger)

// Makes sure port->Socket holds a non-blocking connection to HostName:9100, its send buffer left
// as the system sizes it. 1 on success; 0 with Socket = INVALID_SOCKET and Status set to
// PORT_STATUS_NO_SOCKET or PORT_STATUS_CONNECT_FAILED, or left unchanged when the name names no
// server or the connect failed with WSAEADDRINUSE.
BOOL OpenPrinterConnection(PortContext* port);

// Binds (when local is given), connects and switches the socket to non-blocking mode. Once it is
// connected it has a zero linger time, so that any close but the graceful one resets. On failure
// the socket stays open and WSAGetLastError still reports the call that failed.
BOOL ConnectSocket(SOCKET s, const sockaddr_in* local, const sockaddr_in* remote);

// Ends the connection in *socket and leaves INVALID_SOCKET there. 1, or 0 when closesocket
// failed; with INVALID_SOCKET already there, 1 and no platform call.
BOOL CloseConnection(PortContext* port, SOCKET* socket, DWORD mode);
