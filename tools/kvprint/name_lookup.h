// kvprint's own look at the printer's name, to tell a name that does not resolve from a printer
// that does not answer: the module reports both as "not ready".
#pragma once

#include <string>

bool IsDottedAddress(const std::string& host);
bool HostNameResolves(const std::string& host);
