// The end of a document says what the printer did, in the module's own record of it (its trace,
// read as every host reads it): a printer that dropped the job, at once or after replying, did
// not get it whole; one that read everything and then reset the connection may or may not have
// printed it, and the module must not claim either.
#include "tools/kvcheck/case_bench.h"
#include "tools/kvcheck/case_functions.h"
#include "tools/kvcheck/module_records.h"

#include "include/kvport_events.h"
#include "tools/common/job_pattern.h"
#include "tools/host/scratch_keys.h"

#include <algorithm>

namespace {

// How long each printer may take to be done with its connection.
const DWORD PRINTER_DONE_WITHIN_MS = 10000;
// Small enough to be taken at once, before the printer acts, so that the end, not a write, is
// what finds what it did.
const size_t JOB_BYTES = 10000;

struct VerdictRow {
    const char* printer;
    std::vector<int> verdicts; // the end-of-document kinds that tell the truth here
    const char* meaning;
    bool faultTells; // a write fault record (of a write or of the end) tells the truth too
};

PrinterSettings SettingsOf(size_t row) {
    PrinterSettings settings;
    settings.lifeMs = 30000;
    if (row == 0) {
        settings.closeAtOnce = true;
    } else if (row == 1) {
        settings.readChunk = 100; // a header, then the reply; the rest is left unread
        settings.reply = "ERROR\n";
        settings.replyAfter = 1;
        settings.closeAfterReply = true;
    } else {
        settings.resetAfter = (DWORD)JOB_BYTES;
    }
    return settings;
}

const std::vector<VerdictRow>& Rows() {
    static const std::vector<VerdictRow> ROWS = {
        {"closes at once",
         {KV_EVENT_CLOSED_BEFORE_END, KV_EVENT_FAILED_BEFORE_END},
         "not whole (402 or 403)",
         true},
        {"replies, then closes",
         {KV_EVENT_CLOSED_BEFORE_END, KV_EVENT_FAILED_BEFORE_END},
         "not whole (402 or 403)",
         true},
        {"reads everything, then resets", {KV_EVENT_RESET_AFTER_END}, "untold (405)", false},
    };
    return ROWS;
}

// The row of the printer that reads everything, then resets: a case of its own, since a system
// that reports a reset to a read as an end of data cannot tell the module of it.
const size_t UNTOLD_ROW = 2;

bool IsEndOfDocument(int event) {
    return event >= KV_EVENT_PRINTED && event <= KV_EVENT_ENDED_AFTER_FAULT;
}

// One row: the job to the printer, its end once the printer is done, and the module's records.
void RunRow(const CaseContext& context, int host, size_t row, CaseResult* result,
            std::string* seen) {
    const VerdictRow& r = Rows()[row];
    std::string address = Address(context, host);
    std::string which = "a printer that " + std::string(r.printer) + " (" + address + ")";
    std::vector<BYTE> job = MakeJob(JOB_BYTES, 50 + (unsigned)row);
    Bench bench;
    std::string failure;
    if (!StartBenchPrinter(&bench, address, SettingsOf(row), result) ||
        !Check(result, MakeScratchPort("kvcheck", address, &bench.portName, &failure), failure,
               "a temporary port key") ||
        !Check(result, SetPortValue(bench.portName, "Trace", 1), "Trace could not be set",
               "Trace 1 on the temporary port") ||
        !Check(result, OpenDocument(&bench.port, context.table, bench.portName, 0, &failure),
               failure, "OpenPort and StartDocPort to succeed")) {
        return Release(&bench);
    }
    WriteRecord w = WriteTimed(&bench.port, job.data(), job.size());
    // The document ends once the printer is done, so that the end finds what it did.
    bool done = WaitForRecords(&bench.printer, 1, PRINTER_DONE_WITHIN_MS);
    EndBenchDocument(&bench);
    std::vector<ConnectionRecord> printed = FinishPrinter(&bench, PRINTER_DONE_WITHIN_MS);
    std::vector<ModuleRecord> records = PortRecords(bench.portName);
    const ModuleRecord* end = nullptr;
    bool fault = false;
    for (const ModuleRecord& record : records) {
        // The first: a verdict of the end (402, ...) comes before the document's closing line.
        end = end == nullptr && IsEndOfDocument(record.event) ? &record : end;
        fault = fault || record.event == KV_EVENT_WRITE_FAULT;
    }
    if (!Check(result, done,
               which + ": " + DescribeRecords(printed) + " within " + Ms(PRINTER_DONE_WITHIN_MS),
               "the printer done with its connection") ||
        !Check(result, !records.empty(), which + ": the module wrote no record for the port",
               "its trace (Trace 1)") ||
        !Check(result, end != nullptr,
               which + ": no record of the document's end among " + std::to_string(records.size()),
               "one of kinds " + std::to_string(KV_EVENT_PRINTED) + " to " +
                   std::to_string(KV_EVENT_ENDED_AFTER_FAULT))) {
        return;
    }
    bool told = std::find(r.verdicts.begin(), r.verdicts.end(), end->event) != r.verdicts.end();
    // A write fault record, from a write or from the end's look before the half-close.
    bool faulted = fault && (w.result || w.error == ERROR_WRITE_FAULT);
    std::string kinds;
    for (const ModuleRecord& record : records) {
        kinds += (kinds.empty() ? "" : " ") + std::to_string(record.event);
    }
    std::string said =
        which + " (records " + kinds + "): the write " +
        (w.result ? std::string("succeeded") : "failed with " + ErrorCodeLabel(w.error)) +
        ", the end " + std::to_string(end->event) + " \"" + end->sentence + "\"";
    if (!Check(result, told || (r.faultTells && faulted), said,
               r.meaning + std::string(r.faultTells ? ", or a write fault" : ""))) {
        return;
    }
    *seen += (seen->empty() ? "" : "; ") + std::string(r.printer) + ": " +
             (told ? std::to_string(end->event)
                   : std::string(w.result ? "" : "the write failed, ") + "write fault 304, then " +
                         std::to_string(end->event)) +
             " (records " + kinds + ")";
}

// Whether a reset reaches a receive on this system as a reset: a connection of kvcheck's own at
// address, reset by its accepting side, and read by the other. False, with *seen, when the read
// takes it for an end of data (as under Wine) or the test cannot be made.
bool ResetsAreTold(const std::string& address, std::string* seen) {
    std::string failure;
    SOCKET listener = ListenAt(address, 0, &failure);
    if (listener == INVALID_SOCKET) {
        *seen = failure;
        return false;
    }
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(PRINTER_TCP_PORT);
    to.sin_addr.s_addr = inet_addr(address.c_str());
    SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
    bool told = false;
    *seen = "no connection of kvcheck's own to " + address;
    if (client != INVALID_SOCKET &&
        connect(client, (const sockaddr*)&to, sizeof(to)) != SOCKET_ERROR) {
        SOCKET taken = accept(listener, NULL, NULL);
        if (taken != INVALID_SOCKET) {
            linger abortive = {1, 0};
            setsockopt(taken, SOL_SOCKET, SO_LINGER, (const char*)&abortive, sizeof(abortive));
            closesocket(taken);
            fd_set set;
            FD_ZERO(&set);
            FD_SET(client, &set);
            timeval wait = {2, 0};
            char byte;
            int n = select(0, &set, NULL, NULL, &wait) == 1 ? recv(client, &byte, 1, 0) : 1;
            int error = n == SOCKET_ERROR ? WSAGetLastError() : 0;
            told = n == SOCKET_ERROR && (error == WSAECONNRESET || error == WSAECONNABORTED);
            *seen = n == 0   ? "a reset of kvcheck's own connection reached a read as an end of "
                               "data: this system does not tell the module of a reset"
                    : n == 1 ? "a reset of kvcheck's own connection reached no read within 2 s"
                             : "a reset of kvcheck's own connection was read as " +
                                   ErrorCodeLabel((DWORD)error);
        }
    }
    if (client != INVALID_SOCKET) {
        closesocket(client);
    }
    closesocket(listener);
    return told;
}

} // namespace

