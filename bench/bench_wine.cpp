// The real DLL over real loopback sockets under Wine, against the virtual printer: throughput of
// one large document, the rate of small documents, and the process's handles and memory before
// and after thousands of documents.
#include "wine_support.h"

#include <psapi.h>

#include <cstdio>
#include <cstdlib>

// Gives the port function table, or null when loading the DLL, installing the monitor or finding
// the export fails. The module handle is not kept or freed: the DLL must stay loaded as long as
// the table's functions are called.
static const PortFunctions* LoadTable() {
    HMODULE module = LoadLibraryA("kvport.dll");
    if (module == NULL || !InstallMonitor(KV_MONITOR_NAME)) {
        return NULL;
    }
    // GetProcAddress takes a name pointer this small as an ordinal, so this asks for export number
    // 1.
    auto initialise = (KvInitializePrintMonitorFn)(void*)GetProcAddress(module, (LPCSTR)1);
    return initialise ? initialise() : NULL;
}

// PagefileUsage is the process's commit charge in bytes; a failed query gives 0.
static SIZE_T PrivateBytes() {
    PROCESS_MEMORY_COUNTERS counters;
    counters.cb = sizeof(counters);
    return K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))
               ? counters.PagefileUsage
               : 0;
}

// One port stays open through both phases, so the second measures documents alone, without the
// cost of opening a port.
int main(int argc, char** argv) {
    int megabytes = argc > 1 ? std::atoi(argv[1]) : 512;
    int documents = argc > 2 ? std::atoi(argv[2]) : 3000;
    const PortFunctions* t = LoadTable();
    if (t == NULL) {
        std::fprintf(stderr, "bench_wine: cannot load kvport.dll and its table\n");
        return 1;
    }
    const char* address = "127.0.60.1";
    SetPortString("KVBENCH", "HostName", address);
    char portName[] = "KVBENCH";
    std::vector<BYTE> block = TestPattern(65536, 7);

    Printer printer;
    if (!StartPrinter(&printer, address, "-n 1 --life 600000", false)) {
        return 1;
    }
    HANDLE port = NULL;
    t->pfnOpenPort(portName, &port);
    DWORD start = GetTickCount();
    t->pfnStartDocPort(port);
    // Sixteen 64 KiB blocks make one MiB: the default 512 MiB takes 8192 writes.
    for (int i = 0; i < megabytes * 16; i++) {
        DWORD written = 0;
        if (!t->pfnWritePort(port, block.data(), (DWORD)block.size(), &written)) {
            std::fprintf(stderr, "bench_wine: write failed with %lu\n", GetLastError());
            return 1;
        }
    }
    // The end of the document lies inside the timed span, so the rate covers closing the
    // connection as well as the writes.
    t->pfnEndDocPort(port);
    double seconds = (GetTickCount() - start) / 1000.0;
    std::vector<PrinterRecord> records;
    WaitForPrinter(printer, 60000, &records);
    std::printf("one document: %d MiB in %.2f s: %.0f MiB/s (printer counted %lld bytes)\n",
                megabytes, seconds, megabytes / seconds,
                records.empty() ? -1 : records[0].Number("bytes"));

    if (!StartPrinter(&printer, address, "-n " + std::to_string(documents) + " --life 600000",
                      false)) {
        return 1;
    }
    // Counted after the large document and the second printer's start, so what those leave open is
    // in both counts and cancels out.
    int handlesBefore = CountOpenHandles();
    SIZE_T bytesBefore = PrivateBytes();
    start = GetTickCount();
    for (int i = 0; i < documents; i++) {
        DWORD written = 0;
        t->pfnStartDocPort(port);
        t->pfnWritePort(port, block.data(), 16384, &written);
        t->pfnEndDocPort(port);
    }
    seconds = (GetTickCount() - start) / 1000.0;
    // Counted before the wait for the printer and before ClosePort, so that neither changes the
    // difference.
    int handlesAfter = CountOpenHandles();
    SIZE_T bytesAfter = PrivateBytes();
    WaitForPrinter(printer, 60000, &records);
    t->pfnClosePort(port);
    std::printf("documents: %d of 16 KiB in %.2f s: %.0f per second (printer saw %zu)\n", documents,
                seconds, documents / seconds, records.size());
    std::printf("handles: %d before, %d after; private bytes: %lu KiB before, %lu KiB after\n",
                handlesBefore, handlesAfter, (unsigned long)(bytesBefore / 1024),
                (unsigned long)(bytesAfter / 1024));
    DeletePortKey("KVBENCH");
    return 0;
}
