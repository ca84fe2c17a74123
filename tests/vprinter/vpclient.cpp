// vpclient: a tiny raw TCP print client for the vprinter tests. It sends a
// file, ends the connection the way it is told, collects what the printer
// sends back and prints one line of what it saw:
//   sent=N received=N received_at_pause=N|- sent_all_ms=T|- printer_closed_ms=T|-
//   result=eof|reset|reset-sent|closed|gave-up|timeout|error [sent_at_probe=N]
// Times are milliseconds since the connection was made.
#include "tools/common/decimal_option.h"

#include <CLI/CLI.hpp>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Settings {
    std::string address = "127.0.0.1";
    int port = 9100;
    std::string sendFile;
    std::string recvFile;
    long long sndbuf = 0;
    long long pauseAfter = -1; // -1: no pause
    long long pauseMs = 0;
    std::string end = "fin";
    long long limitMs = 10000;
    long long giveUpMs = -1; // -1: read until the printer closes
    long long probeMs = -1;
};

long long NowMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

std::string Moment(long long ms) {
    return ms < 0 ? "-" : std::to_string(ms);
}

bool ReadFile(const std::string& path, std::string* bytes) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return false;
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes->append(buffer, got);
    fclose(file);
    return true;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && ok;
}

// A whole number in decimal (CLI11 alone would read "010" as 8), within [min, max].
template <typename Number>
void AddNumber(CLI::App& app, const char* names, Number* target, long long min, long long max,
               const char* type, const char* help) {
    app.add_option(names, *target, help)
        ->type_name(type)
        ->transform(DecimalNumber())
        ->check(CLI::Range(min, max));
}

