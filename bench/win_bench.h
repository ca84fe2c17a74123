// What the two Windows benchmark programs share: their command line, a microsecond clock, the
// per-document figures, threads that start together and send their documents, and the one result
// line the harness reads.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct BenchOptions {
    std::string address = "127.0.60.1"; // one printer; with threads > 1 see base
    std::string base;                   // "127.0.61.": thread i talks to base + (i + 1)
    int threads = 1;
    long long mib = 0; // one large document of this size per thread
    int documents = 0; // or this many small documents per thread
    DWORD size = 4096; // bytes of each small document
    DWORD block = 65536;
    int chunk = 0; // print the rate of every chunk of this many documents
    bool blocking = false;
    bool bindFirst = false;
    bool handles = false; // handles and private bytes before and after the documents
    int warmup = 0;       // documents sent before the figures start
};

// Parses argv (bench_options.cpp); false when the program is to exit at once with *status: 0
// after the help, 2 after a message on a bad command line.
bool ParseBenchOptions(int argc, char** argv, BenchOptions* options, const char* program,
                       int* status);

// The address thread i talks to.
std::string ThreadAddress(const BenchOptions& options, int thread);

double NowSeconds();

// This process's private bytes in KiB (its handles: CountOpenHandles).
unsigned long PrivateKib();

// With --handles: the documents run on the calling thread (a thread of our own would leave its
// stack and handle in the count), between two counts that are printed on one line.

// What one thread did.
struct ThreadResult {
    long long bytes = 0;
    int documents = 0;
    int failures = 0;
    DWORD firstError = 0;
    std::vector<float> endMicros; // each document's end (half-close to close), microseconds
    std::vector<double> chunkSeconds;
};

typedef void (*ThreadBody)(int thread, const BenchOptions& options, ThreadResult* result);

// Runs body on options.threads threads released together, each filling its entry of results
// (sized here unless it already has one entry per thread); returns the wall seconds from the
// release to the last thread's end.
double RunThreads(const BenchOptions& options, ThreadBody body, std::vector<ThreadResult>* results);

double RunCounted(const BenchOptions& options, ThreadBody body, std::vector<ThreadResult>* results);

// Counts a failed call and keeps the first error code.
void CountFailure(ThreadResult* result, DWORD error);
// Adds one document's figures: the bytes that went, whether it went through, and its end's time.
void CountDocument(ThreadResult* result, long long sent, bool ok, double endSeconds);

// Sends one document of bytes as thread's sender; the warm-up's documents are not counted.
typedef void (*DocumentSender)(int thread, const BenchOptions& options, long long bytes,
                               ThreadResult* result, bool counted);

// Sends the warm-up documents as thread 0, then on every thread (as RunCounted) one large
// document or the small ones, timing each chunk of them; returns RunCounted's seconds.
double RunDocuments(const BenchOptions& options, DocumentSender send,
                    std::vector<ThreadResult>* results);

// Prints "key=value ..." on one line: totals, documents per second, end latency median and p99.
void PrintResult(const char* sender, const BenchOptions& options, double seconds,
                 const std::vector<ThreadResult>& results);
