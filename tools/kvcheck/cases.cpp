/*
 * Runs jobs through a port's function table against printers of the program's own, then compares
 * what the host side was told with what the printer side recorded. Cases() is the table that pairs
 * each case's name and limits with its function and host number. A case with one plain job hands a
 * JobPlan to PrintJob, while one that acts between writes or documents holds a Bench and has to
 * release it on each way out. Outcomes go through Check, which keeps the first failure, so a case
 * chains its checks with || and fills in its success text after all of them have passed.
 */
#include "tools/kvcheck/cases.h"
#include "tools/kvcheck/case_bench.h"
#include "tools/kvcheck/case_functions.h"

#include "tools/common/job_pattern.h"
#include "tools/kvcheck/host_document.h"
#include "tools/kvcheck/job_digest.h"
#include "tools/kvcheck/loopback_printer.h"
#include "tools/kvcheck/process_counts.h"
#include "tools/host/scratch_keys.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// ---- The cases.

void WholeJob(const CaseContext& context, int host, CaseResult* result) {
    std::string address = Address(context, host);
    // The odd 77 bytes and the block of 100000 make the job end in a partial write: in a quick run
    // 8 * 1048576 + 77 = 8388685 bytes, which is 83 full blocks and a last one of 88685.
    std::vector<BYTE> job = MakeJob((context.quick ? 8 : 128) * MIB + 77, 1);
    JobPlan plan;
    plan.settings.lifeMs = 240000;
    plan.block = 100000;
    JobOutcome printed;
    if (!PrintJob(context, address, job, plan, result, &printed)) {
        return;
    }
    // The content is checked before the time, so that when both are wrong the report names the
    // lost or changed bytes. The plan leaves maxNotReady at 0, so PrintJob has already turned any
    // failed write into a failure of the case.
    if (!CheckOneConnection(result, printed.records, job.data(), job.size(), "fin") ||
        !Check(result, printed.endMs < 5000, EndTook(printed.endMs),
               "it to end with the printer's close, at once")) {
        return;
    }
    result->measured = Size(job.size()) + " in " + Ms(printed.run.writeMs) +
                       ", the same SHA-256 on both sides, 1 connection, ended with the " +
                       "printer's close after " + Ms(printed.endMs);
    result->expected = "every byte, 1 connection, the printer's close";
}

// Opens the document while nothing listens at the address, so that the first write is what meets
// the refusal, then starts a printer there and writes again in the same document. The bench is
// filled in the reverse of SetUpBench's order. Release copes with a bench whose printer was not
// started, because FinishPrinter returns an empty list when there is no thread.
void Refused(const CaseContext& context, int host, CaseResult* result) {
    std::string address = Address(context, host);
    std::vector<BYTE> job = MakeJob(300000, 2);
    Bench bench;
    if (!OpenBenchDocument(&bench, context, address, 0, result)) {
        return Release(&bench);
    }
    // The whole job goes in one call, not in blocks, so count tells directly whether any byte was
    // reported as taken. A caller that repeats a not-ready write from the start would print twice
    // whatever had been counted here, hence the demand for 0.
    WriteRecord refused = WriteTimed(&bench.port, job.data(), job.size());
    bool notReady = !refused.result && refused.count == 0 && refused.error == ERROR_NOT_READY;
    std::string seen = refused.result
                           ? "the write succeeded: something listens at " + address + ":9100"
                           : "the write failed with " + ErrorCodeLabel(refused.error) + ", count " +
                                 Number(refused.count);
    if (!Check(result, notReady, seen, "not ready (21 ERROR_NOT_READY), count 0")) {
        return Release(&bench);
    }
    PrinterSettings settings;
    if (!StartBenchPrinter(&bench, address, settings, result)) {
        return Release(&bench);
    }
    WriteRecord next = WriteTimed(&bench.port, job.data(), job.size());
    // The document has to end before the wait for the printer: the connection is expected to
    // finish with "fin", the end of data, which the printer sees once the host's side is closed.
    EndBenchDocument(&bench);
    std::vector<ConnectionRecord> records = FinishPrinter(&bench, 30000);
    // All 300000 bytes must arrive on one recorded connection. The refused attempt leaves no
    // record, because no printer was there to accept it, so a second record would mean that the
    // port connected more than once after the printer came up.
    if (!Check(result, next.result && next.count == job.size(),
               "once the printer listened, the next write " +
                   (next.result ? "took " + Number(next.count) + " bytes"
                                : "failed with " + ErrorCodeLabel(next.error)),
               "the next write to connect anew and take all " + Number(job.size()) + " bytes") ||
        !CheckOneConnection(result, records, job.data(), job.size(), "fin")) {
        return;
    }
    result->measured = "not ready (21), count 0, after " + Ms(refused.ms) +
                       "; the next write connected anew and the job arrived whole";
    result->expected = "not ready, count 0, then a new connection";
}

