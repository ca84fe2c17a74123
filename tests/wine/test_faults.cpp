// Faulty printers over real sockets: several ports printing at once on their own threads, printers
// that reset, stall, die, close early, come up late or read slowly. Each case checks what the host
// saw (results, counts, last-error codes, how long the end of the document took) and what the
// printer received (bytes, how its connection ended, how many connections). The port operations
// come from the module's static library, the same table the DLL hands out.
#include "module/module.h"
#include "wine_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// One document, driven by a host thread. The thread only records; the checks run on the main
// thread, since the test framework's checks are not made for several threads.
struct HostRun {
    std::string what;
    std::string address;
    DWORD timeout = 0; // 0: the document's own default
    std::vector<BYTE> job;
    DWORD block = 65536;
    int maxNotReady = 20;
    // Called after each write that ended, with the bytes accepted so far; false stops writing.
    std::function<bool(HostRun*, size_t)> afterWrite;
    // Called once before the first write.
    std::function<void(HostRun*)> beforeFirstWrite;

    HANDLE handle = NULL; // the open port, for the hooks
    BOOL opened = FALSE, started = FALSE, ended = FALSE, closed = FALSE;
    std::vector<Written> early; // writes a hook made before the document's own
    std::vector<Written> writes;
    size_t accepted = 0;
    int notReady = 0;
    int writeFaults = 0;
    DWORD writeMs = 0; // from the first write to the end of the last
    DWORD endMs = 0;
    std::string note; // anything the thread could not do
};

const PortFunctions* Table() {
    return &PortFunctionTable;
}

Written Write(HANDLE port, const BYTE* data, DWORD size) {
    return WritePortOnce(Table(), port, data, size);
}

// A host as the spooler is one: write the document block by block, repeat what a timeout left
// over, give up after a transport error (with one more write, which must fail alike).
void DriveDocument(HostRun* run) {
    const PortFunctions* t = Table();
    std::string port = "KVFAULT_" + run->address;
    if (!SetPortString(port, "HostName", run->address)) {
        run->note = "cannot write the port's key";
        return;
    }
    run->opened = t->pfnOpenPort(&port[0], &run->handle);
    if (!run->opened) {
        return;
    }
    HANDLE handle = run->handle;
    run->started = t->pfnStartDocPort(handle);
    if (run->timeout != 0) {
        COMMTIMEOUTS cto = {0, 0, 0, 0, run->timeout};
        t->pfnSetPortTimeOuts(handle, &cto, 0);
    }
    if (run->beforeFirstWrite) {
        run->beforeFirstWrite(run);
    }
    DWORD writing = GetTickCount();
    while (run->accepted < run->job.size()) {
        DWORD size = (DWORD)std::min<size_t>(run->block, run->job.size() - run->accepted);
        Written w = Write(handle, run->job.data() + run->accepted, size);
        run->writes.push_back(w);
        run->accepted += w.count;
        if (!w.result && w.error == ERROR_WRITE_FAULT) {
            run->writeFaults++;
            run->writes.push_back(Write(handle, run->job.data(), 1000));
            break;
        }
        if (!w.result && ++run->notReady > run->maxNotReady) {
            break;
        }
        if (run->afterWrite && !run->afterWrite(run, run->accepted)) {
            break;
        }
    }
    DWORD start = GetTickCount();
    run->writeMs = start - writing;
    run->ended = t->pfnEndDocPort(handle);
    run->endMs = GetTickCount() - start;
    run->closed = t->pfnClosePort(handle);
    DeletePortKey(port);
}

DWORD WINAPI HostThread(LPVOID parameter) {
    DriveDocument((HostRun*)parameter);
    return 0;
}

