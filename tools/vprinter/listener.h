// The listening socket and accepting connections on it.
#pragma once

#include <string>

struct Options;

// A non-blocking listening socket on the options' address and port, or -1
// with a reason.
int listen_on(const Options& options, std::string* error);

enum AcceptResult {
    ACCEPTED,    // *fd is a non-blocking connected socket
    NOTHING_YET, // no connection within the wait, or a signal came
    ACCEPT_FAILED,
};

// Waits up to timeout_ms for one connection.
AcceptResult accept_connection(int listener, int timeout_ms, int* fd, std::string* peer,
                               std::string* error);
