// What the cases share: a printer and a port set up together, a job printed through them, and
// the checks and figures their lines are made of.
#pragma once

#include "tools/kvcheck/cases.h"
#include "tools/kvcheck/host_document.h"
#include "tools/kvcheck/loopback_printer.h"

#include <string>
#include <vector>

const size_t MIB = 1024 * 1024;
// What a busy machine may add to a documented time before a case calls it wrong.
const DWORD SLACK_MS = 1500;

std::string Address(const CaseContext& context, int host);
std::string Number(unsigned long long value);
std::string Ms(DWORD ms);
std::string EndTook(DWORD ms);
std::string Size(size_t bytes);

// A printer and a port whose HostName is its address, set up together for one case.
struct Bench {
    LoopbackPrinter printer; // up while its thread is there
    HostPort port;
    std::string portName;
};

bool StartBenchPrinter(Bench* bench, const std::string& address, const PrinterSettings& settings,
                       CaseResult* result);
// A temporary port key whose HostName is hostName, and a document open on it.
bool OpenBenchDocument(Bench* bench, const CaseContext& context, const std::string& hostName,
                       DWORD timeoutMs, CaseResult* result);
// Sets a REG_DWORD value (Trace, EventLog) in the temporary port's key.
bool SetPortValue(const std::string& portName, const char* value, DWORD data);
// Ends the document, removes the port and returns how long the end took.
DWORD EndBenchDocument(Bench* bench);
// Waits for the printer to finish and returns its records.
std::vector<ConnectionRecord> FinishPrinter(Bench* bench, DWORD waitMs);
void Release(Bench* bench);
// The printer at address and a document open on a port to it; on a failure, the check that
// failed is recorded and what was set up is released.
bool SetUpBench(Bench* bench, const CaseContext& context, const std::string& address,
                const PrinterSettings& settings, DWORD timeoutMs, CaseResult* result);

// One job through a printer of the case's own: how the printer behaves, how the host writes.
struct JobPlan {
    PrinterSettings settings;
    DWORD timeoutMs = 0; // the port's timeout; 0 keeps the document's default
    size_t block = 65536;
    int maxNotReady = 0;    // not-ready writes repeated before the host gives up
    DWORD finishMs = 30000; // how long the printer may take to finish after the end
};

struct JobOutcome {
    JobRun run;
    DWORD endMs = 0; // how long the end of the document took
    std::vector<ConnectionRecord> records;
};

std::string DescribeRecords(const std::vector<ConnectionRecord>& records);
// A connection that carried exactly these bytes and ended as given; which names it.
bool CheckConnection(CaseResult* result, const ConnectionRecord& record, const std::string& which,
                     const BYTE* data, size_t size, const char* end);
// One connection that carried exactly these bytes and ended as given.
bool CheckOneConnection(CaseResult* result, const std::vector<ConnectionRecord>& records,
                        const BYTE* data, size_t size, const char* end);
// The job's first write that failed, or NULL.
const WriteRecord* FirstFailedWrite(const JobRun& run);
std::string FirstFailure(const JobRun& run);
bool CheckCleanWrites(CaseResult* result, const JobRun& run, size_t size);

// Starts the printer at address, opens a port on it, writes the job, ends the document and
// waits for the printer. False, with the check that failed, when the printer or the port could
// not be set up, or, for a plan that takes no not-ready write, when a write failed.
bool PrintJob(const CaseContext& context, const std::string& address, const std::vector<BYTE>& job,
              const JobPlan& plan, CaseResult* result, JobOutcome* outcome);