// The reset breaks the document: this write and every later one of it fail alike, without a new
// connection; the next document connects anew.
void ResetMidDocument(const CaseContext& context, int host, CaseResult* result) {
    std::string address = Address(context, host);
    // The job is far larger than the point of the reset, so that the reset falls in the middle of
    // the writing: in a quick run 16 MiB against 300000 bytes. The second job has its own seed, so
    // bytes left over from the first document would change its SHA-256.
    std::vector<BYTE> job = MakeJob((context.quick ? 16 : 64) * MIB, 3);
    std::vector<BYTE> next = MakeJob(5000, 33);
    DWORD resetAfter = context.quick ? 300000 : 3000000;
    PrinterSettings settings;
    settings.resetAfter = resetAfter;
    // One connection is for the document that is reset and one for the document after it. If the
    // port reconnected inside the broken document, that connection would use up the second place
    // and the records would no longer match.
    settings.connections = 2;
    Bench bench;
    if (!SetUpBench(&bench, context, address, settings, 0, result)) {
        return;
    }
    JobRun run;
    WriteJob(&bench.port, job, 65536, 0, &run);
    // Two more small writes are tried once the document is broken. They are added to run.writes
    // directly and not to run.accepted, so the module's count stays that of the job itself, and a
    // later write that succeeds is caught by the loop over the records below.
    for (int i = 0; i < 2 && run.writeFaults > 0; i++) {
        run.writes.push_back(WriteTimed(&bench.port, job.data(), 1000));
    }
    // The first document is ended through the table and not with EndBenchDocument, which would
    // also close the port and remove its key. The same handle is needed for the next document, to
    // show that the fault belongs to the document and not to the open port.
    const PortFunctions* t = bench.port.table;
    DWORD ending = GetTickCount();
    t->pfnEndDocPort(bench.port.handle);
    // Unsigned subtraction gives the right time even when the tick counter passes its maximum and
    // starts again from 0 between the two readings.
    DWORD endMs = GetTickCount() - ending;
    bool started = t->pfnStartDocPort(bench.port.handle) != FALSE;
    WriteRecord second = WriteTimed(&bench.port, next.data(), next.size());
    EndBenchDocument(&bench);
    std::vector<ConnectionRecord> records = FinishPrinter(&bench, 30000);

    // This pointer leads into run.writes, so it is taken after the last push_back, which could
    // move the elements. The loop below also uses it to work out the index of the first write
    // after the failed one.
    const WriteRecord* failed = FirstFailedWrite(run);
    if (!Check(result, failed != NULL, "every write succeeded", "a write fault") ||
        !Check(result, failed->error == ERROR_WRITE_FAULT,
               "the write the reset broke failed with " + ErrorCodeLabel(failed->error),
               "29 ERROR_WRITE_FAULT")) {
        return;
    }
    for (size_t i = (size_t)(failed - run.writes.data()) + 1; i < run.writes.size(); i++) {
        const WriteRecord& after = run.writes[i];
        if (!Check(result, !after.result && after.count == 0 && after.error == ERROR_WRITE_FAULT,
                   "a later write of the document " +
                       (after.result ? std::string("succeeded")
                                     : "failed with " + ErrorCodeLabel(after.error) + ", count " +
                                           Number(after.count)),
                   "29 ERROR_WRITE_FAULT, count 0, no new connection")) {
            return;
        }
    }
    // Check's texts are built before it is called, even when it passes, so an empty list of
    // records has to be handled here and not left to the size test that follows.
    std::string counts = "the module counted " + Number(run.accepted) + " bytes taken, the " +
                         "printer received " +
                         (records.empty() ? std::string("nothing") : Number(records[0].bytes));
    // The module may count more than the printer received, since bytes it handed to the system can
    // still be on their way when the reset comes, but it must not count fewer. The four writes are
    // at least one that succeeded, the one that broke and the two tried afterwards. The test for
    // two records also has to come first, because the checks after it index records[0] and
    // records[1].
    if (!Check(result,
               run.writes.size() >= 4 && records.size() == 2 && records[0].bytes == resetAfter &&
                   run.accepted >= resetAfter && run.accepted < job.size(),
               counts + " (" + DescribeRecords(records) + ")",
               "the printer's " + Number(resetAfter) + " bytes, at most the module's count, on 1 " +
                   "connection, then 1 for the next document") ||
        !CheckConnection(result, records[0], "the first connection", job.data(), resetAfter,
                         "reset-by-printer") ||
        !Check(result, endMs < 2000, EndTook(endMs),
               "at once: the reset left nothing to wait for") ||
        !Check(result, started && second.result && second.count == next.size(),
               "the next document " + (second.result
                                           ? std::string("took ") + Number(second.count) + " bytes"
                                           : "failed with " + ErrorCodeLabel(second.error)),
               "the next document to connect anew and take its " + Number(next.size()) +
                   " bytes") ||
        !CheckConnection(result, records[1], "the second connection", next.data(), next.size(),
                         "fin")) {
        return;
    }
    result->measured = "write fault (29); " + counts +
                       "; the later writes failed alike; the next document printed anew";
    result->expected = "29, the printer's count <= the module's, no new connection in the document";
}

