// The module's own cost, on the simulated platform (no network, no system calls): the write
// path per byte, and a whole document's overhead, with the heap and registry checked for leaks.
#include "module/kvport.h"
#include "port/port_context.h"
#include "sim/sim.h"

#include <chrono>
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

int main() {
    std::vector<BYTE> block(65536, 0x5A);

    // 1. Streaming: 4 GiB in 64 KiB writes within one document.
    HANDLE port = OpenTestPort();
    StartDocPort(port);
    const int blocks = 65536;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < blocks; i++) {
        DWORD written = 0;
        WritePort(port, block.data(), (DWORD)block.size(), &written);
    }
    double took = Seconds(start);
    EndDocPort(port);
    ClosePort(port);
    std::printf(
        "write path: %d writes of 64 KiB (4 GiB) in %.3f s: %.0f ns per write, %.1f GiB/s\n",
        blocks, took, took * 1e9 / blocks, 4.0 / took);

    // 2. Documents: open the connection, send 4 KiB, close gracefully, many times over.
    port = OpenTestPort();
    const int documents = 200000;
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < documents; i++) {
        StartDocPort(port);
        DWORD written = 0;
        WritePort(port, block.data(), 4096, &written);
        EndDocPort(port);
    }
    took = Seconds(start);
    std::printf("documents: %d of 4 KiB in %.3f s: %.0f ns per document\n", documents, took,
                took * 1e9 / documents);
    std::printf("after them: %d heap blocks (the port's own), %d sockets, %d registry keys open\n",
                sim::LiveBlocks(), sim::Net().openSockets, sim::OpenKeys());

    // 3. Ports: open and close, as a host reconfiguring, many times over.
    const int opens = 200000;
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
                opens, took, took * 1e9 / opens, sim::LiveBlocks(), sim::OpenKeys());
    return 0;
}
