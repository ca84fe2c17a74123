#include "connection.h"

#include "clock.h"
#include "digest.h"
#include "options.h"
#include "output.h"
#include "report.h"
#include "stop_signal.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Large reads keep the cost per byte low on a fast stream.
const size_t READ_BUFFER_SIZE = 1024 * 1024;

// The state of one connection while it is served.
struct Session {
    int fd;
    int outputFd; // -1: job bytes are discarded
    const Options* options;
    ConnectionRecord* record;
    Digest digest;        // off with --no-digest
    bool eof;             // the client has half-closed
    bool replyDue;        // the reply's byte count and delay are both reached
    long long quietSince; // since when the printer has been ready to read
    long long budget;     // bytes the slow reader may still take this period
    long long periodEnd;  // when its current period ends, -1: none yet
};

enum Step {
    GO_ON,
    ENDED,  // the connection is over; record->end says how
    FAILED, // the printer's own fault; error says what
};

// Reads alternate between the two, so that one is hashed while the other
// is filled.
char g_readBuffers[2][READ_BUFFER_SIZE];
int g_nextBuffer = 0;

const char* JobHash(Session* session) {
    if (session->record->sha256.empty())
        session->record->sha256 = DigestFinishHex(&session->digest);
    return session->record->sha256.c_str();
}

long long ReplyTime(const Session& session) {
    return session.record->acceptedMs + session.options->replyDelayMs;
}

// Only --reply-delay keeps the reply back: enough job bytes are in.
bool ReplyAwaited(const Session& session) {
    return session.options->hasReply && !session.replyDue &&
           session.record->bytes >= session.options->replyAfter;
}

bool ReplyPending(const Session& session) {
    return session.replyDue && session.record->replySent < (long long)session.options->reply.size();
}

// The slow reader has used up this period's bytes.
bool Throttled(const Session& session, long long now) {
    return session.options->readEveryMs > 0 && session.budget <= 0 && now < session.periodEnd;
}

// A hold of -1 lasts until the printer exits.
bool HoldOver(const Session& session, long long now) {
    long long hold = session.options->holdMs;
    return hold >= 0 && now - session.record->eofMs >= hold;
}

