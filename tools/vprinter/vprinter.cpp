// vprinter: a raw TCP print server on loopback for tests and demos. It takes
// jobs one connection at a time, records what it saw, and can misbehave on
// purpose (stall, hold, reset, reply) to exercise a client's edge cases.
#include "clock.h"
#include "connection.h"
#include "listener.h"
#include "options.h"
#include "output.h"
#include "report.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Written through a temporary file so that a test waiting for it never
// reads it empty.
bool write_ready_file(const std::string& path, std::string* error) {
    std::string temporary = path + ".tmp." + std::to_string(getpid());
    FILE* file = fopen(temporary.c_str(), "w");
    bool ok = file && fprintf(file, "%d\n", (int)getpid()) > 0;
    if (file && fclose(file) != 0)
        ok = false;
    if (ok && rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    *error = "cannot write ready file " + path + ": " + reason(errno);
    unlink(temporary.c_str());
    return false;
}

int fail(const std::string& error) {
    fprintf(stderr, "vprinter: %s\n", error.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    ParseResult parsed = parse_options(argc, argv, &options, &error);
    if (parsed == PARSE_SHOW) {
        fputs(error.c_str(), stdout);
        return 0;
    }
    if (parsed == PARSE_ERROR) {
        fprintf(stderr, "vprinter: %s (see vprinter --help)\n", error.c_str());
        return 2;
    }

    clock_start(options.life_ms);
    signal(SIGPIPE, SIG_IGN);
    catch_stop_signals();
    notes_quiet(options.quiet);

    if (!report_open(options.report, &error) || !output_check(options.output, &error))
        return fail(error);
    int listener = listen_on(options, &error);
    if (listener < 0)
        return fail(error);
    note("listening on %s:%d", options.address.c_str(), options.port);
    if (!options.ready_file.empty() && !write_ready_file(options.ready_file, &error))
        return fail(error);

    long long finished = 0;
    long long queued_ms = -1; // a client seen waiting while the last one was served
    for (;;) {
        if (options.connections > 0 && finished >= options.connections)
            break;
        long long now = now_ms();
        if (stop_requested()) {
            note("stopping on a signal");
            break;
        }
        if (life_over(now)) {
            note("life of %lld ms is over", options.life_ms);
            break;
        }

        int fd = -1;
        ConnectionRecord record;
        AcceptResult accepted =
            accept_connection(listener, poll_timeout(now, -1), &fd, &record.peer, &error);
        if (accepted == ACCEPT_FAILED)
            return fail(error);
        if (accepted == NOTHING_YET) {
            queued_ms = -1; // a waiting client that gave up is no longer waiting
            continue;
        }

        record.number = finished + 1;
        record.accepted_ms = now_ms();
        record.queued_ms = queued_ms;
        if (queued_ms >= 0)
            note("connection %lld from %s, waiting in the backlog since %lld ms or before",
                 record.number, record.peer.c_str(), queued_ms);
        else
            note("connection %lld from %s", record.number, record.peer.c_str());
        bool served = serve_connection(fd, listener, options, &record, &queued_ms, &error);
        finished++;
        note("connection %lld closed by us at %lld ms (end=%s)", record.number, record.closed_ms,
             record.end);
        if (!report_line(connection_line(record), &error))
            return fail(error);
        if (!served)
            return fail(error);
    }

    if (queued_ms >= 0)
        note("a client waiting in the backlog since %lld ms was not served", queued_ms);
    close(listener);
    if (!report_line("done connections=" + std::to_string(finished), &error))
        return fail(error);
    note("done after %lld connection%s", finished, finished == 1 ? "" : "s");
    return 0;
}
