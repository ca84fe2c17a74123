// Non-blocking sends and receives with the port's deadlines.
#pragma once

#include "port/port_context.h"

// SEND_WAIT_MS, the longest wait for writability in one send pass, is in include/kvport.h.
constexpr DWORD READ_POLL_MS = 100;     // longest wait for readability in one receive pass
constexpr DWORD READ_DEADLINE_MS = 100; // a receive's deadline whenever Timeout is finite
constexpr LONG MAX_SEND_CHUNK = 65536;  // largest block handed to SendWithTimeout

// 1 when the socket became writable (readable) within the wait, else 0; a 0 is judged by
// WSAGetLastError: 0 or WSAEWOULDBLOCK for a timeout, anything else for a failure.
BOOL WaitWritable(SOCKET s, DWORD waitMs);
BOOL WaitReadable(SOCKET s, DWORD waitMs);

// Sends one block of length > 0 completely. 1 on success; 0 with Status PORT_STATUS_TIMEOUT when
// Timeout ms passed without progress, or PORT_STATUS_SOCKET_ERROR. Every byte accepted is added
// to *counter (when given), also on failure.
BOOL SendWithTimeout(PortContext* port, SOCKET s, const BYTE* data, LONG length, LONG* counter);

// Sends length bytes as blocks of at most MAX_SEND_CHUNK; stops at the first failed block.
BOOL SendChunked(PortContext* port, SOCKET s, const BYTE* data, LONG length, LONG* counter);

// The bytes of one receive (more than 0), or 0 with Status set: PORT_STATUS_TIMEOUT when nothing
// came within READ_DEADLINE_MS (no deadline with INFINITE_TIMEOUT), PORT_STATUS_SOCKET_ERROR.
LONG RecvWithTimeout(PortContext* port, SOCKET s, BYTE* buffer, LONG size);
