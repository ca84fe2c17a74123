/*
 * Runs a sender's documents and turns their timings into printed figures. RunDocuments sends the
 * warm-up, stores the sender in g_send and passes SendDocuments to RunCounted, which calls it
 * directly between two handle counts or lets RunThreads run it on gated threads. Each thread fills
 * its own ThreadResult through CountDocument and CountFailure, so no lock is needed. PrintResult
 * adds the results up once the threads have ended.
 */
#include "win_bench.h"

#include "handle_count.h"

#include <psapi.h>

#include <algorithm>
#include <cstdio>

// A base wins over the address: with "127.0.61." thread 0 talks to 127.0.61.1. Without one, all
// threads share the address.
std::string ThreadAddress(const BenchOptions& options, int thread) {
    return options.base.empty() ? options.address : options.base + std::to_string(thread + 1);
}

// The counter's frequency is fixed while the system runs, so it is asked for once. RunThreads
// calls this before it opens the gate, so its threads find the frequency set.
double NowSeconds() {
    static LARGE_INTEGER frequency;
    if (frequency.QuadPart == 0) {
        QueryPerformanceFrequency(&frequency);
    }
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (double)now.QuadPart / (double)frequency.QuadPart;
}

unsigned long PrivateKib() {
    PROCESS_MEMORY_COUNTERS counters;
    counters.cb = sizeof(counters);
    return K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))
               ? (unsigned long)(counters.PagefileUsage / 1024)
               : 0;
}

// One thread's argument and its end time. It must outlive the thread, and ended may be read only
// after the thread has been waited for.
struct ThreadStart {
    int thread;
    const BenchOptions* options;
    ThreadBody body;
    ThreadResult* result;
    HANDLE go;
    double ended;
};

static DWORD WINAPI ThreadMain(LPVOID parameter) {
    ThreadStart* start = (ThreadStart*)parameter;
    WaitForSingleObject(start->go, INFINITE);
    start->body(start->thread, *start->options, start->result);
    start->ended = NowSeconds();
    return 0;
}

double RunThreads(const BenchOptions& options, ThreadBody body,
                  std::vector<ThreadResult>* results) {
    const size_t threads = (size_t)options.threads; // at least 1
    // Results that already have one entry per thread are kept, so new figures add to them.
    if (results->size() != threads) {
        results->assign(threads, ThreadResult());
    }
    // Sized once and never grown: the threads hold pointers to these elements, which a
    // reallocation would leave dangling.
    std::vector<ThreadStart> starts(threads);
    std::vector<HANDLE> handles;
    // A manual-reset event, so one SetEvent releases all the threads; an auto-reset one would let
    // a single thread through.
    HANDLE go = CreateEventA(NULL, TRUE, FALSE, NULL);
    for (size_t i = 0; i < threads; i++) {
        starts[i] = ThreadStart{(int)i, &options, body, &(*results)[i], go, 0};
        handles.push_back(CreateThread(NULL, 256 * 1024, ThreadMain, &starts[i], 0, NULL));
    }
    Sleep(50); // let every thread reach the gate
    double begun = NowSeconds();
    SetEvent(go);
    // This call takes at most 64 handles, which is also the upper limit of --threads.
    WaitForMultipleObjects((DWORD)handles.size(), handles.data(), TRUE, INFINITE);
    double ended = begun;
    for (size_t i = 0; i < handles.size(); i++) {
        CloseHandle(handles[i]);
        // The threads' own end times are used, so waking this thread and closing handles cost
        // nothing in the figure. Begun at 10.0 with ends at 12.5 and 13.0 gives 3.0 seconds.
        ended = std::max(ended, starts[i].ended);
    }
    CloseHandle(go);
    return ended - begun;
}