// Sends as much of the reply as the socket takes now.
Step SendReply(Session* session, long long now) {
    const std::string& reply = session->options->reply;
    ConnectionRecord* record = session->record;
    while (record->replySent < (long long)reply.size()) {
        ssize_t sent = send(session->fd, reply.data() + record->replySent,
                            reply.size() - (size_t)record->replySent, MSG_NOSIGNAL);
        if (sent > 0) {
            if (record->replyMs < 0)
                record->replyMs = now;
            record->replySent += sent;
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return GO_ON;
        int code = sent < 0 ? errno : EPIPE;
        bool reset = code == ECONNRESET || code == EPIPE;
        record->end = reset ? "rst" : "error";
        Note("connection %lld: sending the reply failed after %lld bytes: %s", record->number,
             record->replySent, Reason(code).c_str());
        return ENDED;
    }
    Note("connection %lld: sent the reply (%lld bytes)", record->number, record->replySent);
    return GO_ON;
}

// How many bytes the next read may take: never past --reset-after, nor past
// what the slow reader has left for this period. A period starts with its
// first read.
size_t ReadLimit(Session* session, long long now) {
    const Options& options = *session->options;
    long long wanted = (long long)READ_BUFFER_SIZE;
    if (options.readChunk > 0) {
        if (options.readEveryMs == 0 || now >= session->periodEnd) {
            session->budget = options.readChunk;
            session->periodEnd = now + options.readEveryMs;
        }
        if (session->budget < wanted)
            wanted = session->budget;
    }
    if (options.resetAfter >= 0 && options.resetAfter - session->record->bytes < wanted)
        wanted = options.resetAfter - session->record->bytes;
    return (size_t)wanted;
}

// Reads what the socket has now, as far as ReadLimit allows.
Step ReadJob(Session* session, long long now, std::string* error) {
    const Options& options = *session->options;
    ConnectionRecord* record = session->record;
    size_t wanted = ReadLimit(session, now);

    char* buffer = g_readBuffers[g_nextBuffer];
    ssize_t got = recv(session->fd, buffer, wanted, 0);
    if (got > 0) {
        g_nextBuffer = 1 - g_nextBuffer;
        if (record->firstByteMs < 0)
            record->firstByteMs = now;
        record->bytes += got;
        session->quietSince = now;
        if (options.readEveryMs > 0) {
            session->budget -= got;
            if (session->budget <= 0)
                session->quietSince = session->periodEnd; // not ready before
        }
        DigestUpdate(&session->digest, buffer, (size_t)got);
        return OutputWrite(session->outputFd, buffer, (size_t)got, error) ? GO_ON : FAILED;
    }
    if (got == 0) {
        session->eof = true;
        record->eofMs = now;
        Note("connection %lld ended by the client (end of stream) after %lld bytes, sha256 %s",
             record->number, record->bytes, JobHash(session));
        if (ReplyAwaited(*session))
            Note("connection %lld: keeping our side open for the reply, due at %lld ms",
                 record->number, ReplyTime(*session));
        if (options.holdMs > 0)
            Note("connection %lld: holding our side open for %lld ms", record->number,
                 options.holdMs);
        else if (options.holdMs < 0)
            Note("connection %lld: holding our side open until the printer exits", record->number);
        return GO_ON;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return GO_ON;
    if (errno == ECONNRESET) {
        record->end = "rst";
        Note("connection %lld reset by the client after %lld bytes, sha256 %s", record->number,
             record->bytes, JobHash(session));
        return ENDED;
    }
    record->end = "error";
    Note("connection %lld: reading failed after %lld bytes: %s", record->number, record->bytes,
         Reason(errno).c_str());
    return ENDED;
}

// poll() reported trouble while the printer was not reading (stalled, or a
// slow reader between reads): the client reset the connection, or it failed.
Step TroubleWhileWaiting(Session* session, bool stalled) {
    ConnectionRecord* record = session->record;
    int code = 0;
    socklen_t size = sizeof code;
    getsockopt(session->fd, SOL_SOCKET, SO_ERROR, &code, &size);
    const char* when = stalled ? "during the stall" : "between slow reads";
    if (code == 0 || code == ECONNRESET || code == EPIPE) {
        record->end = "rst";
        Note("connection %lld reset by the client %s after %lld bytes, sha256 %s", record->number,
             when, record->bytes, JobHash(session));
    } else {
        record->end = "error";
        Note("connection %lld failed %s after %lld bytes: %s", record->number, when, record->bytes,
             Reason(code).c_str());
    }
    return ENDED;
}

// Decides whether the connection ends before the next wait; sets end.
bool EndsNow(Session* session, long long now, bool* abortive) {
    const Options& options = *session->options;
    ConnectionRecord* record = session->record;
    if (StopRequested() || LifeOver(now)) {
        if (session->eof) {
            record->end = "fin";
        } else {
            record->end = StopRequested() ? "stopped" : "life";
            Note("connection %lld cut short by %s after %lld bytes, sha256 %s", record->number,
                 StopRequested() ? "a signal" : "--life", record->bytes, JobHash(session));
        }
        return true;
    }
    if (options.resetAfter >= 0 && record->bytes >= options.resetAfter) {
        // A reply due by now goes out first, as far as the socket takes it.
        if (ReplyPending(*session) && SendReply(session, now) == ENDED)
            return true;
        record->end = "reset-by-us";
        *abortive = true;
        Note("connection %lld: resetting it after %lld bytes (--reset-after), sha256 %s",
             record->number, record->bytes, JobHash(session));
        return true;
    }
    if (session->eof && !ReplyPending(*session) && !ReplyAwaited(*session) &&
        HoldOver(*session, now)) {
        record->end = "fin";
        return true;
    }
    bool reading =
        !session->eof && now >= record->acceptedMs + options.stallMs && !Throttled(*session, now);
    if (reading && options.idleMs > 0 && now - session->quietSince >= options.idleMs) {
        record->end = "timeout";
        Note("connection %lld: nothing arrived for %lld ms, closing after %lld bytes, sha256 %s",
             record->number, options.idleMs, record->bytes, JobHash(session));
        return true;
    }
    return false;
}

// The earliest moment the loop must look again without a socket event,
// -1 for none.
long long NextDeadline(const Session& session, long long now, long long stallEnd) {
    const Options& options = *session.options;
    long long deadline = -1;
    auto consider = [&deadline](long long moment) {
        if (deadline < 0 || moment < deadline)
            deadline = moment;
    };
    if (now < stallEnd)
        consider(stallEnd);
    else if (Throttled(session, now))
        consider(session.periodEnd);
    else if (!session.eof && options.idleMs > 0)
        consider(session.quietSince + options.idleMs);
    if (session.eof && options.holdMs > 0)
        consider(session.record->eofMs + options.holdMs);
    if (ReplyAwaited(session))
        consider(ReplyTime(session));
    return deadline;
}

} // namespace

bool ServeConnection(int fd, int listener, const Options& options, ConnectionRecord* record,
                     long long* nextQueuedMs, std::string* error) {
    Session session = {};
    session.fd = fd;
    session.options = &options;
    session.record = record;
    session.periodEnd = -1;
    *nextQueuedMs = -1;

    bool ok = OutputOpen(options.output, record->number, &session.outputFd, error) &&
              (options.noDigest || DigestStart(&session.digest, error));
    bool abortive = false;
    long long stallEnd = record->acceptedMs + options.stallMs;
    session.quietSince = stallEnd;
    if (!ok)
        record->end = "error";
    if (ok && options.stallMs > 0)
        Note("connection %lld: reading nothing for %lld ms", record->number, options.stallMs);
    if (ok && options.readChunk > 0 && options.readEveryMs > 0)
        Note("connection %lld: reading at most %lld bytes every %lld ms", record->number,
             options.readChunk, options.readEveryMs);

    while (ok) {
        long long now = NowMs();
        if (ReplyAwaited(session) && now >= ReplyTime(session))
            session.replyDue = true;
        if (EndsNow(&session, now, &abortive))
            break;

        bool pending = ReplyPending(session);
        bool stalled = now < stallEnd;
        bool reading = !session.eof && !stalled && !Throttled(session, now);

        // While not reading, poll() still reports a reset (POLLERR, POLLHUP),
        // which ends the connection or the hold; a half-close raises neither.
        // The listener is watched until a second client is seen waiting.
        struct pollfd watches[2] = {{fd, 0, 0}, {listener, POLLIN, 0}};
        struct pollfd& watch = watches[0];
        if (reading)
            watch.events |= POLLIN;
        if (pending)
            watch.events |= POLLOUT;
        nfds_t count = *nextQueuedMs < 0 ? 2 : 1;

        int ready = poll(watches, count, PollTimeout(now, NextDeadline(session, now, stallEnd)));
        if (ready < 0 && errno != EINTR) {
            *error = "cannot wait on a connection: " + Reason(errno);
            record->end = "error";
            ok = false;
            break;
        }
        if (ready <= 0)
            continue;
        now = NowMs();
        if (count == 2 && (watches[1].revents & POLLIN)) {
            *nextQueuedMs = now;
            Note("connection %lld: another client is waiting in the backlog; it is served once "
                 "this connection ends",
                 record->number);
        }

        short trouble = POLLERR | POLLHUP;
        if (pending && (watch.revents & (POLLOUT | trouble)) && SendReply(&session, now) == ENDED)
            break;
        if (reading && (watch.revents & (POLLIN | trouble))) {
            Step step = ReadJob(&session, now, error);
            if (step == FAILED) {
                record->end = "error";
                ok = false;
            }
            if (step != GO_ON)
                break;
        } else if (!session.eof && (watch.revents & trouble)) {
            TroubleWhileWaiting(&session, stalled);
            break;
        } else if (session.eof && !pending && (watch.revents & trouble)) {
            Note("connection %lld: the client reset the connection while we held it",
                 record->number);
            record->end = "fin";
            break;
        }
    }

    JobHash(&session);
    OutputClose(session.outputFd);
    if (abortive) {
        // Linger on with a zero timeout: close() sends a reset, not an end of
        // stream.
        struct linger linger = {1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &linger, sizeof linger);
    }
    close(fd);
    record->closedMs = NowMs();
    return ok;
}