// Fills s from the command line; false when the client is to exit at once with *status (0 after
// the help, 2 for a bad command line).
bool ParseSettings(int argc, char** argv, Settings* s, int* status) {
    const long long maxMs = 24LL * 3600 * 1000; // a day is plenty for a test client
    CLI::App app("A raw TCP print client for the vprinter tests.", "vpclient");
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.get_formatter()->column_width(24);
    app.add_option("-a", s->address, "printer address (default 127.0.0.1)")
        ->type_name("ADDR")
        ->check(CLI::ValidIPV4);
    AddNumber(app, "-p", &s->port, 1, 65535, "PORT", "printer port (default 9100)");
    app.add_option("--send", s->sendFile, "job bytes to send (default: none)")->type_name("FILE");
    AddNumber(app, "--sndbuf", &s->sndbuf, 1, INT_MAX, "N", "SO_SNDBUF before connecting");
    AddNumber(app, "--pause-after", &s->pauseAfter, 0, LLONG_MAX, "N",
              "after N bytes are sent, send nothing for --pause MS");
    AddNumber(app, "--pause", &s->pauseMs, 0, maxMs, "MS", "the length of that pause");
    // fin: half-close, then read until the printer closes; rst: reset at once; wait: read until
    // the printer closes, no half-close; close: close at once, leaving the system to deliver what
    // it still holds.
    app.add_option("--end", s->end, "how to end after sending (default fin)")
        ->type_name("fin|rst|wait|close")
        ->check(CLI::IsMember({"fin", "rst", "wait", "close"}));
    AddNumber(app, "--give-up", &s->giveUpMs, 0, maxMs, "MS",
              "after sending, read at most MS ms, then reset");
    app.add_option("--recv", s->recvFile, "save what the printer sent")->type_name("FILE");
    AddNumber(app, "--probe", &s->probeMs, 0, maxMs, "MS",
              "also print sent_at_probe: bytes sent by MS ms");
    AddNumber(app, "--limit", &s->limitMs, 1, maxMs, "MS", "give up after MS ms (default 10000)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        printf("%s", app.help().c_str());
        *status = 0;
        return false;
    } catch (const CLI::ParseError& failed) {
        fprintf(stderr, "vpclient: %s (see --help)\n", failed.what());
        *status = 2;
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    Settings s;
    int status = 0;
    if (!ParseSettings(argc, argv, &s, &status))
        return status;

    std::string job;
    if (!s.sendFile.empty() && !ReadFile(s.sendFile, &job)) {
        fprintf(stderr, "vpclient: cannot read %s\n", s.sendFile.c_str());
        return 1;
    }

    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (s.sndbuf > 0) {
        int size = (int)s.sndbuf;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)s.port);
    if (inet_pton(AF_INET, s.address.c_str(), &address.sin_addr) != 1) {
        fprintf(stderr, "vpclient: -a wants an IPv4 address\n");
        return 2;
    }
    if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
        fprintf(stderr, "vpclient: cannot connect: %s\n", strerror(errno));
        return 1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

    long long start = NowMs();
    size_t sent = 0;
    std::string received;
    long long pauseEnd = -1;        // -1: the pause has not begun
    long long receivedAtPause = -1; // what had arrived when it ended
    long long sentAllMs = -1;
    long long printerClosedMs = -1;
    long long sentAtProbe = -1;
    const char* result = "timeout";

    for (;;) {
        long long now = NowMs();
        if (now - start >= s.limitMs)
            break;
        if (s.probeMs >= 0 && sentAtProbe < 0 && now - start >= s.probeMs)
            sentAtProbe = (long long)sent;
        if (s.pauseAfter >= 0 && pauseEnd < 0 && (long long)sent >= s.pauseAfter)
            pauseEnd = now + s.pauseMs;
        bool pausing = pauseEnd >= 0 && now < pauseEnd;
        if (pauseEnd >= 0 && !pausing && receivedAtPause < 0)
            receivedAtPause = (long long)received.size();

        // Like a client whose drain timed out and that then resets.
        if (sentAllMs >= 0 && s.giveUpMs >= 0 && now - start - sentAllMs >= s.giveUpMs) {
            struct linger linger = {1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &linger, sizeof linger);
            result = "gave-up";
            break;
        }
        if (sent == job.size() && !pausing && sentAllMs < 0) {
            sentAllMs = now - start;
            if (s.end == "fin")
                shutdown(fd, SHUT_WR);
            if (s.end == "rst") {
                struct linger linger = {1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &linger, sizeof linger);
                result = "reset-sent";
                break;
            }
            if (s.end == "close") {
                // Like a client that ends its job and exits: the system goes
                // on sending what it holds, and answers any reply with a reset.
                close(fd);
                fd = -1;
                result = "closed";
                break;
            }
        }

        struct pollfd watch = {fd, POLLIN, 0};
        if (sent < job.size() && !pausing)
            watch.events |= POLLOUT;
        long long wait = 100;
        if (pausing && pauseEnd - now < wait)
            wait = pauseEnd - now;
        if (poll(&watch, 1, (int)wait) <= 0)
            continue;
        now = NowMs();

        if (watch.events & POLLOUT && watch.revents & (POLLOUT | POLLERR)) {
            size_t chunk = job.size() - sent;
            if (chunk > 65536)
                chunk = 65536;
            if (s.pauseAfter >= 0 && pauseEnd < 0 && (long long)(sent + chunk) > s.pauseAfter)
                chunk = (size_t)s.pauseAfter - sent;
            ssize_t n = send(fd, job.data() + sent, chunk, MSG_NOSIGNAL);
            if (n > 0) {
                sent += (size_t)n;
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                result = (errno == ECONNRESET || errno == EPIPE) ? "reset" : "error";
                break;
            }
        }
        if (watch.revents & (POLLIN | POLLERR | POLLHUP)) {
            char buffer[65536];
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                received.append(buffer, (size_t)n);
            } else if (n == 0) {
                printerClosedMs = now - start;
                result = "eof";
                break;
            } else if (errno != EAGAIN && errno != EINTR) {
                printerClosedMs = now - start;
                result = errno == ECONNRESET ? "reset" : "error";
                break;
            }
        }
    }
    if (receivedAtPause < 0 && pauseEnd >= 0 && NowMs() >= pauseEnd)
        receivedAtPause = (long long)received.size();
    if (fd >= 0)
        close(fd);

    if (!s.recvFile.empty() && !WriteFile(s.recvFile, received)) {
        fprintf(stderr, "vpclient: cannot write %s\n", s.recvFile.c_str());
        return 1;
    }
    printf("sent=%zu received=%zu received_at_pause=%s sent_all_ms=%s "
           "printer_closed_ms=%s result=%s",
           sent, received.size(), Moment(receivedAtPause).c_str(), Moment(sentAllMs).c_str(),
           Moment(printerClosedMs).c_str(), result);
    if (s.probeMs >= 0)
        printf(" sent_at_probe=%s", Moment(sentAtProbe).c_str());
    printf("\n");
    return 0;
}
