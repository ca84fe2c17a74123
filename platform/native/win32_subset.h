// The Win32 subset the module uses, declared for the native build, where the simulated platform
// (sim/) provides every routine. Written from the documented Win32 and Windows Sockets 1.1
// interfaces: types keep their documented widths and meanings, constants their documented values,
// so that the module's code reads and behaves as it does on Windows.
//
// Everything lives in namespace win32, so that these names never collide at link time with the C
// library's own socket routines. The module's sources are built with KV_PLATFORM_ONLY: they see
// nothing but this header, and all of it unqualified. Other sources (the simulation, the tests)
// also use the C library, whose headers declare some of the same names at global scope (select,
// fd_set, timeval, u_long, ...): they see the rest unqualified and spell those as win32::fd_set.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace win32 {

// Calling conventions only matter on 32-bit Windows.
#define WINAPI
#define WSAAPI
#define APIENTRY

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef uint32_t DWORD;
typedef uint64_t ULONGLONG;
typedef int32_t LONG;
typedef unsigned int UINT;
typedef uintptr_t UINT_PTR;
typedef char CHAR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef BYTE* LPBYTE;
typedef DWORD* LPDWORD;
typedef void* LPVOID;
typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef HANDLE HLOCAL;
typedef struct HINSTANCE_* HINSTANCE;
typedef struct HKEY_* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;

#define TRUE 1
#define FALSE 0

// Error codes (GetLastError and registry results).
constexpr LONG ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_NOT_READY = 21;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_BUSY = 170;
constexpr DWORD ERROR_MORE_DATA = 234;

// DllMain reasons.
constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

// Kernel services.
constexpr UINT LMEM_ZEROINIT = 0x0040;
HLOCAL WINAPI LocalAlloc(UINT uFlags, size_t uBytes); // null on failure
HLOCAL WINAPI LocalFree(HLOCAL hMem);                 // null on success
DWORD WINAPI GetTickCount(void);                      // ms, wraps every 2^32 ms
void WINAPI Sleep(DWORD dwMilliseconds);
DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD dwErrCode);
LPSTR WINAPI lstrcpyA(LPSTR lpString1, LPCSTR lpString2);
LPSTR WINAPI lstrcatA(LPSTR lpString1, LPCSTR lpString2);
int WINAPI lstrcmpA(LPCSTR lpString1, LPCSTR lpString2); // 0 when equal, case-sensitive
int WINAPI lstrlenA(LPCSTR lpString);
// Whether the byte starts a two-byte character in the ANSI code page (932, 936, 949, 950).
BOOL WINAPI IsDBCSLeadByte(BYTE TestChar);
// A line for a debugger or a debug viewer; it may change the last error.
void WINAPI OutputDebugStringA(LPCSTR lpOutputString);

// The event log: a source registered on the local machine, and one entry at a time.
constexpr WORD EVENTLOG_SUCCESS = 0x0000;
constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
typedef void* PSID;
HANDLE WINAPI RegisterEventSourceA(LPCSTR lpUNCServerName, LPCSTR lpSourceName); // null: failed
BOOL WINAPI ReportEventA(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID,
                         PSID lpUserSid, WORD wNumStrings, DWORD dwDataSize, LPCSTR* lpStrings,
                         LPVOID lpRawData);
BOOL WINAPI DeregisterEventSource(HANDLE hEventLog);

// Communication timeouts; the host passes one to SetPortTimeOuts.
struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};
typedef COMMTIMEOUTS* LPCOMMTIMEOUTS;

// Registry.
#define HKEY_LOCAL_MACHINE ((::win32::HKEY)(uintptr_t)0x80000002)
constexpr REGSAM KEY_READ = 0x20019;
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                          PHKEY phkResult);
LONG WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                             LPBYTE lpData, LPDWORD lpcbData);
LONG WINAPI RegCloseKey(HKEY hKey);

// Print spooler: the installed monitors, level 1.
struct MONITOR_INFO_1A {
    LPSTR pName;
};
BOOL WINAPI EnumMonitorsA(LPSTR pName, DWORD Level, LPBYTE pMonitor, DWORD cbBuf, LPDWORD pcbNeeded,
                          LPDWORD pcReturned);

// Windows Sockets 1.1.
typedef UINT_PTR SOCKET;
typedef unsigned char u_char;
typedef unsigned short u_short;
typedef unsigned int u_int;
typedef uint32_t u_long; // 32 bits on Windows, whatever the native long
constexpr SOCKET INVALID_SOCKET = (SOCKET)(~0);
constexpr int SOCKET_ERROR = -1;
constexpr u_long INADDR_ANY = 0x00000000;
constexpr u_long INADDR_NONE = 0xffffffff;
constexpr int AF_INET = 2;
constexpr int SOCK_STREAM = 1;
constexpr int SOL_SOCKET = 0xffff;
constexpr int SO_LINGER = 0x0080;
constexpr int SO_SNDBUF = 0x1001;
constexpr int SD_RECEIVE = 0;
constexpr int SD_SEND = 1;
constexpr int SD_BOTH = 2;
constexpr long FIONBIO = (long)0x8004667eu;

constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;

constexpr int WSADESCRIPTION_LEN = 256;
constexpr int WSASYS_STATUS_LEN = 128;
struct WSADATA {
    WORD wVersion; // version in use: low byte major, high byte minor
    WORD wHighVersion;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};
typedef WSADATA* LPWSADATA;

