// The listening socket and accepting connections on it.
#pragma once

#include <string>

struct Options;

// A non-blocking listening socket on the options' address and port, or -1
// with a reason.
int ListenOn(const Options& options, std::string* error);

enum AcceptResult {
    ACCEPTED,    // *fd is a non-blocking connected socket
    NOTHING_YET, // no connection within the wait, or a signal came
    ACCEPT_FAILED,
};

// Waits up to timeoutMs for one connection.
AcceptResult AcceptConnection(int listener, int timeoutMs, int* fd, std::string* peer,
                              std::string* error);
