// The module's own cost, on the simulated platform (no network, no system calls): the write
// path per byte, and a whole document's overhead, with the heap and registry checked for leaks.
// Usage: bench_native [MiB streamed] [documents] [port opens]; callgrind runs it with small counts
// and takes differences, so every phase also runs (and costs nothing) with a count of 0.
#include "include/kvport.h"
#include "port/port_context.h"
#include "sim/sim.h"
#include "tools/common/decimal_option.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

static double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

static HANDLE OpenTestPort() {
    sim::Reset();
    sim::SetCallLog(false);
    sim::Net().captureData = false;
    sim::Net().peerClosed = true; // each document's close is answered at once
    sim::SetString(std::string(KV_PORTS_KEY_PATH) + "\\BENCH", "HostName", "192.0.2.10");
    char name[] = "BENCH";
    HANDLE port = NULL;
    OpenPort(name, &port);
    return port;
}

// count documents of 4 KiB on the port: each started, written in one call and ended.
static void SmallDocuments(HANDLE port, std::vector<BYTE>* block, int count) {
    for (int i = 0; i < count; i++) {
        StartDocPort(port);
        DWORD written = 0;
        WritePort(port, block->data(), 4096, &written);
        EndDocPort(port);
    }
}

int main(int argc, char** argv) {
    long long mib = 4096;
    int documents = 200000;
    int opens = 200000;
    CLI::App app("The module's own cost on the simulated platform.", "bench_native");
    app.add_option("mib", mib, "MiB streamed (default 4096)")
        ->transform(DecimalNumber())
        ->check(CLI::Range(0LL, 1LL << 20));
    app.add_option("documents", documents, "documents of 4 KiB (default 200000)")
        ->transform(DecimalNumber())
        ->check(CLI::Range(0, INT_MAX));
    app.add_option("opens", opens, "port opens and closes (default 200000)")
        ->transform(DecimalNumber())
        ->check(CLI::Range(0, INT_MAX));
    CLI11_PARSE(app, argc, argv);
    std::vector<BYTE> block(65536, 0x5A);

    // 1. Streaming: 64 KiB writes within one document.
    HANDLE port = OpenTestPort();
    StartDocPort(port);
    const int blocks = (int)(mib * 16);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < blocks; i++) {
        DWORD written = 0;
        WritePort(port, block.data(), (DWORD)block.size(), &written);
    }
    double took = Seconds(start);
    EndDocPort(port);
    ClosePort(port);
    std::printf(
        "write path: %d writes of 64 KiB (%lld MiB) in %.3f s: %.0f ns per write, %.1f GiB/s\n",
        blocks, mib, took, took * 1e9 / (blocks ? blocks : 1), (double)mib / 1024.0 / took);

    // 2. Documents: open the connection, send 4 KiB, close gracefully, many times over.
    port = OpenTestPort();
    start = std::chrono::steady_clock::now();
    SmallDocuments(port, &block, documents);
    took = Seconds(start);
    std::printf("documents: %d of 4 KiB in %.3f s: %.0f ns per document\n", documents, took,
                took * 1e9 / (documents ? documents : 1));
    std::printf("after them: %d heap blocks (the port's own), %d sockets, %d registry keys open\n",
                sim::LiveBlocks(), sim::Net().openSockets, sim::OpenKeys());

    // Heap calls of a document, from the call log (on for these documents only).
    const int logged = 1000;
    sim::SetCallLog(true);
    sim::ClearCalls();
    SmallDocuments(port, &block, logged);
    // The send count shows that the log was on.
    std::printf("heap: %d LocalAlloc calls in %d documents (%.3f per document; %d sends logged)\n",
                sim::CountCalls("LocalAlloc"), logged,
                sim::CountCalls("LocalAlloc") / (double)logged, sim::CountCalls("send"));
    sim::SetCallLog(false);
    sim::ClearCalls();

    // 3. Ports: open and close, as a host reconfiguring, many times over.
    char name[] = "BENCH";
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < opens; i++) {
        HANDLE p = NULL;
        OpenPort(name, &p);
        ClosePort(p);
    }
    took = Seconds(start);
    ClosePort(port);
    std::printf("ports: %d opens and closes in %.3f s: %.0f ns each; left: %d blocks, %d keys\n",
                opens, took, took * 1e9 / (opens ? opens : 1), sim::LiveBlocks(), sim::OpenKeys());
    return 0;
}
