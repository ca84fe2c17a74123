// The command line: what to print, where, and how hard to try.
#pragma once

#include <string>

#include "kvport_version.h"
#include "module/kvport.h"

#define KVPRINT_VERSION KV_VERSION_STRING
#define KVPRINT_DEFAULT_PORT "KVPRINT"

// The module keeps at most this many characters of a port's HostName.
constexpr size_t MAX_HOST_NAME_LENGTH = 16;
// The module builds the port's key path in a buffer that holds no longer name.
constexpr size_t MAX_PORT_NAME_LENGTH = 188;

enum ProgressMode { PROGRESS_AUTO, PROGRESS_ALWAYS, PROGRESS_NEVER };

struct Options {
    std::string file; // "-" for standard input
    std::string host; // empty: use the port's existing key
    std::string portName = KVPRINT_DEFAULT_PORT;
    std::string modulePath;  // empty: kvport.dll beside kvprint.exe
    std::string backChannel; // empty: the printer's replies are not collected
    bool timeoutGiven = false;
    DWORD timeoutMs = 0;
    bool registryTimeoutGiven = false;
    DWORD registryTimeoutMs = 0;
    unsigned retries = 3;
    DWORD retryWaitMs = 1000;
    DWORD blockSize = 65536;
    bool keepKeys = false;
    bool reusePort = false; // with --host: an existing port's HostName may be changed for the run
    bool quiet = false;
    ProgressMode progress = PROGRESS_AUTO;
};

enum ParseResult { PARSE_RUN, PARSE_HELP, PARSE_VERSION, PARSE_ERROR };

ParseResult ParseOptions(int argc, char** argv, Options* options, std::string* error);
void PrintUsage();
void PrintVersion();
