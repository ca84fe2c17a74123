// The registry as kvprint sees it: the monitor's and the port's keys set up for a run with --host
// and put back afterwards, through the hosts' registry session (tools/host/scratch_keys.h), which
// logs each change as it is made and undoes them newest first. The hosts' layer reads a port's key
// as the module does (tools/host/port_reading.h).
#pragma once

#include <string>
#include <vector>

#include "tools/kvprint/options.h"

// The keys for --host: the monitor's (its Driver value naming the module's file, driver), the
// ports key and the port's, with HostName and, with --registry-timeout, Timeout; keys that ended
// runs of any host left behind are removed first. A port that another live run made or points
// elsewhere is refused, also with --reuse-port. On failure *failure says what could not be done,
// and whatever was changed is undone; when another run holds the hosts' registry lock past its
// bound, nothing is changed.
bool SetUpPort(const Options& options, const std::string& driver, std::string* failure);
// With --trace: the port's Trace value set to 1 for this run. The port key must exist.
bool SetTraceOn(const std::string& portName, std::string* failure);
// Undoes the changes in reverse (the trace's also with --keep-keys; the port's keys then stay as
// the operator's own, without their marks as a run's keys), warns about what could not be
// undone, then removes the keys this run made and those of an overlapping run that ended first,
// where nothing hangs below them any more. Without the lock it undoes nothing and warns.
void PutRegistryBack();

// The port names under the ports key, for a hint.
std::vector<std::string> ListPorts();

// Full key names as a person would type them into reg.exe or a registry editor.
std::string PortKeyDisplayName(const std::string& portName);
std::string MonitorKeyDisplayName();
