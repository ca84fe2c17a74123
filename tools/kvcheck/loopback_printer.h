// A raw port-9100 printer that kvcheck serves itself, on its own thread, at one loopback address.
// It takes connections one after the other, digests what each brings, and can misbehave in the
// ways the cases need: reset, stall, read slowly, talk back, answer after the end of the data,
// keep its side open.
#pragma once

#include "include/kvport.h"

#include <string>
#include <vector>

struct PrinterSettings {
    int connections = 1;        // it serves this many, then ends
    DWORD lifeMs = 60000;       // and ends by then whatever happens
    int receiveBuffer = 0;      // SO_RCVBUF of its sockets; 0: the system's own
    DWORD readChunk = 65536;    // bytes per receive
    DWORD readEveryMs = 0;      // pause after each receive: a slow reader
    DWORD stallAfter = 0;       // with stallMs: once this many bytes have arrived,
    DWORD stallMs = 0;          // it reads nothing for this long
    DWORD resetAfter = 0;       // resets the connection once this many bytes arrived (0: never)
    std::string reply;          // sent back on the connection ...
    DWORD replyAfter = 0;       // ... once this many bytes arrived
    bool replyAfterEnd = false; // ... or after the host's end of data, replyDelayMs later
    DWORD replyDelayMs = 0;
    DWORD holdMs = 0;               // after the host's end of data it keeps its side open this long
    bool closeAtOnce = false;       // closes each connection as soon as it has taken it
    bool closeAfterReply = false;   // closes right after its reply (replyAfter)
    bool endSideAfterReply = false; // ends its side (half-close) right after its reply
    bool resetAtEnd = false;        // answers the host's end of data with a reset
    // At what looks like the host's end of data, sends a byte: a connection that the host reset
    // refuses it. Some systems (Wine) report a reset to a receive as an end of data.
    bool probeEnd = false;
};

// How one connection went, from the printer's side.
// Fixed fields only: a record allocates nothing, so that a printer serving hundreds of
// documents does not move the heap counts of the case that counts them.
struct ConnectionRecord {
    unsigned long long bytes = 0;
    char digest[65] = {0}; // SHA-256 of the bytes, in hex
    // "fin": the host ended its data; "rst": the host reset the connection; "reset-by-printer";
    // "closed-by-printer": it closed before the host's end of data; "life": the printer's life
    // ended first.
    const char* end = "";
    bool replySent = false;
    // After a reply that follows the end of the data: "clean" when the host then closed in
    // order, "reset" when it answered the reply with a reset.
    const char* afterReply = "";
};

struct LoopbackPrinter {
    std::string address;
    PrinterSettings settings;
    SOCKET listener = INVALID_SOCKET;
    HANDLE thread = NULL;
    CRITICAL_SECTION lock; // guards records
    std::vector<ConnectionRecord> records;
    volatile LONG stop = 0;
    volatile LONG received = 0; // bytes of all its connections so far, as they arrive
};

// A socket listening at address:9100 (loopback only), or INVALID_SOCKET with *failure.
SOCKET ListenAt(const std::string& address, int receiveBuffer, std::string* failure);
// Whether a connection to the listener has been made and waits to be taken: the system
// completes a connection before any accept.
bool ConnectionWaiting(SOCKET listener);

// Listens at address:9100 and serves on a thread of its own; *failure says why it could not.
bool StartPrinter(LoopbackPrinter* printer, const std::string& address,
                  const PrinterSettings& settings, std::string* failure);
// Waits, at most timeoutMs, until it has served all its connections; false if it has not.
bool WaitForPrinter(LoopbackPrinter* printer, DWORD timeoutMs);
// Waits, at most timeoutMs, until it has recorded count connections.
bool WaitForRecords(LoopbackPrinter* printer, size_t count, DWORD timeoutMs);
// Waits, at most timeoutMs, until it has received this many bytes in all.
bool WaitForBytes(LoopbackPrinter* printer, LONG bytes, DWORD timeoutMs);
std::vector<ConnectionRecord> PrinterRecords(LoopbackPrinter* printer);
// Ends it (at once, if it is still serving) and releases what it holds.
void StopPrinter(LoopbackPrinter* printer);
