// The Windows Sockets codes a connection or a send meets in practice, with what each tells an
// administrator: the one list that the module's trace and the hosts' error table both word them
// from. It holds only constants, so the DLL compiles it in and links nothing of the tools.
#pragma once

// A code's name and meaning; the hosts' Win32 names take this form too.
struct ErrorName {
    int Code;
    const char* Name;    // "ERROR_NOT_READY", "WSAECONNREFUSED"
    const char* Meaning; // for an administrator: "the device is not ready"
};

constexpr ErrorName SOCKET_CODES[] = {
    {10013, "WSAEACCES", "access refused"},
    {10024, "WSAEMFILE", "too many sockets open in this process"},
    {10038, "WSAENOTSOCK", "no socket"},
    {10048, "WSAEADDRINUSE", "no free local port"},
    {10049, "WSAEADDRNOTAVAIL", "address not usable"},
    {10050, "WSAENETDOWN", "network down"},
    {10051, "WSAENETUNREACH", "network unreachable"},
    {10052, "WSAENETRESET", "connection dropped by the network"},
    {10053, "WSAECONNABORTED", "connection aborted on this machine"},
    {10054, "WSAECONNRESET", "reset by the printer"},
    {10055, "WSAENOBUFS", "no buffer space"},
    {10057, "WSAENOTCONN", "not connected"},
    {10058, "WSAESHUTDOWN", "connection already shut down"},
    {10060, "WSAETIMEDOUT", "no answer from the address"},
    {10061, "WSAECONNREFUSED", "refused: nothing accepts connections on port 9100 there"},
    {10064, "WSAEHOSTDOWN", "host down"},
    {10065, "WSAEHOSTUNREACH", "host unreachable"},
    {10093, "WSANOTINITIALISED", "Windows Sockets did not start"},
    {11001, "WSAHOST_NOT_FOUND", "no such name"},
    {11002, "WSATRY_AGAIN", "the name server did not answer"},
    {11003, "WSANO_RECOVERY", "the name server failed"},
    {11004, "WSANO_DATA", "the name has no address"},
};