struct in_addr {
    u_long s_addr; // network byte order
};
struct sockaddr {
    u_short sa_family;
    char sa_data[14];
};
struct sockaddr_in {
    short sin_family;
    u_short sin_port; // network byte order
    struct in_addr sin_addr;
    char sin_zero[8];
};
struct hostent {
    char* h_name;
    char** h_aliases;
    short h_addrtype;
    short h_length;
    char** h_addr_list;
};
struct linger {
    u_short l_onoff;
    u_short l_linger; // seconds
};
struct timeval {
    long tv_sec;
    long tv_usec;
};
struct fd_set {
    u_int fd_count;
    SOCKET fd_array[64]; // FD_SETSIZE of Windows Sockets
};

int WSAAPI WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData); // 0 on success
int WSAAPI WSACleanup(void);
int WSAAPI WSAGetLastError(void);
void WSAAPI WSASetLastError(int iError);
SOCKET WSAAPI socket(int af, int type, int protocol);
int WSAAPI bind(SOCKET s, const struct sockaddr* name, int namelen);
int WSAAPI connect(SOCKET s, const struct sockaddr* name, int namelen);
int WSAAPI ioctlsocket(SOCKET s, long cmd, u_long* argp);
int WSAAPI select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds,
                  const struct timeval* timeout);
int WSAAPI send(SOCKET s, const char* buf, int len, int flags);
int WSAAPI recv(SOCKET s, char* buf, int len, int flags);
int WSAAPI shutdown(SOCKET s, int how);
int WSAAPI setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
int WSAAPI closesocket(SOCKET s);
u_long WSAAPI inet_addr(const char* cp);
struct hostent* WSAAPI gethostbyname(const char* name);
u_short WSAAPI htons(u_short hostshort);

} // namespace win32

#ifdef KV_PLATFORM_ONLY
using namespace win32;
#else
using win32::AF_INET;
using win32::bind;
using win32::BOOL;
using win32::BYTE;
using win32::CHAR;
using win32::closesocket;
using win32::COMMTIMEOUTS;
using win32::connect;
using win32::DeregisterEventSource;
using win32::DLL_PROCESS_ATTACH;
using win32::DLL_PROCESS_DETACH;
using win32::DLL_THREAD_ATTACH;
using win32::DLL_THREAD_DETACH;
using win32::DWORD;
using win32::EnumMonitorsA;
using win32::ERROR_BUSY;
using win32::ERROR_FILE_NOT_FOUND;
using win32::ERROR_INSUFFICIENT_BUFFER;
using win32::ERROR_MORE_DATA;
using win32::ERROR_NOT_ENOUGH_MEMORY;
using win32::ERROR_NOT_READY;
using win32::ERROR_SUCCESS;
using win32::ERROR_WRITE_FAULT;
using win32::EVENTLOG_ERROR_TYPE;
using win32::EVENTLOG_INFORMATION_TYPE;
using win32::EVENTLOG_SUCCESS;
using win32::EVENTLOG_WARNING_TYPE;
using win32::FIONBIO;
using win32::gethostbyname;
using win32::GetLastError;
using win32::GetTickCount;
using win32::HANDLE;
using win32::HINSTANCE;
using win32::HKEY;
using win32::HLOCAL;
using win32::hostent;
using win32::htons;
using win32::in_addr;
using win32::INADDR_ANY;
using win32::INADDR_NONE;
using win32::inet_addr;
using win32::INVALID_SOCKET;
using win32::ioctlsocket;
using win32::IsDBCSLeadByte;
using win32::KEY_READ;
using win32::linger;
using win32::LMEM_ZEROINIT;
using win32::LocalAlloc;
using win32::LocalFree;
using win32::LONG;
using win32::LPBYTE;
using win32::LPCOMMTIMEOUTS;
using win32::LPCSTR;
using win32::LPDWORD;
using win32::LPSTR;
using win32::LPVOID;
using win32::LPWSADATA;
using win32::lstrcatA;
using win32::lstrcmpA;
using win32::lstrcpyA;
using win32::lstrlenA;
using win32::MONITOR_INFO_1A;
using win32::OutputDebugStringA;
using win32::PHANDLE;
using win32::PHKEY;
using win32::PSID;
using win32::recv;
using win32::REG_BINARY;
using win32::REG_DWORD;
using win32::REG_NONE;
using win32::REG_SZ;
using win32::RegCloseKey;
using win32::RegisterEventSourceA;
using win32::RegOpenKeyExA;
using win32::RegQueryValueExA;
using win32::REGSAM;
using win32::ReportEventA;
using win32::SD_BOTH;
using win32::SD_RECEIVE;
using win32::SD_SEND;
using win32::send;
using win32::SetLastError;
using win32::setsockopt;
using win32::shutdown;
using win32::Sleep;
using win32::SO_LINGER;
using win32::SO_SNDBUF;
using win32::SOCK_STREAM;
using win32::sockaddr;
using win32::sockaddr_in;
using win32::SOCKET;
using win32::socket;
using win32::SOCKET_ERROR;
using win32::SOL_SOCKET;
using win32::UINT;
using win32::UINT_PTR;
using win32::ULONGLONG;
using win32::WORD;
using win32::WSACleanup;
using win32::WSADATA;
using win32::WSADESCRIPTION_LEN;
using win32::WSAEADDRINUSE;
using win32::WSAECONNABORTED;
using win32::WSAECONNREFUSED;
using win32::WSAECONNRESET;
using win32::WSAEHOSTUNREACH;
using win32::WSAENETDOWN;
using win32::WSAENETRESET;
using win32::WSAENOTCONN;
using win32::WSAENOTSOCK;
using win32::WSAETIMEDOUT;
using win32::WSAEWOULDBLOCK;
using win32::WSAGetLastError;
using win32::WSAHOST_NOT_FOUND;
using win32::WSANOTINITIALISED;
using win32::WSASetLastError;
using win32::WSAStartup;
using win32::WSASYS_STATUS_LEN;
#endif
