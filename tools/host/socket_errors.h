// Windows Sockets codes by name, for the hosts' lines.
#pragma once

#include <string>

// "WSAECONNREFUSED 10061", or "Windows Sockets code N" for a code not named here.
std::string SocketErrorText(int code);
