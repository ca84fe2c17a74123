// The module's one view of the operating system: the Win32 and Windows Sockets 1.1 subset it
// calls. On Windows these are the system's own headers; in the native build they are the
// project's own declarations, backed by the simulated platform in sim/.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <winsock.h>
#include <winspool.h>
#else
#include "platform/native/win32_subset.h"
#endif
