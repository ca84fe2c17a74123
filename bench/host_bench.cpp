// A host driving the real DLL through its table, as a spooler does: per thread one port (KVB1,
// KVB2, ...) on its own printer, then one large document or many small ones (StartDocPort,
// WritePort, EndDocPort). Each EndDocPort is timed: it half-closes and returns once the printer
// has closed. --handles also prints the process's handles and private bytes before and after.
#include "win_bench.h"
#include "wine_support.h"

#include <algorithm>
#include <cstdio>

static const PortFunctions* g_table = NULL;
static std::vector<BYTE> g_block;
static std::vector<HANDLE> g_ports;

static void Fail(ThreadResult* r) {
    CountFailure(r, GetLastError());
}

static void Document(int thread, const BenchOptions& o, long long bytes, ThreadResult* r,
                     bool counted) {
    HANDLE port = g_ports[(size_t)thread];
    if (!g_table->pfnStartDocPort(port)) {
        Fail(r);
        return;
    }
    long long sent = 0;
    bool ok = true;
    while (ok && sent < bytes) {
        DWORD piece = (DWORD)std::min<long long>(o.block, bytes - sent), written = 0;
        ok = g_table->pfnWritePort(port, g_block.data(), piece, &written) != 0;
        sent += written;
    }
    if (!ok) {
        Fail(r);
    }
    double endStart = NowSeconds();
    if (!g_table->pfnEndDocPort(port)) {
        Fail(r);
        ok = false;
    }
    double ended = NowSeconds();
    if (counted) {
        CountDocument(r, sent, ok, ended - endStart);
    }
}

int main(int argc, char** argv) {
    BenchOptions o;
    int status = 0;
    if (!ParseBenchOptions(argc, argv, &o, "host_bench", &status)) {
        return status;
    }
    HMODULE module = NULL;
    g_table = LoadPortTable(&module);
    if (g_table == NULL) {
        std::fprintf(stderr, "host_bench: cannot load kvport.dll and its table\n");
        return 1;
    }
    g_block.assign(std::max<DWORD>(o.block, o.size), 0);
    for (int i = 0; i < o.threads; i++) {
        std::string name = "KVB" + std::to_string(i + 1);
        HANDLE port = NULL;
        std::vector<char> writable(name.begin(), name.end());
        writable.push_back(0);
        if (!SetPortString(name, "HostName", ThreadAddress(o, i)) ||
            !g_table->pfnOpenPort(writable.data(), &port)) {
            std::fprintf(stderr, "host_bench: cannot open port %s\n", name.c_str());
            return 1;
        }
        g_ports.push_back(port);
    }
    std::vector<ThreadResult> results;
    double seconds = RunDocuments(o, Document, &results);
    PrintResult("dll", o, seconds, results);
    for (int i = 0; i < o.threads; i++) {
        g_table->pfnClosePort(g_ports[(size_t)i]);
        DeletePortKey("KVB" + std::to_string(i + 1));
    }
    return 0;
}