// Runs every document at once, each on its own thread, and waits for all.
void RunAtOnce(std::vector<std::unique_ptr<HostRun>>* runs) {
    std::vector<HANDLE> threads;
    for (auto& run : *runs) {
        threads.push_back(CreateThread(NULL, 0, HostThread, run.get(), 0, NULL));
        ASSERT_NE(threads.back(), (HANDLE)NULL);
    }
    for (HANDLE thread : threads) {
        ASSERT_EQ(WaitForSingleObject(thread, 180000), WAIT_OBJECT_0);
        CloseHandle(thread);
    }
}

std::vector<BYTE> Prefix(const std::vector<BYTE>& job, size_t length) {
    return std::vector<BYTE>(job.begin(), job.begin() + (ptrdiff_t)std::min(length, job.size()));
}

// The host saw every write succeed and the document end and close normally.
void ExpectCleanHost(const HostRun& run) {
    EXPECT_EQ(run.note, "");
    EXPECT_TRUE(run.opened && run.started && run.ended && run.closed);
    EXPECT_EQ(run.accepted, run.job.size());
    for (const Written& w : run.writes) {
        EXPECT_TRUE(w.result) << "error " << w.error;
    }
}

// The printer took exactly one connection, which carried the whole job and ended with its end.
void ExpectWholeJob(const Printer& printer, const std::vector<BYTE>& job, const char* end) {
    std::vector<PrinterRecord> records;
    ASSERT_TRUE(WaitForPrinter(printer, 60000, &records));
    ASSERT_EQ(records.size(), 1u) << "one connection";
    EXPECT_EQ(records[0].Text("end"), end);
    EXPECT_EQ(records[0].Number("bytes"), (long long)job.size());
    EXPECT_TRUE(PrinterJob(printer, 1) == job) << "byte-exact";
}

class FaultTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { BeginPortSuite(); }
    static void TearDownTestSuite() { EndPortSuite(); }
};

TEST_F(FaultTest, PortsPrintingAtOnceAreUndisturbedByAResettingAndAStallingPrinter) {
    const size_t healthy = 6;
    std::vector<std::unique_ptr<HostRun>> runs;
    std::vector<Printer> printers(healthy + 2);
    for (size_t i = 0; i < healthy; i++) {
        auto run = std::make_unique<HostRun>();
        run->what = "healthy " + std::to_string(i);
        run->address = "127.0.5." + std::to_string(i + 1);
        run->job = TestPattern(3 * 1024 * 1024 + 1000 * i + 7, 100 + (unsigned)i);
        run->block = 50000 + 1111 * (DWORD)i;
        ASSERT_TRUE(StartPrinter(&printers[i], run->address, "-n 1 --life 90000"));
        runs.push_back(std::move(run));
    }
    // Resets its connection after 300 000 bytes.
    auto resetting = std::make_unique<HostRun>();
    resetting->what = "resetting";
    resetting->address = "127.0.5.20";
    resetting->job = TestPattern(16 * 1024 * 1024, 120);
    ASSERT_TRUE(StartPrinter(&printers[healthy], resetting->address,
                             "-n 1 --life 90000 --reset-after 300000"));
    runs.push_back(std::move(resetting));
    // Reads nothing for 18 s, longer than the 1 s timeout and the send loop's 15 s wait, then
    // reads again: the host repeats what was not taken, on the same connection.
    auto stalling = std::make_unique<HostRun>();
    stalling->what = "stalling";
    stalling->address = "127.0.5.21";
    stalling->timeout = 1000;
    stalling->job = TestPattern(24 * 1024 * 1024, 121);
    stalling->block = 24 * 1024 * 1024;
    ASSERT_TRUE(StartPrinter(&printers[healthy + 1], stalling->address,
                             "-n 1 --life 90000 --stall 21000 --rcvbuf 4096"));
    runs.push_back(std::move(stalling));

    RunAtOnce(&runs);

    for (size_t i = 0; i < healthy; i++) {
        SCOPED_TRACE(runs[i]->what);
        ExpectCleanHost(*runs[i]);
        ExpectWholeJob(printers[i], runs[i]->job, "fin");
    }
    {
        const HostRun& run = *runs[healthy];
        SCOPED_TRACE(run.what);
        ASSERT_GE(run.writes.size(), 2u);
        const Written& failed = run.writes[run.writes.size() - 2];
        EXPECT_FALSE(failed.result);
        EXPECT_EQ(failed.error, (DWORD)ERROR_WRITE_FAULT);
        const Written& after = run.writes.back();
        EXPECT_FALSE(after.result);
        EXPECT_EQ(after.count, 0u);
        EXPECT_EQ(after.error, (DWORD)ERROR_WRITE_FAULT) << "no new connection in the document";
        EXPECT_EQ(run.writeFaults, 1);
        EXPECT_EQ(run.notReady, 0);
        EXPECT_GE(run.accepted, 300000u);
        EXPECT_LT(run.accepted, run.job.size());
        EXPECT_TRUE(run.ended && run.closed);
        EXPECT_LT(run.endMs, 1000u) << "the reset left nothing to wait for";
        std::vector<PrinterRecord> records;
        ASSERT_TRUE(WaitForPrinter(printers[healthy], 30000, &records));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Text("end"), "reset-by-us");
        EXPECT_EQ(records[0].Number("bytes"), 300000);
        EXPECT_TRUE(PrinterJob(printers[healthy], 1) == Prefix(run.job, 300000));
    }
    {
        const HostRun& run = *runs[healthy + 1];
        SCOPED_TRACE(run.what);
        EXPECT_GE(run.notReady, 1) << "the stall was seen";
        EXPECT_EQ(run.writeFaults, 0);
        for (const Written& w : run.writes) {
            if (!w.result) {
                EXPECT_EQ(w.error, (DWORD)ERROR_NOT_READY);
                EXPECT_LT(w.count, run.job.size());
            }
        }
        EXPECT_EQ(run.accepted, run.job.size());
        EXPECT_TRUE(run.ended && run.closed);
        ExpectWholeJob(printers[healthy + 1], run.job, "fin");
    }
}