// Lets the printer stop reading after 1 MiB for longer than a write may wait, and expects the
// blocked write to come back as not ready and the repeated writes to finish the job. Since the
// plan allows not-ready writes, PrintJob returns true even when writes failed, so this case has to
// check the count of bytes taken itself.
void Stall(const CaseContext& context, int host, CaseResult* result) {
    std::string address = Address(context, host);
    const DWORD timeout = 1000;
    std::vector<BYTE> job = MakeJob((context.quick ? 16 : 64) * MIB, 4);
    JobPlan plan;
    plan.settings.lifeMs = 600000; // a bound for a hung case only: a busy machine takes minutes
    // A small receive buffer and a job of at least 16 MiB make sure that the system cannot swallow
    // the rest of the job during the pause; if it could, no write would have to wait.
    plan.settings.receiveBuffer = 4096;
    plan.settings.stallAfter = 1024 * 1024;
    // Past the send loop's first wait, which starts once the buffers are full: on a busy machine
    // they take a while to fill.
    plan.settings.stallMs = context.quick ? 18000 : 20000;
    plan.timeoutMs = timeout;
    plan.maxNotReady = 5;
    plan.finishMs = 60000;
    JobOutcome printed;
    if (!PrintJob(context, address, job, plan, result, &printed)) {
        return;
    }
    const JobRun& run = printed.run;
    const WriteRecord* stalled = FirstFailedWrite(run);
    // The timeout is tested after a wait and not during it, so a write can overrun by one whole
    // wait. With a wait of 15 s the limit is 1000 + 15000 + 1500 = 17500 ms, which is still below
    // the shortest pause, 18000 ms. If the limit or the timeout grows, stallMs has to grow too, or
    // the printer may resume before the write gives up.
    const DWORD longest = timeout + SEND_WAIT_MS + SLACK_MS;
    std::string documented = "not ready (21) after " + Number(timeout) + " to " + Number(longest) +
                             " ms (the timeout " + Number(timeout) +
                             " ms, tested after each wait of up to 15 s)";
    if (!Check(result, stalled != NULL,
               "no write failed while the printer read nothing for " + Ms(plan.settings.stallMs),
               documented) ||
        !Check(result,
               stalled->error == ERROR_NOT_READY && stalled->ms >= timeout &&
                   stalled->ms <= longest,
               "the stalled write failed with " + ErrorCodeLabel(stalled->error) + " after " +
                   Ms(stalled->ms),
               documented)) {
        return;
    }
    // FirstFailure would name the expected not-ready write, which explains nothing when the job
    // did not finish. The loop replaces that text when some write failed with another error, the
    // last such write winning.
    std::string resumed = "then " + FirstFailure(run);
    for (const WriteRecord& w : run.writes) {
        if (!w.result && w.error != ERROR_NOT_READY) {
            resumed = "after not ready, a write failed with " + ErrorCodeLabel(w.error);
        }
    }
    if (!Check(result, run.writeFaults == 0 && run.accepted == job.size(),
               resumed + "; " + Number(run.accepted) + " of " + Number(job.size()) + " bytes taken",
               "the repeated writes to resume the job on the same connection") ||
        !CheckOneConnection(result, printed.records, job.data(), job.size(), "fin")) {
        return;
    }
    result->measured = "not ready (21) after " + Ms(stalled->ms) + " (" +
                       std::to_string(run.notReady) + " time" + (run.notReady == 1 ? "" : "s") +
                       "), then resumed: " + Size(job.size()) + " whole on the same connection";
    result->expected = "not ready after " + Number(timeout) + ".." + Number(longest) +
                       " ms, the job whole on 1 connection";
}

