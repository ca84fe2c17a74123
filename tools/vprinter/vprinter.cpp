// vprinter: a raw TCP print server on loopback for tests and demos. It takes
// jobs one connection at a time, records what it saw, and can misbehave on
// purpose (stall, hold, reset, reply) to exercise a client's edge cases.
#include "clock.h"
#include "connection.h"
#include "listener.h"
#include "options.h"
#include "output.h"
#include "report.h"
#include "stop_signal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Written through a temporary file so that a test waiting for it never
// reads it empty.
bool WriteReadyFile(const std::string& path, std::string* error) {
    std::string temporary = path + ".tmp." + std::to_string(getpid());
    FILE* file = fopen(temporary.c_str(), "w");
    bool ok = file && fprintf(file, "%d\n", (int)getpid()) > 0;
    if (file && fclose(file) != 0)
        ok = false;
    if (ok && rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    *error = "cannot write ready file " + path + ": " + Reason(errno);
    unlink(temporary.c_str());
    return false;
}

int Fail(const std::string& error) {
    fprintf(stderr, "vprinter: %s\n", error.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    ParseResult parsed = ParseOptions(argc, argv, &options, &error);
    if (parsed == PARSE_SHOW) {
        fputs(error.c_str(), stdout);
        return 0;
    }
    if (parsed == PARSE_ERROR) {
        fprintf(stderr, "vprinter: %s (see vprinter --help)\n", error.c_str());
        return 2;
    }

    ClockStart(options.lifeMs);
    CatchStopSignals();
    NotesQuiet(options.quiet);

    if (!ReportOpen(options.report, &error) || !OutputCheck(options.output, &error))
        return Fail(error);
    int listener = ListenOn(options, &error);
    if (listener < 0)
        return Fail(error);
    Note("listening on %s:%d", options.address.c_str(), options.port);
    if (!options.readyFile.empty() && !WriteReadyFile(options.readyFile, &error))
        return Fail(error);

    long long finished = 0;
    long long queuedMs = -1; // a client seen waiting while the last one was served
    for (;;) {
        if (options.connections > 0 && finished >= options.connections)
            break;
        long long now = NowMs();
        if (StopRequested()) {
            Note("stopping on a signal");
            break;
        }
        if (LifeOver(now)) {
            Note("life of %lld ms is over", options.lifeMs);
            break;
        }

        int fd = -1;
        ConnectionRecord record;
        AcceptResult accepted =
            AcceptConnection(listener, PollTimeout(now, -1), &fd, &record.peer, &error);
        if (accepted == ACCEPT_FAILED)
            return Fail(error);
        if (accepted == NOTHING_YET) {
            queuedMs = -1; // a waiting client that gave up is no longer waiting
            continue;
        }

        record.number = finished + 1;
        record.acceptedMs = NowMs();
        record.queuedMs = queuedMs;
        if (queuedMs >= 0)
            Note("connection %lld from %s, waiting in the backlog since %lld ms or before",
                 record.number, record.peer.c_str(), queuedMs);
        else
            Note("connection %lld from %s", record.number, record.peer.c_str());
        bool served = ServeConnection(fd, listener, options, &record, &queuedMs, &error);
        finished++;
        Note("connection %lld closed by us at %lld ms (end=%s)", record.number, record.closedMs,
             record.end);
        if (!ReportLine(ConnectionLine(record), &error))
            return Fail(error);
        if (!served)
            return Fail(error);
    }

    if (queuedMs >= 0)
        Note("a client waiting in the backlog since %lld ms was not served", queuedMs);
    close(listener);
    if (!ReportLine("done connections=" + std::to_string(finished), &error))
        return Fail(error);
    Note("done after %lld connection%s", finished, finished == 1 ? "" : "s");
    return 0;
}
