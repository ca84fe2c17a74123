// A read after the printer has closed its side finds nothing, ever again: it must still wait out
// its 100 ms, as an empty read does, and wait asleep, not by asking the socket over and over.
#include "tools/kvcheck/case_bench.h"
#include "tools/kvcheck/case_functions.h"

namespace {

const int READS = 10;
// The reads' CPU time, of the whole process, may be at most this share of their time (1 in N):
// a read that sleeps uses next to none, one that spins nearly all of it.
const DWORD CPU_SHARE = 5;
// The tick counter moves in steps of up to about 16 ms on Windows.
const DWORD EARLIEST_MS = 80;

ULONGLONG ProcessCpuMs() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        return 0;
    }
    ULARGE_INTEGER k = {{kernel.dwLowDateTime, kernel.dwHighDateTime}};
    ULARGE_INTEGER u = {{user.dwLowDateTime, user.dwHighDateTime}};
    return (k.QuadPart + u.QuadPart) / 10000; // 100 ns units
}

} // namespace

void ReadAfterClose(const CaseContext& context, int host, CaseResult* result) {
    std::string address = Address(context, host);
    const std::string reply = "BYE\n";
    Bench bench;
    PrinterSettings settings;
    settings.reply = reply;
    settings.replyAfter = 4;
    settings.endSideAfterReply = true;
    if (!SetUpBench(&bench, context, address, settings, 0, result)) {
        return;
    }
    WriteRecord w = WriteTimed(&bench.port, (const BYTE*)"PING", 4);
    BYTE buffer[64];
    std::string answer;
    for (int i = 0; i < 50 && answer.size() < reply.size(); i++) {
        DWORD ms = 0;
        DWORD got = ReadTimed(&bench.port, buffer, sizeof(buffer), &ms);
        answer.append((const char*)buffer, got <= sizeof(buffer) ? got : 0);
    }
    DWORD shortest = 0xFFFFFFFF;
    DWORD longest = 0;
    DWORD total = 0;
    DWORD gotAny = 0;
    ULONGLONG cpuBefore = ProcessCpuMs();
    for (int i = 0; i < READS; i++) {
        DWORD ms = 0;
        gotAny += ReadTimed(&bench.port, buffer, sizeof(buffer), &ms);
        shortest = ms < shortest ? ms : shortest;
        longest = ms > longest ? ms : longest;
        total += ms;
    }
    ULONGLONG cpuMs = ProcessCpuMs() - cpuBefore;
    EndBenchDocument(&bench);
    std::vector<ConnectionRecord> records = FinishPrinter(&bench, 30000);
    const DWORD latest = 100 + SLACK_MS;
    std::string reads = std::to_string(READS) + " reads after the printer's close took " +
                        Ms(shortest) + " to " + Ms(longest) + ", " + Ms(total) + " in all";
    if (!Check(result, w.result == TRUE, "the write failed with " + ErrorCodeLabel(w.error),
               "the write to succeed") ||
        !Check(result, answer == reply, "read back '" + answer.substr(0, 16) + "'",
               "the printer's reply before its close") ||
        !Check(result, gotAny == 0, reads + " and gave " + Number(gotAny) + " bytes",
               "0 bytes from each") ||
        !Check(result, shortest >= EARLIEST_MS && longest <= latest, reads,
               "each " + Number(EARLIEST_MS) + ".." + Number(latest) +
                   " ms: the 100 ms an empty read waits") ||
        !Check(result, cpuMs * CPU_SHARE <= total,
               reads + ", with " + Number(cpuMs) + " ms of CPU time",
               "at most 1/" + Number(CPU_SHARE) + " of their time on the CPU (" +
                   Number(total / CPU_SHARE) + " ms): waiting asleep, not spinning") ||
        !CheckOneConnection(result, records, (const BYTE*)"PING", 4, "fin")) {
        return;
    }
    result->measured = reads + ", 0 bytes each, " + Number(cpuMs) + " ms of CPU time";
    result->expected = "each about 100 ms, at most 1/" + Number(CPU_SHARE) + " of it on the CPU";
}
