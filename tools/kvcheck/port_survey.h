// kvcheck --ports: every port key of the installed monitor, what the installed DLL does with its
// HostName, and whether a printer answers at the address the DLL connects to. kvcheck applies no
// rule of the module's: for each port it makes a temporary port of its own holding a copy of the
// port's HostName and Timeout, opens it through the DLL with the trace on and reads the module's
// records of the opening and of one connect, which sends nothing and is reset at the port's close.
// The port keys themselves are only read.
#pragma once

#include <string>

// One line per port, PASS or FAIL, then "N passed, N failed"; returns kvcheck's exit status.
// modulePath: the DLL ("" for the one a host takes by default). Windows Sockets must be started.
int RunPortSurvey(const std::string& modulePath);
