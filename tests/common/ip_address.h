// An IPv4 address written as its four numbers, for comparing with what inet_addr and connect see.
#pragma once

#include "platform/platform.h"

// Windows Sockets' u_long; in the native build the platform's own, since the C library declares
// another one at global scope.
#ifdef _WIN32
typedef u_long IpAddress;
#else
typedef win32::u_long IpAddress;
#endif

// The address a.b.c.d in network byte order.
inline IpAddress Ip(int a, int b, int c, int d) {
    IpAddress address = 0;
    BYTE* bytes = (BYTE*)&address;
    bytes[0] = (BYTE)a;
    bytes[1] = (BYTE)b;
    bytes[2] = (BYTE)c;
    bytes[3] = (BYTE)d;
    return address;
}
