// The system kvcheck runs on, for its banner.
#pragma once

#include "include/kvport.h"

#include <string>

// "Windows 10.0.19045, x64", with the service pack and "under Wine N" where they apply.
std::string WindowsVersion();