// A printer that fails one way while a document is being written, and what each side must see.
struct FaultCase {
    const char* what;
    const char* address;
    const char* options; // for the printer, started before the document unless late
    size_t size;
    std::function<void(HostRun*, Printer*)> prepare; // sets the run's hooks
    std::function<void(const HostRun&, const Printer&)> check;
};

// A slow printer that talks back late: it reads 8 KiB each 100 ms (80 KiB/s) through a 4 KiB
// window and sends a status line 8 s after it accepted, long before it has read a 2 MiB job.
const char SLOW_STATUS_PRINTER[] = "-n 1 --life 90000 --rcvbuf 4096 --read-chunk 8192 "
                                   "--read-every 100 --reply STATUS\\x20OK\\n --reply-delay 8000";
const DWORD SLOW_STATUS_JOB = 2 * 1024 * 1024;
const long long SLOW_STATUS_MS = 8000;
const long long SLOW_CHUNK = 8192, SLOW_EVERY_MS = 100;

// The send buffer is left as the system sizes it, and over loopback the system takes almost all
// of such a job at once: the writes return long before the status line, and the end of the
// document starts with nearly the whole job still to be read. The host's calls all succeed and
// the end keeps to the timeout.
void ExpectSlowStatusHost(const HostRun& run, DWORD timeout) {
    ExpectCleanHost(run);
    EXPECT_LT(run.writeMs, 5000u) << "the system's own buffers took the job at once";
    EXPECT_LT(run.endMs, timeout + 1000) << "the end is bounded by the timeout";
}

void PrintSlowStatusRow(const HostRun& run, DWORD timeout, const PrinterRecord& record) {
    std::printf("slow printer, status at 8 s, timeout %lu: writes %lu ms, end %lu ms, the printer "
                "got %lld of %zu bytes, end=%s, its end of stream at %s ms\n",
                timeout, run.writeMs, run.endMs, record.Number("bytes"), run.job.size(),
                record.Text("end").c_str(), record.Text("eof_ms").c_str());
}

