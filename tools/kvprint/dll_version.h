// The version resource of the module kvprint loads, so that a run and --version say which build
// of kvport.dll they used.
#pragma once

#include <string>

#include "module/kvport.h"

// The FileVersion of the version resource of the file at path ("1.0.0"), or the resource's
// numeric file version when it holds no such string; empty when the file has no resource.
std::string FileVersionOf(const std::string& path);

// "kvport.dll 1.0.0", or "kvport.dll without a version resource", with the loaded file's name:
// for the summary line.
std::string ModuleVersionLabel(HMODULE module);

// --version's lines about the module: loads it from path as a run would, and prints its version
// and the full path it was loaded from, or why it could not be loaded.
void PrintModuleVersion(const std::string& path);
