// Serving one accepted connection: reading the job, sending the reply,
// stalling, holding and resetting as the options ask.
#pragma once

#include <string>

struct Options;

struct ConnectionRecord {
    long long number = 0;      // 1 for the first connection
    std::string peer;          // client address:port
    long long bytes = 0;       // job bytes read
    std::string sha256;        // of those bytes, 64 hex digits
    const char* end = "";      // fin, rst, reset-by-us, timeout, life,
                               // stopped (signal) or error
    long long acceptedMs = -1; // moments in ms since start, -1: never
    long long firstByteMs = -1;
    long long eofMs = -1;    // client's end of stream
    long long closedMs = -1; // we closed our side
    long long replySent = 0; // reply bytes the socket took
    long long replyMs = -1;  // when its first byte went out
    long long queuedMs = -1; // when it was first seen waiting in the
                             // backlog while an earlier one was served
};

// Serves the connection on fd (non-blocking) until it ends, closes it and
// fills in the record from number, peer and acceptedMs on. It watches the
// listening socket too: *nextQueuedMs is set to when another client was
// first seen waiting, -1 if none was. Returns false only for a fault of the
// printer itself, such as an output file that cannot be written; error then
// holds the reason.
bool ServeConnection(int fd, int listener, const Options& options, ConnectionRecord* record,
                     long long* nextQueuedMs, std::string* error);
