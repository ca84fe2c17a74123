// A connect to port 9100 of each address a port names, to see whether a printer answers there:
// all at once, each bounded, nothing sent, and each connection reset at its close, so that the
// printer sees no job, not even an empty one.
#pragma once

#include "include/kvport.h"

#include <string>
#include <vector>

enum ProbeOutcome { PROBE_CONNECTED, PROBE_REFUSED, PROBE_NO_ANSWER, PROBE_NO_ROUTE, PROBE_FAILED };

struct Probe {
    in_addr address = {};
    ProbeOutcome outcome = PROBE_FAILED;
    int error = 0; // the Windows Sockets code, for every outcome but PROBE_CONNECTED
    DWORD ms = 0;  // from the connect to its outcome
};

// Connects to port 9100 of each probe's address and fills in its outcome. A connection that has
// neither come up nor failed boundMs after its connect is PROBE_NO_ANSWER.
void RunProbes(std::vector<Probe>* probes, DWORD boundMs);

// "connected in 3 ms", "refused (WSAECONNREFUSED 10061)", "no answer within 3 s", ...
std::string ProbeText(const Probe& probe, DWORD boundMs);
