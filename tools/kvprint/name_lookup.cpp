// Resolving the printer's name the way the module does, for the failure message only.
#include "tools/kvprint/name_lookup.h"

#include "module/kvport.h"

bool IsDottedAddress(const std::string& host) {
    return !host.empty() && inet_addr(host.c_str()) != INADDR_NONE;
}

bool HostNameResolves(const std::string& host) {
    WSADATA data;
    if (WSAStartup(0x0101, &data) != 0) {
        return true; // no way to tell; do not blame the name
    }
    hostent* entry = gethostbyname(host.c_str());
    bool resolves = entry != NULL && entry->h_addr_list != NULL && entry->h_addr_list[0] != NULL;
    WSACleanup();
    return resolves;
}
