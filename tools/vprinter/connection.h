// Serving one accepted connection: reading the job, sending the reply,
// stalling, holding and resetting as the options ask.
#pragma once

#include <string>

struct Options;

struct ConnectionRecord {
    long long number = 0;       // 1 for the first connection
    std::string peer;           // client address:port
    long long bytes = 0;        // job bytes read
    std::string sha256;         // of those bytes, 64 hex digits
    const char* end = "";       // fin, rst, reset-by-us, timeout, life,
                                // stopped (signal) or error
    long long accepted_ms = -1; // moments in ms since start, -1: never
    long long first_byte_ms = -1;
    long long eof_ms = -1;    // client's end of stream
    long long closed_ms = -1; // we closed our side
    long long reply_sent = 0; // reply bytes the socket took
    long long reply_ms = -1;  // when its first byte went out
    long long queued_ms = -1; // when it was first seen waiting in the
                              // backlog while an earlier one was served
};

// Serves the connection on fd (non-blocking) until it ends, closes it and
// fills in the record from number, peer and accepted_ms on. It watches the
// listening socket too: *next_queued_ms is set to when another client was
// first seen waiting, -1 if none was. Returns false only for a fault of the
// printer itself, such as an output file that cannot be written; error then
// holds the reason.
bool serve_connection(int fd, int listener, const Options& options, ConnectionRecord* record,
                      long long* next_queued_ms, std::string* error);
