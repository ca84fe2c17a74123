// The printer's command line.
#pragma once

#include <string>

#define VPRINTER_VERSION "1.1.0"

struct Options {
    std::string address = "127.0.0.1"; // always a loopback address
    int port = 9100;
    std::string output;          // job bytes go here; empty: discarded
    std::string report;          // empty: standard output
    std::string ready_file;      // empty: none
    long long connections = 0;   // 0: serve forever
    long long life_ms = 0;       // 0: no limit
    long long hold_ms = 0;       // -1: until the printer exits
    long long stall_ms = 0;      // read nothing this long after accepting
    long long idle_ms = 0;       // 0: wait for the client for ever
    long long rcvbuf = 0;        // 0: system default
    long long read_chunk = 0;    // at most this many bytes a read, 0: no limit
    long long read_every_ms = 0; // and one such read per period this long
    long long reset_after = -1;  // -1: never reset
    bool has_reply = false;
    std::string reply;            // bytes sent back, escapes already decoded
    long long reply_after = 0;    // job bytes read before the reply is due
    long long reply_delay_ms = 0; // and ms after accepting
    bool no_digest = false;       // count bytes only, report sha256=-
    bool quiet = false;
};

enum ParseResult {
    PARSE_OK,    // options filled in
    PARSE_SHOW,  // --help or --version: message holds the text for stdout
    PARSE_ERROR, // message holds a one-line reason
};

ParseResult parse_options(int argc, char** argv, Options* options, std::string* message);

// Decodes \n \r \t \\ and \xHH; false with a reason for anything else after
// a backslash.
bool decode_escapes(const std::string& text, std::string* bytes, std::string* error);

// FILE with every %n replaced by the connection number.
std::string output_path_for(const std::string& pattern, long long number);
