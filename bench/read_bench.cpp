// The CPU a host spends polling the printer's back channel through the real DLL: one document
// against a printer of this process that sends nothing, either keeping its side of the connection
// open ("open") or ending it at once ("early"). The host writes a little, calls ReadPort READS
// times (each ends after about 100 ms with nothing), then ends the document, while the open
// printer holds its side open for HOLD ms after the end of the data (the early one has long
// closed it). Prints one line of the process's CPU and wall times for the reads and for the end;
// bench/read_cpu.sh runs both kinds in turn and adds the wineserver's CPU.
//
// Usage: read_bench.exe ADDRESS open|early READS HOLD
#include "wine_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool g_early = false;
SOCKET g_listener = INVALID_SOCKET;
DWORD g_holdMs = 0; // the open printer's side stays open this long after the end of the data

// The printer: accepts one connection, ends its side at once when early, reads until the end of
// the data, holds its side open a while when not early, and closes.
DWORD WINAPI PrinterThread(LPVOID parameter) {
    (void)parameter;
    SOCKET c = accept(g_listener, NULL, NULL);
    if (c == INVALID_SOCKET) {
        return 1;
    }
    if (g_early) {
        shutdown(c, SD_SEND);
    }
    char buffer[4096];
    while (recv(c, buffer, sizeof(buffer), 0) > 0) {
    }
    if (!g_early) {
        Sleep(g_holdMs);
    }
    closesocket(c);
    return 0;
}

double CpuSeconds() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    ULARGE_INTEGER k, u;
    k.LowPart = kernel.dwLowDateTime;
    k.HighPart = kernel.dwHighDateTime;
    u.LowPart = user.dwLowDateTime;
    u.HighPart = user.dwHighDateTime;
    return (double)(k.QuadPart + u.QuadPart) / 1e7;
}

double WallSeconds() {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return (double)now.QuadPart / (double)frequency.QuadPart;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5 || (strcmp(argv[2], "open") != 0 && strcmp(argv[2], "early") != 0)) {
        std::fputs("usage: read_bench ADDRESS open|early READS HOLD\n", stderr);
        return 2;
    }
    std::string address = argv[1];
    g_early = strcmp(argv[2], "early") == 0;
    int reads = atoi(argv[3]);
    g_holdMs = (DWORD)strtoul(argv[4], nullptr, 10);
    HMODULE module = NULL;
    const PortFunctions* table = LoadPortTable(&module);
    if (table == NULL) {
        return 1;
    }
    g_listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_port = htons(9100);
    at.sin_addr.s_addr = inet_addr(address.c_str());
    if (bind(g_listener, (const sockaddr*)&at, sizeof(at)) == SOCKET_ERROR ||
        listen(g_listener, 1) == SOCKET_ERROR) {
        std::fprintf(stderr, "read_bench: cannot listen on %s:9100\n", address.c_str());
        return 1;
    }
    HANDLE printer = CreateThread(NULL, 0, PrinterThread, NULL, 0, NULL);
    std::string port = "KVREADBENCH";
    HANDLE handle = NULL;
    if (!SetPortString(port, "HostName", address) || !table->pfnOpenPort(&port[0], &handle) ||
        !table->pfnStartDocPort(handle)) {
        std::fputs("read_bench: cannot open the port\n", stderr);
        return 1;
    }
    BYTE job[1000] = {};
    DWORD count = 0;
    if (!table->pfnWritePort(handle, job, sizeof(job), &count)) {
        std::fputs("read_bench: the write failed\n", stderr);
        return 1;
    }
    Sleep(200); // the early printer's end of stream has arrived
    double cpu = CpuSeconds(), wall = WallSeconds();
    DWORD got = 0, total = 0;
    for (int i = 0; i < reads; i++) {
        BYTE buffer[256];
        table->pfnReadPort(handle, buffer, sizeof(buffer), &got);
        total += got;
    }
    double readCpu = CpuSeconds() - cpu, readWall = WallSeconds() - wall;
    cpu = CpuSeconds();
    wall = WallSeconds();
    table->pfnEndDocPort(handle);
    double endCpu = CpuSeconds() - cpu, endWall = WallSeconds() - wall;
    table->pfnClosePort(handle);
    WaitForSingleObject(printer, 30000);
    DeletePortKey(port);
    std::printf("kind=%s reads=%d hold_ms=%lu bytes_read=%lu read_wall_ms=%.0f read_cpu_ms=%.1f "
                "end_wall_ms=%.0f "
                "end_cpu_ms=%.1f\n",
                argv[2], reads, g_holdMs, total, readWall * 1000, readCpu * 1000, endWall * 1000,
                endCpu * 1000);
    return 0;
}
