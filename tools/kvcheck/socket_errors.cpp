#include "tools/kvcheck/socket_errors.h"

namespace {

struct SocketCode {
    int code;
    const char* name;
};

// The codes a connect and a name look-up meet in practice.
const SocketCode SOCKET_CODES[] = {
    {10013, "WSAEACCES"},         {10024, "WSAEMFILE"},       {10048, "WSAEADDRINUSE"},
    {10049, "WSAEADDRNOTAVAIL"},  {10050, "WSAENETDOWN"},     {10051, "WSAENETUNREACH"},
    {10055, "WSAENOBUFS"},        {10060, "WSAETIMEDOUT"},    {10061, "WSAECONNREFUSED"},
    {10064, "WSAEHOSTDOWN"},      {10065, "WSAEHOSTUNREACH"}, {10093, "WSANOTINITIALISED"},
    {11001, "WSAHOST_NOT_FOUND"}, {11002, "WSATRY_AGAIN"},    {11003, "WSANO_RECOVERY"},
    {11004, "WSANO_DATA"},
};

} // namespace

std::string SocketErrorText(int code) {
    for (const SocketCode& known : SOCKET_CODES) {
        if (known.code == code) {
            return std::string(known.name) + " " + std::to_string(code);
        }
    }
    return "Windows Sockets code " + std::to_string(code);
}