// Checks reads in three states of one document: before a connection exists, with a reply on its
// way, and with the connection open but silent. The printer replies after 4 bytes, the length of
// "PING", so the single write is what sets the reply off.
void BackChannel(const CaseContext& context, int host, CaseResult* result) {
    std::string address = Address(context, host);
    const std::string reply = "STATUS OK\n";
    Bench bench;
    PrinterSettings settings;
    settings.reply = reply;
    settings.replyAfter = 4;
    if (!SetUpBench(&bench, context, address, settings, 0, result)) {
        return;
    }
    BYTE buffer[64];
    DWORD beforeMs = 0;
    DWORD before = ReadTimed(&bench.port, buffer, sizeof(buffer), &beforeMs);
    WriteRecord w = WriteTimed(&bench.port, (const BYTE*)"PING", 4);
    std::string answer;
    // The reply may come in pieces, and a read may end empty before it arrives, so reads are
    // repeated until all 10 bytes are there. At about 100 ms for an empty read, 50 rounds give the
    // printer about 5 s.
    for (int i = 0; i < 50 && answer.size() < reply.size(); i++) {
        DWORD ms = 0;
        DWORD got = ReadTimed(&bench.port, buffer, sizeof(buffer), &ms);
        // A count larger than the buffer would make append read past its end, so such a count adds
        // nothing and the comparison with the reply then fails.
        answer.append((const char*)buffer, got <= sizeof(buffer) ? got : 0);
    }
    DWORD silentMs = 0;
    // The whole reply has been taken by now, so this read measures the wait on an idle connection.
    // The limits are 80 ms and 100 + 1500 = 1600 ms.
    DWORD silent = ReadTimed(&bench.port, buffer, sizeof(buffer), &silentMs);
    EndBenchDocument(&bench);
    std::vector<ConnectionRecord> records = FinishPrinter(&bench, 30000);
    std::string shown = answer;
    // Keeps the report on one line: the newline that ends the reply is shown as '|', while the
    // comparison below still uses the untouched answer.
    std::replace(shown.begin(), shown.end(), '\n', '|');
    if (!Check(result, before == 0 && beforeMs < 1000,
               "a read before the first write gave " + Number(before) + " bytes after " +
                   Ms(beforeMs),
               "0 bytes at once: no connection yet") ||
        !Check(result, w.result == TRUE, "the write failed with " + ErrorCodeLabel(w.error),
               "the write to succeed") ||
        !Check(result, answer == reply, "read back '" + shown + "'", "'STATUS OK|'") ||
        !Check(result, silent == 0 && silentMs >= 80 && silentMs <= 100 + SLACK_MS,
               "a read with nothing waiting gave " + Number(silent) + " bytes after " +
                   Ms(silentMs),
               "0 bytes after about 100 ms") ||
        !CheckOneConnection(result, records, (const BYTE*)"PING", 4, "fin")) {
        return;
    }
    result->measured = "'STATUS OK|' read back; a read with nothing waiting ended after " +
                       Ms(silentMs) + " with 0 bytes";
    result->expected = "the printer's 10 bytes; 0 bytes after about 100 ms";
}

// Shows that the timeout, and not the printer's close, bounds the end of a document. The hold must
// stay longer than the latest end accepted, or the two could not be told apart: in a quick run the
// end may take 950 to 2500 ms and the hold is 6000 ms, otherwise 2950 to 4500 ms against 12000 ms.
void EndHeldOpen(const CaseContext& context, int host, CaseResult* result) {
    std::string address = Address(context, host);
    const DWORD timeout = context.quick ? 1000 : 3000;
    std::vector<BYTE> job = MakeJob(100000, 6);
    JobPlan plan;
    plan.settings.holdMs = context.quick ? 6000 : 12000;
    plan.timeoutMs = timeout;
    JobOutcome printed;
    if (!PrintJob(context, address, job, plan, result, &printed)) {
        return;
    }
    const DWORD endMs = printed.endMs;
    // The tick counter moves in steps of up to about 16 ms on Windows.
    const DWORD earliest = timeout - 50;
    const DWORD latest = timeout + SLACK_MS;
    if (!Check(result, endMs >= earliest && endMs <= latest,
               EndTook(endMs) + " while the printer kept its side open for " +
                   Ms(plan.settings.holdMs),
               Number(earliest) + ".." + Number(latest) + " ms (the timeout, " + Ms(timeout) +
                   ")") ||
        !CheckOneConnection(result, printed.records, job.data(), job.size(), "fin")) {
        return;
    }
    result->measured = "the end took " + Ms(endMs) + "; the printer held its side open for " +
                       Ms(plan.settings.holdMs) + " and got the whole job";
    result->expected = "the end after the timeout, " + Ms(timeout);
}

