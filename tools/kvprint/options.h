// The command line: what to print, where, and how hard to try.
#pragma once

#include <string>

#include "include/kvport.h"

#define KVPRINT_DEFAULT_PORT "KVPRINT"

struct Options {
    std::string file; // "-" for standard input
    std::string host; // empty: use the port's existing key
    std::string portName = KVPRINT_DEFAULT_PORT;
    std::string modulePath;         // kvport.dll beside kvprint.exe unless --module
    std::string backChannel;        // empty: the printer's replies are not collected
    DWORD timeoutMs = 0;            // 0: the module's own (a timeout of 0 is refused)
    long long registryTimeout = -1; // -1: no Timeout value is written
    DWORD retries = 3;
    DWORD retryWaitMs = 1000;
    DWORD blockSize = 65536;
    bool keepKeys = false;
    bool trace = false;     // the module's trace lines for the port, set on for the run
    bool reusePort = false; // with --host: an existing port's HostName may be changed for the run
    bool quiet = false;
    bool progress = false;   // also when standard error is not a console
    bool noProgress = false; // never
};

enum ParseResult { PARSE_RUN, PARSE_SHOWN, PARSE_SHOWN_NO_MODULE, PARSE_ERROR };

// PARSE_SHOWN: the help or the version went to standard output; PARSE_SHOWN_NO_MODULE: the
// version, with the reason the module could not be loaded.
ParseResult ParseOptions(int argc, char** argv, Options* options, std::string* error);
