// The cost of one event-log entry beside that of a write, in one process under the same load:
// the module's report (its record rendered into nine insertion strings, RegisterEventSourceA,
// ReportEventA, DeregisterEventSource, all that a failure on a port with EventLog costs) and a
// WritePort of BYTES bytes through the real DLL to a printer of this process that reads all.
// ROUNDS rounds, each COUNT reports then COUNT writes; prints each round's median per call and,
// over the rounds, the median, minimum and maximum, and the ratio report / write.
//
// Usage: event_log_bench.exe ADDRESS COUNT ROUNDS BYTES
#include "port/decision.h"
#include "wine_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

SOCKET g_listener = INVALID_SOCKET;

DWORD WINAPI PrinterThread(LPVOID) {
    SOCKET c = accept(g_listener, NULL, NULL);
    if (c == INVALID_SOCKET) {
        return 1;
    }
    static char buffer[65536];
    while (recv(c, buffer, sizeof(buffer), 0) > 0) {
    }
    closesocket(c);
    return 0;
}

double Now() {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return (double)now.QuadPart / (double)frequency.QuadPart;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: event_log_bench ADDRESS COUNT ROUNDS BYTES\n", stderr);
        return 2;
    }
    std::string address = argv[1];
    int count = atoi(argv[2]);
    int rounds = atoi(argv[3]);
    DWORD bytes = (DWORD)strtoul(argv[4], nullptr, 10);
    HMODULE module = NULL;
    const PortFunctions* table = LoadPortTable(&module);
    if (table == NULL || count < 1 || rounds < 1) {
        return 1;
    }
    g_listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_port = htons(9100);
    at.sin_addr.s_addr = inet_addr(address.c_str());
    if (bind(g_listener, (const sockaddr*)&at, sizeof(at)) == SOCKET_ERROR ||
        listen(g_listener, 1) == SOCKET_ERROR) {
        std::fprintf(stderr, "event_log_bench: cannot listen on %s:9100\n", address.c_str());
        return 1;
    }
    HANDLE printer = CreateThread(NULL, 0, PrinterThread, NULL, 0, NULL);
    std::string port = "KVEVENTBENCH";
    HANDLE handle = NULL;
    if (!SetPortString(port, "HostName", address) || !table->pfnOpenPort(&port[0], &handle) ||
        !table->pfnStartDocPort(handle)) {
        std::fputs("event_log_bench: cannot open the port\n", stderr);
        return 1;
    }
    std::vector<BYTE> job(bytes);

    // The report as a refused connect makes it, on a record of the static library's, its rate
    // limit cleared before each so that every one is written.
    PortContext reporter = {};
    reporter.Trace.EventLog = 1;
    lstrcpyA(reporter.Trace.Name, "KVEVENTBENCH");
    lstrcpyA(reporter.HostName, address.c_str());
    Decision d;
    BeginDecision(&d, &reporter, KV_EVENT_CONNECT_FAILED);
    d.Address = inet_addr(address.c_str());
    d.Wsa = 10061;

    std::vector<double> reports, writes;
    for (int round = 0; round < rounds; round++) {
        std::vector<double> r, w;
        for (int i = 0; i < count; i++) {
            for (EventLogLimit& limit : reporter.Trace.Limits) {
                limit = EventLogLimit();
            }
            double start = Now();
            Report(&reporter, &d);
            r.push_back((Now() - start) * 1e6);
        }
        for (int i = 0; i < count; i++) {
            DWORD written = 0;
            double start = Now();
            if (!table->pfnWritePort(handle, job.data(), bytes, &written)) {
                std::fputs("event_log_bench: a write failed\n", stderr);
                return 1;
            }
            w.push_back((Now() - start) * 1e6);
        }
        reports.push_back(Median(r));
        writes.push_back(Median(w));
        std::printf("round=%d report_us=%.2f write_us=%.2f write_bytes=%lu\n", round + 1,
                    reports.back(), writes.back(), bytes);
    }
    table->pfnEndDocPort(handle);
    table->pfnClosePort(handle);
    WaitForSingleObject(printer, 30000);
    DeletePortKey(port);
    std::printf("report_us median=%.2f min=%.2f max=%.2f\n", Median(reports),
                *std::min_element(reports.begin(), reports.end()),
                *std::max_element(reports.begin(), reports.end()));
    std::printf("write_us median=%.2f min=%.2f max=%.2f bytes=%lu\n", Median(writes),
                *std::min_element(writes.begin(), writes.end()),
                *std::max_element(writes.begin(), writes.end()), bytes);
    std::printf("ratio report/write=%.3f\n", Median(reports) / Median(writes));
    return 0;
}