// The printer sends its answer 300 ms after the host has finished sending. If the port closed
// without reading it, the close would reach the printer as something other than "clean", so the
// printer's own record decides the case.
void AnswerAfterEnd(const CaseContext& context, int host, CaseResult* result) {
    std::string address = Address(context, host);
    const DWORD timeout = 20000;
    std::vector<BYTE> job = MakeJob(context.quick ? 200000 : 4 * MIB, 7);
    JobPlan plan;
    plan.settings.reply = "DONE\n";
    plan.settings.replyAfterEnd = true;
    plan.settings.replyDelayMs = 300;
    plan.timeoutMs = timeout;
    JobOutcome printed;
    if (!PrintJob(context, address, job, plan, result, &printed)) {
        return;
    }
    const DWORD endMs = printed.endMs;
    const std::vector<ConnectionRecord>& records = printed.records;
    // CheckOneConnection comes first because it proves that records[0] exists. The lower limit of
    // 250 ms shows that the end did wait for the delayed answer, with 50 ms left for coarse ticks,
    // and the upper limit shows that it did not run into the timeout.
    if (!CheckOneConnection(result, records, job.data(), job.size(), "fin") ||
        !Check(result, records[0].replySent && std::string(records[0].afterReply) == "clean",
               std::string("the printer's answer after the half-close ") +
                   (records[0].replySent
                        ? "was answered with a " + std::string(records[0].afterReply) + " close"
                        : "could not be sent"),
               "the module to read it and close in order") ||
        !Check(result, endMs >= 250 && endMs < timeout, EndTook(endMs),
               "it to end with the printer's close, about 300 ms after the half-close")) {
        return;
    }
    result->measured = "the answer 300 ms after the half-close was read, the close was " +
                       std::string("orderly, the end took ") + Ms(endMs);
    result->expected = "an orderly close after the answer, within the timeout";
}

// Shows that the timeout limits a wait without progress and not the whole job. The plan allows no
// not-ready write, so PrintJob fails the case if any write gives up while the printer is still
// reading slowly.
void SlowReader(const CaseContext& context, int host, CaseResult* result) {
    std::string address = Address(context, host);
    const DWORD timeout = 1000;
    // Larger than what the system may hold for the printer (its send buffer sizes itself, to
    // about 2 MiB over loopback under Wine), so that the writes must wait on the printer.
    std::vector<BYTE> job = MakeJob((context.quick ? 6 : 16) * MIB, 8);
    JobPlan plan;
    plan.settings.lifeMs = 120000;
    plan.settings.receiveBuffer = 4096;
    // At 8192 bytes every 10 ms the printer takes at most about 819200 bytes a second, so 6 MiB
    // need at least about 7.7 s and 16 MiB about 20.5 s, well past the timeout of 1 s.
    plan.settings.readChunk = 8192;
    plan.settings.readEveryMs = 10;
    plan.timeoutMs = timeout;
    plan.finishMs = 60000;
    JobOutcome printed;
    if (!PrintJob(context, address, job, plan, result, &printed)) {
        return;
    }
    const JobRun& run = printed.run;
    const DWORD endMs = printed.endMs;
    // Without this check the case could pass on a run that tested nothing: if the writes had
    // finished within the timeout, no wait would have been long enough to matter.
    if (!Check(result, run.writeMs > timeout,
               "the writes took " + Ms(run.writeMs) + ": the printer was not slow",
               "writes longer than the timeout, " + Ms(timeout)) ||
        !Check(result, endMs <= timeout + SLACK_MS, EndTook(endMs),
               "at most the timeout, " + Ms(timeout)) ||
        !CheckOneConnection(result, printed.records, job.data(), job.size(), "fin")) {
        return;
    }
    result->measured = Size(job.size()) + " in " + Ms(run.writeMs) + " with a timeout of " +
                       Ms(timeout) + ", end " + Ms(endMs) + ", whole";
    result->expected = "no write not ready while the printer reads, the job whole";
}

