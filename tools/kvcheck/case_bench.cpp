#include "tools/kvcheck/case_bench.h"

#include "tools/kvcheck/job_digest.h"
#include "tools/host/scratch_keys.h"

#include <algorithm>
#include <cstdio>

std::string Address(const CaseContext& context, int host) {
    return context.network + "." + std::to_string(host);
}

std::string Number(unsigned long long value) {
    return std::to_string(value);
}

std::string Ms(DWORD ms) {
    return std::to_string(ms) + " ms";
}

std::string EndTook(DWORD ms) {
    return "the end of the document took " + Ms(ms);
}

std::string Size(size_t bytes) {
    char text[32];
    if (bytes >= MIB) {
        std::snprintf(text, sizeof(text), "%.1f MiB", (double)bytes / (double)MIB);
    } else {
        std::snprintf(text, sizeof(text), "%zu bytes", bytes);
    }
    return text;
}

bool StartBenchPrinter(Bench* bench, const std::string& address, const PrinterSettings& settings,
                       CaseResult* result) {
    std::string failure;
    return Check(result, StartPrinter(&bench->printer, address, settings, &failure), failure,
                 "a printer of kvcheck's own at " + address);
}

bool OpenBenchDocument(Bench* bench, const CaseContext& context, const std::string& address,
                       DWORD timeoutMs, CaseResult* result) {
    std::string failure;
    if (!Check(result, MakeScratchPort("kvcheck", address, &bench->portName, &failure), failure,
               "a temporary port key")) {
        return false;
    }
    return Check(result,
                 OpenDocument(&bench->port, context.table, bench->portName, timeoutMs, &failure),
                 failure, "OpenPort and StartDocPort to succeed");
}

bool SetPortValue(const std::string& portName, const char* value, DWORD data) {
    HKEY key = NULL;
    std::string path = std::string(KV_PORTS_KEY_PATH) + "\\" + portName;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
        return false;
    }
    LONG set = RegSetValueExA(key, value, 0, REG_DWORD, (const BYTE*)&data, sizeof(data));
    RegCloseKey(key);
    return set == ERROR_SUCCESS;
}

// Ends the document, removes the port and returns how long the end took.
DWORD EndBenchDocument(Bench* bench) {
    DWORD took = EndAndClose(&bench->port);
    RemoveScratchKey(std::string(KV_PORTS_KEY_PATH) + "\\" + bench->portName);
    return took;
}

// Waits for the printer to finish and returns its records.
std::vector<ConnectionRecord> FinishPrinter(Bench* bench, DWORD waitMs) {
    if (bench->printer.thread == NULL) {
        return {};
    }
    WaitForPrinter(&bench->printer, waitMs);
    std::vector<ConnectionRecord> records = PrinterRecords(&bench->printer);
    StopPrinter(&bench->printer);
    return records;
}

void Release(Bench* bench) {
    EndBenchDocument(bench);
    FinishPrinter(bench, 0);
}

// The printer at address and a document open on a port to it; on a failure, the check that
// failed is recorded and what was set up is released.
bool SetUpBench(Bench* bench, const CaseContext& context, const std::string& address,
                const PrinterSettings& settings, DWORD timeoutMs, CaseResult* result) {
    if (!StartBenchPrinter(bench, address, settings, result) ||
        !OpenBenchDocument(bench, context, address, timeoutMs, result)) {
        Release(bench);
        return false;
    }
    return true;
}

std::string DescribeRecords(const std::vector<ConnectionRecord>& records) {
    if (records.empty()) {
        return "the printer saw no connection";
    }
    return std::to_string(records.size()) + (records.size() == 1 ? " connection" : " connections") +
           ", the first " + Number(records[0].bytes) + " bytes, end " + records[0].end;
}

// A connection that carried exactly these bytes and ended as given; which names it.
bool CheckConnection(CaseResult* result, const ConnectionRecord& record, const std::string& which,
                     const BYTE* data, size_t size, const char* end) {
    std::string expected =
        which + ", " + Number(size) + " bytes with the same SHA-256 as " + "sent, end " + end;
    std::string digest = DigestOf(data, size);
    if (!Check(result, !digest.empty() && record.digest[0] != 0,
               "no SHA-256 could be taken: the system's provider refused",
               "a SHA-256 of each side")) {
        return false;
    }
    return Check(result,
                 record.bytes == size && digest == record.digest && std::string(record.end) == end,
                 which + ", " + Number(record.bytes) + " bytes, SHA-256 " +
                     std::string(record.digest).substr(0, 16) + "..., end " + record.end,
                 expected + " (" + digest.substr(0, 16) + "...)");
}

// One connection that carried exactly these bytes and ended as given.
bool CheckOneConnection(CaseResult* result, const std::vector<ConnectionRecord>& records,
                        const BYTE* data, size_t size, const char* end) {
    return Check(result, records.size() == 1, DescribeRecords(records),
                 "1 connection, " + Number(size) + " bytes, end " + end) &&
           CheckConnection(result, records[0], "1 connection", data, size, end);
}

// The job's first write that failed, or NULL.
const WriteRecord* FirstFailedWrite(const JobRun& run) {
    auto w = std::find_if(run.writes.begin(), run.writes.end(),
                          [](const WriteRecord& write) { return !write.result; });
    return w == run.writes.end() ? NULL : &*w;
}

std::string FirstFailure(const JobRun& run) {
    const WriteRecord* w = FirstFailedWrite(run);
    return w != NULL ? "a write failed with " + ErrorCodeLabel(w->error) + " after " + Ms(w->ms)
                     : "every write succeeded";
}

bool CheckCleanWrites(CaseResult* result, const JobRun& run, size_t size) {
    return Check(result, run.accepted == size && run.notReady == 0 && run.writeFaults == 0,
                 FirstFailure(run) + ", " + Number(run.accepted) + " of " + Number(size) +
                     " bytes taken",
                 "every write to succeed");
}

// Starts the printer at address, opens a port on it, writes the job, ends the document and
// waits for the printer. False, with the check that failed, when the printer or the port could
// not be set up, or, for a plan that takes no not-ready write, when a write failed.
bool PrintJob(const CaseContext& context, const std::string& address, const std::vector<BYTE>& job,
              const JobPlan& plan, CaseResult* result, JobOutcome* outcome) {
    Bench bench;
    if (!SetUpBench(&bench, context, address, plan.settings, plan.timeoutMs, result)) {
        return false;
    }
    WriteJob(&bench.port, job, plan.block, plan.maxNotReady, &outcome->run);
    outcome->endMs = EndBenchDocument(&bench);
    outcome->records = FinishPrinter(&bench, plan.finishMs);
    return plan.maxNotReady > 0 || CheckCleanWrites(result, outcome->run, job.size());
}
