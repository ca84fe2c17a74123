// The module's records as kvcheck's cases read them: the loaded DLL's trace taken at the source
// (tools/host/trace_capture.h), each line read as a record (tools/host/module_record.h) and kept
// by port, so that cases running at once each read their own port's.
#pragma once

#include "tools/host/module_record.h"

#include "include/kvport.h"

#include <string>
#include <vector>

// Takes the module's trace from now on (once per process; later calls return the first's
// result). False, with *failure, when the module's trace cannot be taken.
bool TakeModuleRecords(HMODULE module, std::string* failure);
// The records of port so far, oldest first.
std::vector<ModuleRecord> PortRecords(const std::string& port);