// A timeout that covers the printer's reading of what the system holds, or that lasts until the
// status line has come: the end's drain takes the status line, and the printer gets the whole job.
std::function<void(const HostRun&, const Printer&)> ExpectSlowStatusWhole(DWORD timeout) {
    return [timeout](const HostRun& run, const Printer& printer) {
        ExpectSlowStatusHost(run, timeout);
        ExpectWholeJob(printer, run.job, "fin");
        std::vector<PrinterRecord> records;
        ASSERT_TRUE(WaitForPrinter(printer, 1000, &records));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Number("reply_bytes"), 10);
        PrintSlowStatusRow(run, timeout, records[0]);
    };
}

// A timeout that ends the document before the status line comes and before the printer has read
// what the system holds: the closed socket answers the status line with a reset, which throws
// away what was still queued. The printer holds a byte-exact start, what it read before its
// status line (at most one chunk per period of the 8 s), and sees a reset, not an end of data.
void ExpectSlowStatusCut(const HostRun& run, const Printer& printer) {
    ExpectSlowStatusHost(run, run.timeout);
    EXPECT_GE(run.endMs + 20, run.timeout) << "the printer did not close within the timeout";
    std::vector<PrinterRecord> records;
    ASSERT_TRUE(WaitForPrinter(printer, 30000, &records));
    ASSERT_EQ(records.size(), 1u) << "one connection";
    const PrinterRecord& record = records[0];
    EXPECT_EQ(record.Text("end"), "rst");
    EXPECT_EQ(record.Number("reply_bytes"), 10);
    EXPECT_GE(record.Number("reply_ms") - record.Number("accepted_ms"), SLOW_STATUS_MS);
    long long bytes = record.Number("bytes");
    EXPECT_GT(bytes, 0);
    EXPECT_LE(bytes, (SLOW_STATUS_MS / SLOW_EVERY_MS + 2) * SLOW_CHUNK)
        << "what the printer read before its status line, no more";
    std::vector<BYTE> got = PrinterJob(printer, 1);
    EXPECT_EQ((long long)got.size(), bytes);
    EXPECT_TRUE(got == Prefix(run.job, got.size())) << "a byte-exact start";
    PrintSlowStatusRow(run, run.timeout, record);
}