// What one thread of PortsAtOnce works on. Each thread writes to its own result, so Check needs no
// lock, and the starting thread reads the results after all threads have ended. The context
// belongs to the caller and must outlive the threads.
struct ParallelPort {
    const CaseContext* context;
    int host;
    size_t size;
    size_t block;
    CaseResult result;
};

// Prints one job through a port and printer of its own. The seed contains the host number, so the
// jobs differ from each other and bytes that strayed from one port to another would show in the
// SHA-256. A failure stays in p->result, which is why the thread's return value says nothing.
DWORD WINAPI ParallelPortThread(LPVOID parameter) {
    ParallelPort* p = (ParallelPort*)parameter;
    std::string address = Address(*p->context, p->host);
    std::vector<BYTE> job = MakeJob(p->size, 100 + (unsigned)p->host);
    JobPlan plan;
    plan.settings.lifeMs = 240000;
    plan.block = p->block;
    JobOutcome printed;
    if (PrintJob(*p->context, address, job, plan, &p->result, &printed)) {
        CheckOneConnection(&p->result, printed.records, job.data(), job.size(), "fin");
    }
    return 0;
}

// Uses the host numbers from host to host + count - 1: with 20 from the table and 8 ports these
// are 20 to 27, which the other cases have to leave free.
void PortsAtOnce(const CaseContext& context, int host, CaseResult* result) {
    const int count = context.quick ? 4 : 8;
    std::vector<std::unique_ptr<ParallelPort>> ports;
    std::vector<HANDLE> threads;
    DWORD start = GetTickCount();
    size_t total = 0;
    for (int i = 0; i < count; i++) {
        auto p = std::make_unique<ParallelPort>();
        p->context = &context;
        p->host = host + i;
        // Sizes and blocks differ from port to port, so the threads do not move in step: in a
        // quick run the first port sends 2097159 bytes in blocks of 50000, the second 2098159 in
        // blocks of 51111.
        p->size = (context.quick ? 2 : 16) * MIB + 1000 * (size_t)i + 7;
        p->block = 50000 + 1111 * (size_t)i;
        total += p->size;
        HANDLE thread = CreateThread(NULL, 0, ParallelPortThread, p.get(), 0, NULL);
        if (!Check(result, thread != NULL, "no thread for port " + std::to_string(i + 1),
                   "a thread per port")) {
            // Leaves the loop but not the function: the threads already started still use their
            // ParallelPort and the context, so they have to be waited for below.
            break;
        }
        threads.push_back(thread);
        // The vector holds pointers, so growing it does not move the ParallelPort that a running
        // thread is using.
        ports.push_back(std::move(p));
    }
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    DWORD took = GetTickCount() - start;
    for (size_t i = 0; i < ports.size(); i++) {
        const CaseResult& r = ports[i]->result;
        if (!Check(result, r.passed,
                   "port " + std::to_string(i + 1) + " at " + Address(context, ports[i]->host) +
                       ": " + r.measured,
                   r.expected)) {
            return;
        }
    }
    // A thread that could not be started has already failed the case without an entry in ports, so
    // this test keeps the success text from replacing that failure.
    if (result->passed) {
        result->measured = std::to_string(count) + " ports on their own threads: " + Size(total) +
                           " in " + Ms(took) + ", every job whole on its own connection";
        result->expected = "every job whole";
    }
}

