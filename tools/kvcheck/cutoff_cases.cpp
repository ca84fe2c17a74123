// A document cut off before its end must reach the printer as a reset, never as an end of data
// that the printer would take for a whole job: when the host closes the port with the document
// still open, and when the host's process ends in the middle of the job.
#include "tools/kvcheck/case_bench.h"
#include "tools/kvcheck/case_functions.h"
#include "tools/kvcheck/host_helper.h"

#include "tools/common/job_pattern.h"
#include "tools/host/scratch_keys.h"

namespace {

// How long the printer may take to see the connection end after the host let go of it.
const DWORD END_SEEN_WITHIN_MS = 10000;
// How long the printer may take to receive what the host wrote.
const DWORD RECEIVED_WITHIN_MS = 20000;

bool CheckReset(CaseResult* result, const std::vector<ConnectionRecord>& records, size_t size,
                const std::string& after) {
    return Check(result,
                 records.size() == 1 && records[0].bytes == size &&
                     std::string(records[0].end) == "rst",
                 after + ", the printer saw " + DescribeRecords(records),
                 "1 connection, " + Number(size) + " bytes, end rst (a reset) within " +
                     Ms(END_SEEN_WITHIN_MS));
}

} // namespace

void ClosedMidDocument(const CaseContext& context, int host, CaseResult* result) {
    std::string address = Address(context, host);
    std::vector<BYTE> job = MakeJob(300000, 30);
    Bench bench;
    PrinterSettings settings;
    settings.probeEnd = true;
    if (!SetUpBench(&bench, context, address, settings, 0, result)) {
        return;
    }
    WriteRecord w = WriteTimed(&bench.port, job.data(), job.size());
    // Everything written has arrived before the port is closed, so that the reset can take
    // nothing away from what the printer counts.
    bool arrived = w.result && WaitForBytes(&bench.printer, (LONG)job.size(), RECEIVED_WITHIN_MS);
    DWORD closing = GetTickCount();
    BOOL closed = bench.port.table->pfnClosePort(bench.port.handle);
    DWORD closeMs = GetTickCount() - closing;
    bench.port.handle = NULL;
    RemoveScratchKey(std::string(KV_PORTS_KEY_PATH) + "\\" + bench.portName);
    std::vector<ConnectionRecord> records = FinishPrinter(&bench, END_SEEN_WITHIN_MS);
    if (!Check(result, w.result && w.count == job.size(),
               w.result ? "the write took " + Number(w.count) + " bytes"
                        : "the write failed with " + ErrorCodeLabel(w.error),
               "the write to take all " + Number(job.size()) + " bytes") ||
        !Check(result, arrived,
               "the printer received " + Number((unsigned long long)bench.printer.received) +
                   " bytes within " + Ms(RECEIVED_WITHIN_MS),
               "all " + Number(job.size()) + " bytes") ||
        !Check(result, closed != FALSE, "ClosePort failed", "ClosePort to succeed") ||
        !CheckReset(result, records, job.size(), "ClosePort with the document open")) {
        return;
    }
    result->measured = "ClosePort with the document open (" + Ms(closeMs) +
                       "): the printer saw a reset after " + Number(records[0].bytes) + " bytes";
    result->expected = "a reset, never an end of data";
}

void HostEndedMidJob(const CaseContext& context, int host, CaseResult* result) {
    std::string address = Address(context, host);
    if (!Check(result, !context.modulePath.empty(), "no DLL path to give a child host",
               "the DLL's path")) {
        return;
    }
    Bench bench;
    PrinterSettings settings;
    settings.lifeMs = 180000;
    settings.probeEnd = true;
    std::string failure;
    if (!StartBenchPrinter(&bench, address, settings, result) ||
        !Check(result, MakeScratchPort("kvcheck", address, &bench.portName, &failure), failure,
               "a temporary port key")) {
        return Release(&bench);
    }
    HostHelper helper;
    bool started = StartHostHelper(&helper, context.modulePath, bench.portName, &failure);
    if (!Check(result, started, failure, "a child host")) {
        return Release(&bench);
    }
    HANDLE waits[2] = {helper.written, helper.process};
    DWORD waited = WaitForMultipleObjects(2, waits, FALSE, 60000);
    DWORD exitCode = 0;
    if (waited != WAIT_OBJECT_0) {
        GetExitCodeProcess(helper.process, &exitCode);
    }
    bool arrived = waited == WAIT_OBJECT_0 &&
                   WaitForBytes(&bench.printer, (LONG)HELPER_JOB_BYTES, RECEIVED_WITHIN_MS);
    DWORD ending = GetTickCount();
    BOOL terminated = TerminateProcess(helper.process, 1);
    WaitForSingleObject(helper.process, END_SEEN_WITHIN_MS);
    EndHostHelper(&helper);
    std::vector<ConnectionRecord> records = FinishPrinter(&bench, END_SEEN_WITHIN_MS);
    DWORD seenMs = GetTickCount() - ending;
    RemoveScratchKey(std::string(KV_PORTS_KEY_PATH) + "\\" + bench.portName);
    std::string child = waited == WAIT_OBJECT_0 + 1
                            ? "the child host ended by itself with status " +
                                  std::to_string(exitCode) +
                                  " (20 no event, 21 the DLL did not load, 22 no document, 23 a "
                                  "write failed)"
                            : "the child host wrote nothing within 60 s";
    if (!Check(result, waited == WAIT_OBJECT_0, child,
               "the child host to write " + Number(HELPER_JOB_BYTES) + " bytes") ||
        !Check(result, arrived,
               "the printer received " + Number((unsigned long long)bench.printer.received) +
                   " bytes within " + Ms(RECEIVED_WITHIN_MS),
               "all " + Number(HELPER_JOB_BYTES) + " bytes") ||
        !Check(result, terminated != FALSE, "TerminateProcess failed", "the child ended") ||
        !CheckReset(result, records, HELPER_JOB_BYTES, "TerminateProcess of the child host")) {
        return;
    }
    result->measured = "a child host ended by TerminateProcess mid-job: the printer saw a reset "
                       "after " +
                       Number(records[0].bytes) + " bytes, " + Ms(seenMs) + " later";
    result->expected = "a reset, never an end of data";
}