TEST_F(FaultTest, EachFaultOfOnePrinterReachesTheHostAsItShould) {
    const FaultCase cases[] = {
        {"killed mid-job", "127.0.6.1", "-n 1 --life 60000", 64 * 1024 * 1024,
         [](HostRun* run, Printer* printer) {
             run->afterWrite = [printer](HostRun*, size_t accepted) {
                 if (accepted >= 1024 * 1024 && accepted < 1024 * 1024 + 65536) {
                     SignalPrinter(*printer, "KILL");
                     Sleep(300);
                 }
                 return true;
             };
         },
         [](const HostRun& run, const Printer& printer) {
             EXPECT_EQ(run.writeFaults, 1);
             ASSERT_GE(run.writes.size(), 2u);
             EXPECT_EQ(run.writes[run.writes.size() - 2].error, (DWORD)ERROR_WRITE_FAULT);
             EXPECT_EQ(run.writes.back().count, 0u);
             EXPECT_EQ(run.writes.back().error, (DWORD)ERROR_WRITE_FAULT);
             EXPECT_GE(run.accepted, 1024u * 1024u);
             EXPECT_LT(run.accepted, run.job.size());
             EXPECT_TRUE(run.ended && run.closed);
             EXPECT_LT(run.endMs, 1000u);
             // No report from a killed printer; what it wrote down is where the job began.
             std::vector<BYTE> got = PrinterJob(printer, 1);
             EXPECT_GT(got.size(), 0u);
             EXPECT_LE(got.size(), run.accepted);
             EXPECT_TRUE(got == Prefix(run.job, got.size()));
             EXPECT_TRUE(PrinterJob(printer, 2).empty()) << "one connection";
         }},
        {"closes its side while the host is still writing", "127.0.6.2",
         "-n 1 --life 60000 --idle 300", 4 * 1024 * 1024,
         [](HostRun* run, Printer*) {
             run->afterWrite = [](HostRun*, size_t accepted) {
                 if (accepted == 200000) {
                     Sleep(1000); // the printer gives up on the silent host
                 }
                 return true;
             };
             run->block = 100000;
         },
         [](const HostRun& run, const Printer& printer) {
             EXPECT_EQ(run.writeFaults, 1);
             ASSERT_GE(run.writes.size(), 4u);
             EXPECT_TRUE(run.writes[0].result && run.writes[1].result);
             EXPECT_EQ(run.writes[run.writes.size() - 2].error, (DWORD)ERROR_WRITE_FAULT);
             EXPECT_EQ(run.writes.back().error, (DWORD)ERROR_WRITE_FAULT);
             EXPECT_LT(run.writes.size(), 10u) << "the fault is seen within a few writes";
             EXPECT_EQ(run.notReady, 0);
             EXPECT_TRUE(run.ended && run.closed);
             std::vector<PrinterRecord> records;
             ASSERT_TRUE(WaitForPrinter(printer, 30000, &records));
             ASSERT_EQ(records.size(), 1u);
             EXPECT_EQ(records[0].Text("end"), "timeout");
             EXPECT_EQ(records[0].Number("bytes"), 200000);
             EXPECT_TRUE(PrinterJob(printer, 1) == Prefix(run.job, 200000));
         }},
        {"closes its side after the whole job, before the end of the document", "127.0.6.3",
         "-n 1 --life 60000 --idle 300", 1000000,
         [](HostRun* run, Printer*) {
             run->timeout = 20000;
             run->afterWrite = [](HostRun* r, size_t accepted) {
                 if (accepted == r->job.size()) {
                     Sleep(1000);
                 }
                 return true;
             };
         },
         [](const HostRun& run, const Printer& printer) {
             ExpectCleanHost(run);
             EXPECT_LT(run.endMs, 1000u) << "the printer's end was already there";
             ExpectWholeJob(printer, run.job, "timeout");
         }},
        {"refuses, then comes up", "127.0.6.4", NULL, 3 * 1024 * 1024 + 5,
         [](HostRun* run, Printer* printer) {
             run->beforeFirstWrite = [printer](HostRun* r) {
                 for (int i = 0; i < 3; i++) {
                     r->early.push_back(Write(r->handle, r->job.data(), 1000));
                     Sleep(100);
                 }
                 if (!StartPrinter(printer, r->address, "-n 1 --life 60000")) {
                     r->note = "the printer did not start";
                 }
             };
         },
         [](const HostRun& run, const Printer& printer) {
             ASSERT_EQ(run.early.size(), 3u);
             for (const Written& w : run.early) {
                 EXPECT_FALSE(w.result);
                 EXPECT_EQ(w.count, 0u);
                 EXPECT_EQ(w.error, (DWORD)ERROR_NOT_READY);
             }
             ExpectCleanHost(run);
             ExpectWholeJob(printer, run.job, "fin");
         }},
        // A slow reader: 8 KiB each 10 ms through a 4 KiB window, about 0.8 MB/s, so that the
        // system's buffers (about 2 MiB on loopback) take only part of the document.
        {"slow reader, timeout shorter than the job: progress restarts the deadline; silent, "
         "it gets the rest after a short end",
         "127.0.6.5", "-n 1 --life 60000 --rcvbuf 4096 --read-chunk 8192 --read-every 10",
         4 * 1024 * 1024, [](HostRun* run, Printer*) { run->timeout = 1000; },
         [](const HostRun& run, const Printer& printer) {
             ExpectCleanHost(run);
             EXPECT_GT(run.writeMs, 1000u) << "the writes waited on the printer for longer "
                                              "than the timeout";
             // How much the system still held at the end depends on its buffers; the end
             // waits for it at most for the timeout, and the printer still gets all of it.
             EXPECT_LT(run.endMs, 2000u) << "the end is bounded by the timeout";
             ExpectWholeJob(printer, run.job, "fin");
             std::vector<PrinterRecord> records;
             ASSERT_TRUE(WaitForPrinter(printer, 1000, &records));
             std::printf("slow reader: writes %lu ms, end %lu ms, the printer read for %lld ms\n",
                         run.writeMs, run.endMs,
                         records[0].Number("eof_ms") - records[0].Number("first_byte_ms"));
         }},
        {"slow reader that talks back, timeout covering its read time", "127.0.6.6",
         "-n 1 --life 60000 --rcvbuf 4096 --read-chunk 8192 --read-every 10 --reply "
         "STATUS\\x20OK\\n --reply-delay 3000",
         4 * 1024 * 1024, [](HostRun* run, Printer*) { run->timeout = 20000; },
         [](const HostRun& run, const Printer& printer) {
             ExpectCleanHost(run);
             EXPECT_LT(run.endMs, 20000u) << "the end came with the printer's";
             ExpectWholeJob(printer, run.job, "fin");
             std::vector<PrinterRecord> records;
             ASSERT_TRUE(WaitForPrinter(printer, 1000, &records));
             EXPECT_EQ(records[0].Number("reply_bytes"), 10);
         }},
        // The slow printer that talks back late, at the document's own timeout and at ones the
        // host sets. It needs about 25 s to read what the system holds at the end of the job.
        // The whole job reaches it when the timeout covers that (the default 60 000 ms), or
        // lasts until the status line has come (10 000 ms); shorter ones cut the job off.
        {"slow printer that talks back after the end, timeout 1000", "127.0.6.7",
         SLOW_STATUS_PRINTER, SLOW_STATUS_JOB, [](HostRun* run, Printer*) { run->timeout = 1000; },
         ExpectSlowStatusCut},
        {"slow printer that talks back after the end, timeout 3000", "127.0.6.8",
         SLOW_STATUS_PRINTER, SLOW_STATUS_JOB, [](HostRun* run, Printer*) { run->timeout = 3000; },
         ExpectSlowStatusCut},
        {"slow printer that talks back during the end, timeout 10000", "127.0.6.9",
         SLOW_STATUS_PRINTER, SLOW_STATUS_JOB, [](HostRun* run, Printer*) { run->timeout = 10000; },
         ExpectSlowStatusWhole(10000)},
        {"slow printer that talks back, the document's own timeout (60 000 ms)", "127.0.6.10",
         SLOW_STATUS_PRINTER, SLOW_STATUS_JOB, [](HostRun*, Printer*) {},
         ExpectSlowStatusWhole(60000)},
    };
    const size_t count = sizeof(cases) / sizeof(cases[0]);
    std::vector<std::unique_ptr<HostRun>> runs;
    std::vector<Printer> printers(count);
    for (size_t i = 0; i < count; i++) {
        const FaultCase& c = cases[i];
        auto run = std::make_unique<HostRun>();
        run->what = c.what;
        run->address = c.address;
        run->job = TestPattern(c.size, 200 + (unsigned)i);
        if (c.options != NULL) {
            ASSERT_TRUE(StartPrinter(&printers[i], c.address, c.options));
        }
        c.prepare(run.get(), &printers[i]);
        runs.push_back(std::move(run));
    }
    RunAtOnce(&runs);
    for (size_t i = 0; i < count; i++) {
        SCOPED_TRACE(cases[i].what);
        cases[i].check(*runs[i], printers[i]);
    }
}

} // namespace
