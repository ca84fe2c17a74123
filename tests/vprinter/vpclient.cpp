// vpclient: a tiny raw TCP print client for the vprinter tests. It sends a
// file, ends the connection the way it is told, collects what the printer
// sends back and prints one line of what it saw:
//   sent=N received=N received_at_pause=N|- sent_all_ms=T|- printer_closed_ms=T|-
//   result=eof|reset|reset-sent|closed|gave-up|timeout|error [sent_at_probe=N]
// Times are milliseconds since the connection was made.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <getopt.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char USAGE[] = "usage: vpclient [options]\n"
                     "  -a ADDR             printer address (default 127.0.0.1)\n"
                     "  -p PORT             printer port (default 9100)\n"
                     "  --send FILE         job bytes to send (default: none)\n"
                     "  --sndbuf N          SO_SNDBUF before connecting\n"
                     "  --pause-after N     after N bytes are sent, send nothing for --pause MS\n"
                     "  --pause MS\n"
                     "  --end fin|rst|wait|close\n"
                     "                      after sending: half-close and read until the\n"
                     "                      printer closes (fin, default); reset at once (rst);\n"
                     "                      read until the printer closes, no half-close (wait);\n"
                     "                      close at once, leaving the system to deliver what\n"
                     "                      it still holds (close)\n"
                     "  --give-up MS        after sending, read at most MS ms, then reset\n"
                     "  --recv FILE         save what the printer sent\n"
                     "  --probe MS          also print sent_at_probe: bytes sent by MS ms\n"
                     "  --limit MS          give up after MS ms (default 10000)\n";

struct Settings {
    std::string address = "127.0.0.1";
    int port = 9100;
    std::string send_file;
    std::string recv_file;
    long long sndbuf = 0;
    long long pause_after = -1; // -1: no pause
    long long pause_ms = 0;
    std::string end = "fin";
    long long limit_ms = 10000;
    long long give_up_ms = -1; // -1: read until the printer closes
    long long probe_ms = -1;
};

long long now_ms() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

std::string moment(long long ms) {
    return ms < 0 ? "-" : std::to_string(ms);
}

bool read_file(const std::string& path, std::string* bytes) {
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

bool write_file(const std::string& path, const std::string& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && ok;
}

int usage_error(const char* message) {
    fprintf(stderr, "vpclient: %s\n%s", message, USAGE);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    Settings s;
    const struct option options[] = {
        {"send", required_argument, nullptr, 's'},
        {"recv", required_argument, nullptr, 'R'},
        {"sndbuf", required_argument, nullptr, 'b'},
        {"pause-after", required_argument, nullptr, 'A'},
        {"pause", required_argument, nullptr, 'P'},
        {"end", required_argument, nullptr, 'e'},
        {"limit", required_argument, nullptr, 'l'},
        {"give-up", required_argument, nullptr, 'g'},
        {"probe", required_argument, nullptr, 'o'},
        {nullptr, 0, nullptr, 0},
    };
    int code;
    while ((code = getopt_long(argc, argv, "a:p:", options, nullptr)) != -1) {
        switch (code) {
        case 'a':
            s.address = optarg;
            break;
        case 'p':
            s.port = atoi(optarg);
            break;
        case 's':
            s.send_file = optarg;
            break;
        case 'R':
            s.recv_file = optarg;
            break;
        case 'b':
            s.sndbuf = atoll(optarg);
            break;
        case 'A':
            s.pause_after = atoll(optarg);
            break;
        case 'P':
            s.pause_ms = atoll(optarg);
            break;
        case 'e':
            s.end = optarg;
            break;
        case 'l':
            s.limit_ms = atoll(optarg);
            break;
        case 'g':
            s.give_up_ms = atoll(optarg);
            break;
        case 'o':
            s.probe_ms = atoll(optarg);
            break;
        default:
            return usage_error("bad option");
        }
    }
    if (s.end != "fin" && s.end != "rst" && s.end != "wait" && s.end != "close")
        return usage_error("--end wants fin, rst, wait or close");

    std::string job;
    if (!s.send_file.empty() && !read_file(s.send_file, &job)) {
        fprintf(stderr, "vpclient: cannot read %s\n", s.send_file.c_str());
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
    if (inet_pton(AF_INET, s.address.c_str(), &address.sin_addr) != 1)
        return usage_error("-a wants an IPv4 address");
    if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
        fprintf(stderr, "vpclient: cannot connect: %s\n", strerror(errno));
        return 1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

    long long start = now_ms();
    size_t sent = 0;
    std::string received;
    long long pause_end = -1;         // -1: the pause has not begun
    long long received_at_pause = -1; // what had arrived when it ended
    long long sent_all_ms = -1;
    long long printer_closed_ms = -1;
    long long sent_at_probe = -1;
    const char* result = "timeout";

    for (;;) {
        long long now = now_ms();
        if (now - start >= s.limit_ms)
            break;
        if (s.probe_ms >= 0 && sent_at_probe < 0 && now - start >= s.probe_ms)
            sent_at_probe = (long long)sent;
        if (s.pause_after >= 0 && pause_end < 0 && (long long)sent >= s.pause_after)
            pause_end = now + s.pause_ms;
        bool pausing = pause_end >= 0 && now < pause_end;
        if (pause_end >= 0 && !pausing && received_at_pause < 0)
            received_at_pause = (long long)received.size();

        // Like a client whose drain timed out and that then resets.
        if (sent_all_ms >= 0 && s.give_up_ms >= 0 && now - start - sent_all_ms >= s.give_up_ms) {
            struct linger linger = {1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &linger, sizeof linger);
            result = "gave-up";
            break;
        }
        if (sent == job.size() && !pausing && sent_all_ms < 0) {
            sent_all_ms = now - start;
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
        if (pausing && pause_end - now < wait)
            wait = pause_end - now;
        if (poll(&watch, 1, (int)wait) <= 0)
            continue;
        now = now_ms();

        if (watch.events & POLLOUT && watch.revents & (POLLOUT | POLLERR)) {
            size_t chunk = job.size() - sent;
            if (chunk > 65536)
                chunk = 65536;
            if (s.pause_after >= 0 && pause_end < 0 && (long long)(sent + chunk) > s.pause_after)
                chunk = (size_t)s.pause_after - sent;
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
                printer_closed_ms = now - start;
                result = "eof";
                break;
            } else if (errno != EAGAIN && errno != EINTR) {
                printer_closed_ms = now - start;
                result = errno == ECONNRESET ? "reset" : "error";
                break;
            }
        }
    }
    if (received_at_pause < 0 && pause_end >= 0 && now_ms() >= pause_end)
        received_at_pause = (long long)received.size();
    if (fd >= 0)
        close(fd);

    if (!s.recv_file.empty() && !write_file(s.recv_file, received)) {
        fprintf(stderr, "vpclient: cannot write %s\n", s.recv_file.c_str());
        return 1;
    }
    printf("sent=%zu received=%zu received_at_pause=%s sent_all_ms=%s "
           "printer_closed_ms=%s result=%s",
           sent, received.size(), moment(received_at_pause).c_str(), moment(sent_all_ms).c_str(),
           moment(printer_closed_ms).c_str(), result);
    if (s.probe_ms >= 0)
        printf(" sent_at_probe=%s", moment(sent_at_probe).c_str());
    printf("\n");
    return 0;
}