// Counts the process's handles, heap blocks and private memory around many documents on one open
// port and many openings of a second handle. The printer runs on a thread of this same process, so
// its sockets are in the figures too, and both counts are taken after it has recorded the
// connections made so far.
void HandlesFlat(const CaseContext& context, int host, CaseResult* result) {
    std::string address = Address(context, host);
    const int documents = context.quick ? 200 : 5000;
    const int cycles = context.quick ? 200 : 2000;
    std::vector<BYTE> job = MakeJob(8192, 9);
    Bench bench;
    PrinterSettings settings;
    // One more than it will serve, so that its listening socket and thread stay the same from
    // the first count to the last.
    settings.connections = documents + 2;
    settings.lifeMs = 600000;
    if (!SetUpBench(&bench, context, address, settings, 0, result)) {
        return;
    }
    // One document first, so that what stays for the life of the process is there before the
    // counting starts.
    WriteRecord w = WriteTimed(&bench.port, job.data(), 4096);
    HANDLE port = bench.port.handle;
    const PortFunctions* t = context.table;
    t->pfnEndDocPort(port);
    std::string failure;
    if (!Check(result, w.result && WaitForRecords(&bench.printer, 1, 10000),
               "the first document failed (" + ErrorCodeLabel(w.error) + ")", "it to print")) {
        return Release(&bench);
    }
    ProcessCounts before = CountProcess();
    DWORD start = GetTickCount();
    int done = 0;
    for (; done < documents; done++) {
        // The sizes run from 1 to 8192 and stay within the job's buffer: document 0 sends 1 byte,
        // document 1 sends 38, and document 222 wraps round, 222 * 37 = 8214, to 23. The check of
        // the records further down repeats this formula, so the two must change together.
        DWORD size = 1 + (DWORD)(done * 37 % 8192);
        DWORD count = 0;
        if (!t->pfnStartDocPort(port) || !t->pfnWritePort(port, job.data(), size, &count) ||
            count != size) {
            Check(result, false,
                  "document " + std::to_string(done + 1) + " failed (" +
                      ErrorCodeLabel(GetLastError()) + ")",
                  "every document to print");
            t->pfnEndDocPort(port);
            break;
        }
        t->pfnEndDocPort(port);
    }
    // These cycles open the port a second time while the first handle stays open, and write
    // nothing. They must not reach the printer: a connection made by one of them would add a
    // record and break the count below. They are skipped when a document has already failed.
    for (int i = 0; i < cycles && result->passed; i++) {
        HANDLE other = NULL;
        if (!t->pfnOpenPort(&bench.portName[0], &other) || !t->pfnStartDocPort(other) ||
            !t->pfnEndDocPort(other) || !t->pfnClosePort(other)) {
            Check(result, false, "port cycle " + std::to_string(i + 1) + " failed",
                  "OpenPort, StartDocPort, EndDocPort and ClosePort to succeed");
        }
    }
    bool served = WaitForRecords(&bench.printer, (size_t)done + 1, 30000);
    ProcessCounts after = CountProcess();
    DWORD took = GetTickCount() - start;
    EndBenchDocument(&bench);
    // No wait here, since the records were waited for above and the printer still expects a
    // connection that does not come; a longer wait would just be spent in full.
    std::vector<ConnectionRecord> records = FinishPrinter(&bench, 0);
    if (!result->passed) {
        return;
    }
    int wrong = 0;
    // records[0] is the document printed before the counting, so records[i] belongs to the
    // document with done = i - 1: records[1] must hold 1 byte and records[2] 38. Only length and
    // ending are compared here, not the content.
    for (size_t i = 1; i < records.size(); i++) {
        wrong += records[i].bytes == 1 + (i - 1) * 37 % 8192 && std::string(records[i].end) == "fin"
                     ? 0
                     : 1;
    }
    if (!Check(result, served && records.size() == (size_t)documents + 1 && wrong == 0,
               std::to_string(records.size() > 0 ? records.size() - 1 : 0) +
                   " documents reached the printer, " + std::to_string(wrong) + " of them wrong",
               std::to_string(documents) + " documents, each whole on its own connection")) {
        return;
    }
    std::string figures =
        std::to_string(documents) + " documents and " + std::to_string(cycles) +
        " port cycles in " + Ms(took) + ": handles " + std::to_string(before.handles) + " -> " +
        std::to_string(after.handles) + ", heap blocks " + std::to_string(before.heapBlocks) +
        " -> " + std::to_string(after.heapBlocks) + ", private " +
        std::to_string(before.privateKiB) + " -> " + std::to_string(after.privateKiB) + " KiB";
    // A leak of one handle or block per document or cycle would show as hundreds.
    if (!Check(result,
               before.handles > 0 && after.handles - before.handles <= 2 &&
                   before.heapBlocks >= 0 && after.heapBlocks - before.heapBlocks <= 8 &&
                   before.privateKiB > 0 && after.privateKiB - before.privateKiB < 1024,
               figures,
               "handles at most +2, heap blocks at most +8, private bytes below +1024 KiB")) {
        return;
    }
    result->measured = figures;
    result->expected = "flat: handles +2, heap blocks +8, private +1024 KiB at most";
}

} // namespace

// Records the first failure of a case and returns ok, the outcome of this one check and not of the
// whole case: a later check that holds still returns true after an earlier one failed. It relies
// on result->passed being true at the start. Both texts are evaluated before the call even when ok
// is true, so whatever they index or dereference must already be known to exist.
bool Check(CaseResult* result, bool ok, const std::string& measured, const std::string& expected) {
    if (!ok && result->passed) {
        result->passed = false;
        result->measured = measured;
        result->expected = expected;
    }
    return ok;
}

