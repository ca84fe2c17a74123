#include "listener.h"

#include "options.h"
#include "report.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::string AddressText(const struct sockaddr_in& address) {
    char host[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(address.sin_port));
}

} // namespace

int ListenOn(const Options& options, std::string* error) {
    std::string where = options.address + ":" + std::to_string(options.port);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = "cannot create a socket: " + Reason(errno);
        return -1;
    }
    auto fail = [fd, error](const std::string& what) {
        *error = what + ": " + Reason(errno);
        close(fd);
        return -1;
    };
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return fail("cannot set SO_REUSEADDR");
    // Set before listen so that accepted sockets inherit the small window.
    int size = (int)options.rcvbuf;
    if (options.rcvbuf > 0 && setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0)
        return fail("cannot set SO_RCVBUF");

    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)options.port);
    inet_pton(AF_INET, options.address.c_str(), &address.sin_addr);
    if (bind(fd, (struct sockaddr*)&address, sizeof address) != 0 || listen(fd, 16) != 0)
        return fail("cannot listen on " + where);
    return fd;
}

AcceptResult AcceptConnection(int listener, int timeoutMs, int* fd, std::string* peer,
                              std::string* error) {
    struct pollfd waiting = {listener, POLLIN, 0};
    int ready = poll(&waiting, 1, timeoutMs);
    if (ready < 0 && errno != EINTR) {
        *error = "cannot wait for connections: " + Reason(errno);
        return ACCEPT_FAILED;
    }
    if (ready <= 0)
        return NOTHING_YET;

    struct sockaddr_in address = {};
    socklen_t length = sizeof address;
    int accepted =
        accept4(listener, (struct sockaddr*)&address, &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (accepted < 0) {
        // A client that gave up before we accepted it is no error of ours.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
            return NOTHING_YET;
        *error = "cannot accept a connection: " + Reason(errno);
        return ACCEPT_FAILED;
    }
    *fd = accepted;
    *peer = AddressText(address);
    return ACCEPTED;
}
