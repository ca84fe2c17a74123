// kvcheck --ports: every port key of the installed monitor, what the module does with its
// HostName, and whether a printer answers at the address it names. Connects only to those
// addresses, sends nothing and resets each connection; reads the registry and writes nothing.
#pragma once

// One line per port, PASS or FAIL, then "N passed, N failed"; returns kvcheck's exit status.
// Windows Sockets must be started.
int RunPortSurvey();