// Marks a case as not run to a verdict. It clears passed as well, so code that looks at passed
// alone does not take a skip for a success, and a later Check cannot overwrite the reason. A case
// that has already failed stays a failure.
void Skip(CaseResult* result, const std::string& reason, const std::string& expected) {
    if (result->passed) {
        result->passed = false;
        result->skipped = true;
        result->measured = reason;
        result->expected = expected;
    }
}

// Built on the first call and kept until the program ends, so callers may hold on to the reference
// and to pointers into it.
const std::vector<CaseDefinition>& Cases() {
    // The number in each row is the host number, the last part of the printer's address. The
    // limits in the texts are written out by hand and have to follow the code: "within 5 s" is the
    // 5000 in WholeJob, and "80 to 1600 ms" is 100 + SLACK_MS at its upper end. The rows whose
    // flag is true are those that say "runs alone"; both measure the whole process, which other
    // cases running beside them would disturb.
    static const std::vector<CaseDefinition> CASES = {
        {"whole-job",
         "a whole job byte-exact (SHA-256 on both sides) on one connection, ended with the "
         "printer's close; the end within 5 s",
         10, false, WholeJob},
        {"refused",
         "a refused connection: not ready, count 0; the next write connects anew; the printer "
         "done within 30 s",
         11, false, Refused},
        {"reset",
         "a reset in the middle of a document: write fault, the printer's count against the "
         "module's, no new connection; the end within 2 s",
         12, false, ResetMidDocument},
        {"stall",
         "a stall past the timeout: not ready after the documented wait (the timeout to the "
         "timeout + 15 s + 1.5 s), then the job resumed and completed on the same connection",
         13, false, Stall},
        {"back-channel",
         "the printer's reply read back; a read with nothing waiting ends after about 100 ms "
         "(80 to 1600 ms)",
         14, false, BackChannel},
        {"end-held-open",
         "the end of a document bounded by the timeout while the printer keeps its side open "
         "(the timeout - 50 ms to the timeout + 1.5 s)",
         15, false, EndHeldOpen},
        {"answer-after-end",
         "a printer that answers after the half-close: read, then an orderly close (the end "
         "250 ms to 20 s)",
         16, false, AnswerAfterEnd},
        {"slow-reader",
         "a slow reader: progress keeps the writes going past the timeout; the end within the "
         "timeout + 1.5 s",
         17, false, SlowReader},
        {"ports-at-once",
         "several ports printing at once, each on its own thread and printer; each printer done "
         "within 30 s of its end",
         20, false, PortsAtOnce},
        {"closed-mid-document",
         "ClosePort with the document open: the printer sees a reset, not an end of data "
         "(within 10 s; the bytes arrived within 20 s)",
         30, false, ClosedMidDocument},
        {"host-ended",
         "a child host (kvcheck itself) ended by TerminateProcess in the middle of a job: the "
         "printer sees a reset (within 10 s; the child's 1 MiB written within 60 s)",
         31, false, HostEndedMidJob},
        {"padded-address",
         "HostName 127.X.Y.041, which the system reads as .33: refused, not ready within 5 s; no "
         "connection at .33 or .41",
         33, false, PaddedAddress},
        {"end-verdicts",
         "printers that close at once, or reply then close: the module's record of the end (its "
         "trace, read as hosts read it) says not whole (402/403, or a write fault); each printer "
         "done within 10 s",
         34, false, EndVerdicts},
        {"end-untold",
         "a printer that reads everything, then resets: the module's record of the end says "
         "untold (405); SKIP where a reset reaches a read as an end of data (kvcheck's own "
         "connection, reset, read within 2 s); the printer done within 10 s",
         36, false, EndUntold},
        {"event-log",
         "EventLog on: a refused connection's entry (206) read back from the System log with its "
         "strings (within 5 s); first an entry of kvcheck's own (source kvcheck) shows whether "
         "this machine's log keeps entries, else SKIP",
         37, false, EventLogEntry},
        {"read-after-close",
         "10 reads after the printer's close: each 80 to 1600 ms (the 100 ms of an empty read), "
         "their CPU time (GetProcessTimes) at most 1/5 of their time; runs alone",
         32, true, ReadAfterClose},
        {"handles-flat",
         "handles, heap blocks and private bytes flat after hundreds of documents and port "
         "cycles; every document at the printer within 30 s; runs alone",
         40, true, HandlesFlat},
    };
    return CASES;
}
