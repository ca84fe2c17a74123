// The module's one view of the operating system: the Win32 and Windows Sockets 1.1 subset it
// calls. On Windows these are the system's own headers; in the native build they are the
// project's own declarations, backed by the simulated platform in sim/.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <winsock.h>
#include <winspool.h>
// shutdown's modes; the Windows Sockets 1.1 header leaves them unnamed.
#ifndef SD_SEND
#define SD_RECEIVE 0
#define SD_SEND 1
#define SD_BOTH 2
#endif
#else
#include "platform/native/win32_subset.h"
#endif