void EndVerdicts(const CaseContext& context, int host, CaseResult* result) {
    std::string failure;
    if (!Check(result, TakeModuleRecords(context.module, &failure), failure,
               "the module's trace, taken at its import of OutputDebugStringA")) {
        return;
    }
    std::string seen;
    for (size_t row = 0; row < UNTOLD_ROW && result->passed; row++) {
        RunRow(context, host + (int)row, row, result, &seen);
    }
    if (result->passed) {
        result->measured = "the module's records of the end: " + seen;
        result->expected = "not whole (402/403, or a write fault) for both";
    }
}

void EndUntold(const CaseContext& context, int host, CaseResult* result) {
    std::string failure;
    std::string seen;
    const std::string expected = "untold (405): the module must not claim the job whole or not";
    if (!ResetsAreTold(Address(context, host), &seen)) {
        Skip(result, "cannot run on this machine: " + seen, expected);
        return;
    }
    if (!Check(result, TakeModuleRecords(context.module, &failure), failure,
               "the module's trace, taken at its import of OutputDebugStringA")) {
        return;
    }
    seen.clear();
    RunRow(context, host, UNTOLD_ROW, result, &seen);
    if (result->passed) {
        result->measured = "the module's record of the end: " + seen;
        result->expected = expected;
    }
}
