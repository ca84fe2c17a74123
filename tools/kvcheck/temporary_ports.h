// The port keys kvcheck makes for its cases, under the installed monitor's Ports key: each under a
// name no existing key has (kvcheck-PID-N, made only where no key of that name exists), marked as
// kvcheck's, and removed again after its case, at the end of the run, after Ctrl+C and after a
// crash. Keys that an earlier run left behind (its process gone) are removed at the start.
#pragma once

#include "module/kvport.h"

#include <string>

// Opens the Ports key (making it if it is missing, and then removing it at the end) and removes
// what earlier runs left; *removedStale counts those. False, with *failure, when the registry
// refuses.
bool BeginTemporaryPorts(int* removedStale, std::string* failure);

// A new port key whose HostName is hostName; *name receives its name.
bool CreateTemporaryPort(const std::string& hostName, std::string* name, std::string* failure);
void RemoveTemporaryPort(const std::string& name);

// Removes every key kvcheck still holds, and the Ports key if kvcheck made it. Safe from any
// thread and more than once.
void RemoveAllTemporaryPorts();

// For the banner: the key path under which the ports are made, as a registry editor shows it.
std::string TemporaryPortsLocation();