double RunCounted(const BenchOptions& options, ThreadBody body,
                  std::vector<ThreadResult>* results) {
    if (!options.handles) {
        return RunThreads(options, body, results);
    }
    // The figures' own storage is reserved first, so that the difference is the sender's.
    results->assign(1, ThreadResult());
    (*results)[0].endMicros.reserve(options.mib > 0 ? 1 : (size_t)options.documents);
    (*results)[0].chunkSeconds.reserve(
        options.chunk > 0 ? (size_t)(options.documents / options.chunk + 1) : 0);
    int handlesBefore = CountOpenHandles();
    unsigned long kibBefore = PrivateKib();
    double begun = NowSeconds();
    body(0, options, &(*results)[0]);
    // Taken before the second count, whose own cost would otherwise be timed.
    double seconds = NowSeconds() - begun;
    std::printf("handles_before=%d handles_after=%d private_kib_before=%lu private_kib_after=%lu\n",
                handlesBefore, CountOpenHandles(), kibBefore, PrivateKib());
    return seconds;
}

// Zero stands for no error yet, so a failure with code 0 is counted but leaves the place free for
// a later code.
void CountFailure(ThreadResult* result, DWORD error) {
    result->failures++;
    if (result->firstError == 0) {
        result->firstError = error;
    }
}

// A failed document still adds its bytes and end time; only the count of documents leaves it out.
void CountDocument(ThreadResult* result, long long sent, bool ok, double endSeconds) {
    result->bytes += sent;
    result->documents += ok ? 1 : 0;
    result->endMicros.push_back((float)(endSeconds * 1e6));
}

// A thread body has no room for the sender, and one program runs one kind of sender.
static DocumentSender g_send = NULL;

static void SendDocuments(int thread, const BenchOptions& o, ThreadResult* r) {
    if (o.mib > 0) {
        g_send(thread, o, o.mib * 1048576, r, true);
        return;
    }
    double chunkStart = NowSeconds();
    for (int i = 0; i < o.documents; i++) {
        g_send(thread, o, o.size, r, true);
        // Only full chunks are recorded: 1000 documents in chunks of 300 give three times, and the
        // last 100 give none.
        if (o.chunk > 0 && (i + 1) % o.chunk == 0) {
            double now = NowSeconds();
            r->chunkSeconds.push_back(now - chunkStart);
            chunkStart = now;
        }
    }
}

double RunDocuments(const BenchOptions& options, DocumentSender send,
                    std::vector<ThreadResult>* results) {
    // Collects the warm-up's failures and is then dropped, so they never reach the printed
    // figures.
    ThreadResult warm;
    for (int i = 0; i < options.warmup; i++) {
        send(0, options, options.size, &warm, false);
    }
    // Must be set before RunCounted, since SendDocuments calls through it on every thread.
    g_send = send;
    return RunCounted(options, SendDocuments, results);
}

// Sorts its own copy, so the caller's list keeps its order. The index is rounded to the nearest:
// for 200 values, 0.99 * 199 + 0.5 = 197.51 picks index 197. An empty list gives -1.
static double Percentile(std::vector<float> values, double fraction) {
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    size_t index = (size_t)(fraction * (double)(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

void PrintResult(const char* sender, const BenchOptions& options, double seconds,
                 const std::vector<ThreadResult>& results) {
    long long bytes = 0;
    int documents = 0, failures = 0;
    DWORD firstError = 0;
    std::vector<float> ends;
    for (const ThreadResult& r : results) {
        bytes += r.bytes;
        documents += r.documents;
        failures += r.failures;
        // The first code in thread order, not in time.
        if (firstError == 0) {
            firstError = r.firstError;
        }
        ends.insert(ends.end(), r.endMicros.begin(), r.endMicros.end());
    }
    // Chunk rates of thread 0 show where a long run of documents slows down.
    if (options.chunk > 0 && !results.empty()) {
        for (size_t i = 0; i < results[0].chunkSeconds.size(); i++) {
            std::printf("chunk=%zu documents=%d docs_per_s=%.1f\n", i + 1, options.chunk,
                        options.chunk / results[0].chunkSeconds[i]);
        }
    }
    std::printf("sender=%s threads=%d bytes=%lld seconds=%.6f mib_per_s=%.2f documents=%d "
                "docs_per_s=%.1f end_median_us=%.0f end_p99_us=%.0f failures=%d first_error=%lu\n",
                sender, options.threads, bytes, seconds, (double)bytes / 1048576.0 / seconds,
                documents, documents / seconds, Percentile(ends, 0.5), Percentile(ends, 0.99),
                failures, (unsigned long)firstError);
    std::fflush(stdout);
}
