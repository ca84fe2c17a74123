// The printer's command line.
#pragma once

#include <string>

struct Options {
    std::string address = "127.0.0.1"; // always a loopback address
    int port = 9100;
    std::string output;        // job bytes go here; empty: discarded
    std::string report;        // empty: standard output
    std::string readyFile;     // empty: none
    long long connections = 0; // 0: serve forever
    long long lifeMs = 0;      // 0: no limit
    long long holdMs = 0;      // -1: until the printer exits
    long long stallMs = 0;     // read nothing this long after accepting
    long long idleMs = 0;      // 0: wait for the client for ever
    long long rcvbuf = 0;      // 0: system default
    long long readChunk = 0;   // at most this many bytes a read, 0: no limit
    long long readEveryMs = 0; // and one such read per period this long
    long long resetAfter = -1; // -1: never reset
    bool hasReply = false;
    std::string reply;          // bytes sent back, escapes already decoded
    long long replyAfter = 0;   // job bytes read before the reply is due
    long long replyDelayMs = 0; // and ms after accepting
    bool noDigest = false;      // count bytes only, report sha256=-
    bool quiet = false;
};

enum ParseResult {
    PARSE_OK,    // options filled in
    PARSE_SHOW,  // --help or --version: message holds the text for stdout
    PARSE_ERROR, // message holds a one-line reason
};

ParseResult ParseOptions(int argc, char** argv, Options* options, std::string* message);

// Decodes \n \r \t \\ and \xHH; false with a reason for anything else after
// a backslash.
bool DecodeEscapes(const std::string& text, std::string* bytes, std::string* error);

// FILE with every %n replaced by the connection number.
std::string OutputPathFor(const std::string& pattern, long long number);
