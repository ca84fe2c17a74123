#include "connection.h"

#include "clock.h"
#include "digest.h"
#include "options.h"
#include "output.h"
#include "report.h"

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
    int output_fd; // -1: job bytes are discarded
    const Options* options;
    ConnectionRecord* record;
    Digest digest;         // off with --no-digest
    bool eof;              // the client has half-closed
    bool reply_due;        // the reply's byte count and delay are both reached
    long long quiet_since; // since when the printer has been ready to read
    long long budget;      // bytes the slow reader may still take this period
    long long period_end;  // when its current period ends, -1: none yet
};

enum Step {
    GO_ON,
    ENDED,  // the connection is over; record->end says how
    FAILED, // the printer's own fault; error says what
};

// Reads alternate between the two, so that one is hashed while the other
// is filled.
char read_buffers[2][READ_BUFFER_SIZE];
int next_buffer = 0;

const char* job_hash(Session* session) {
    if (session->record->sha256.empty())
        session->record->sha256 = digest_finish_hex(&session->digest);
    return session->record->sha256.c_str();
}

long long reply_time(const Session& session) {
    return session.record->accepted_ms + session.options->reply_delay_ms;
}

// Only --reply-delay keeps the reply back: enough job bytes are in.
bool reply_awaited(const Session& session) {
    return session.options->has_reply && !session.reply_due &&
           session.record->bytes >= session.options->reply_after;
}

bool reply_pending(const Session& session) {
    return session.reply_due &&
           session.record->reply_sent < (long long)session.options->reply.size();
}

// The slow reader has used up this period's bytes.
bool throttled(const Session& session, long long now) {
    return session.options->read_every_ms > 0 && session.budget <= 0 && now < session.period_end;
}

bool hold_over(const Session& session, long long now) {
    long long hold = session.options->hold_ms;
    if (hold < 0)
        return false; // held until the printer exits
    return now - session.record->eof_ms >= hold;
}

// Sends as much of the reply as the socket takes now.
Step send_reply(Session* session, long long now) {
    const std::string& reply = session->options->reply;
    ConnectionRecord* record = session->record;
    while (record->reply_sent < (long long)reply.size()) {
        ssize_t sent = send(session->fd, reply.data() + record->reply_sent,
                            reply.size() - (size_t)record->reply_sent, MSG_NOSIGNAL);
        if (sent > 0) {
            if (record->reply_ms < 0)
                record->reply_ms = now;
            record->reply_sent += sent;
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return GO_ON;
        int code = sent < 0 ? errno : EPIPE;
        bool reset = code == ECONNRESET || code == EPIPE;
        record->end = reset ? "rst" : "error";
        note("connection %lld: sending the reply failed after %lld bytes: %s", record->number,
             record->reply_sent, reason(code).c_str());
        return ENDED;
    }
    note("connection %lld: sent the reply (%lld bytes)", record->number, record->reply_sent);
    return GO_ON;
}

// How many bytes the next read may take: never past --reset-after, nor past
// what the slow reader has left for this period. A period starts with its
// first read.
size_t read_limit(Session* session, long long now) {
    const Options& options = *session->options;
    long long wanted = (long long)READ_BUFFER_SIZE;
    if (options.read_chunk > 0) {
        if (options.read_every_ms == 0 || now >= session->period_end) {
            session->budget = options.read_chunk;
            session->period_end = now + options.read_every_ms;
        }
        if (session->budget < wanted)
            wanted = session->budget;
    }
    if (options.reset_after >= 0 && options.reset_after - session->record->bytes < wanted)
        wanted = options.reset_after - session->record->bytes;
    return (size_t)wanted;
}

// Reads what the socket has now, as far as read_limit allows.
Step read_job(Session* session, long long now, std::string* error) {
    const Options& options = *session->options;
    ConnectionRecord* record = session->record;
    size_t wanted = read_limit(session, now);

    char* buffer = read_buffers[next_buffer];
    ssize_t got = recv(session->fd, buffer, wanted, 0);
    if (got > 0) {
        next_buffer = 1 - next_buffer;
        if (record->first_byte_ms < 0)
            record->first_byte_ms = now;
        record->bytes += got;
        session->quiet_since = now;
        if (options.read_every_ms > 0) {
            session->budget -= got;
            if (session->budget <= 0)
                session->quiet_since = session->period_end; // not ready before
        }
        digest_update(&session->digest, buffer, (size_t)got);
        return output_write(session->output_fd, buffer, (size_t)got, error) ? GO_ON : FAILED;
    }
    if (got == 0) {
        session->eof = true;
        record->eof_ms = now;
        note("connection %lld ended by the client (end of stream) after %lld bytes, sha256 %s",
             record->number, record->bytes, job_hash(session));
        if (reply_awaited(*session))
            note("connection %lld: keeping our side open for the reply, due at %lld ms",
                 record->number, reply_time(*session));
        if (options.hold_ms > 0)
            note("connection %lld: holding our side open for %lld ms", record->number,
                 options.hold_ms);
        else if (options.hold_ms < 0)
            note("connection %lld: holding our side open until the printer exits", record->number);
        return GO_ON;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return GO_ON;
    if (errno == ECONNRESET) {
        record->end = "rst";
        note("connection %lld reset by the client after %lld bytes, sha256 %s", record->number,
             record->bytes, job_hash(session));
        return ENDED;
    }
    record->end = "error";
    note("connection %lld: reading failed after %lld bytes: %s", record->number, record->bytes,
         reason(errno).c_str());
    return ENDED;
}

// poll() reported trouble while the printer was not reading (stalled, or a
// slow reader between reads): the client reset the connection, or it failed.
Step trouble_while_waiting(Session* session, bool stalled) {
    ConnectionRecord* record = session->record;
    int code = 0;
    socklen_t size = sizeof code;
    getsockopt(session->fd, SOL_SOCKET, SO_ERROR, &code, &size);
    const char* when = stalled ? "during the stall" : "between slow reads";
    if (code == 0 || code == ECONNRESET || code == EPIPE) {
        record->end = "rst";
        note("connection %lld reset by the client %s after %lld bytes, sha256 %s", record->number,
             when, record->bytes, job_hash(session));
    } else {
        record->end = "error";
        note("connection %lld failed %s after %lld bytes: %s", record->number, when, record->bytes,
             reason(code).c_str());
    }
    return ENDED;
}

// Decides whether the connection ends before the next wait; sets end.
bool ends_now(Session* session, long long now, bool* abortive) {
    const Options& options = *session->options;
    ConnectionRecord* record = session->record;
    if (stop_requested() || life_over(now)) {
        if (session->eof) {
            record->end = "fin";
        } else {
            record->end = stop_requested() ? "stopped" : "life";
            note("connection %lld cut short by %s after %lld bytes, sha256 %s", record->number,
                 stop_requested() ? "a signal" : "--life", record->bytes, job_hash(session));
        }
        return true;
    }
    if (options.reset_after >= 0 && record->bytes >= options.reset_after) {
        // A reply due by now goes out first, as far as the socket takes it.
        if (reply_pending(*session) && send_reply(session, now) == ENDED)
            return true;
        record->end = "reset-by-us";
        *abortive = true;
        note("connection %lld: resetting it after %lld bytes (--reset-after), sha256 %s",
             record->number, record->bytes, job_hash(session));
        return true;
    }
    if (session->eof && !reply_pending(*session) && !reply_awaited(*session) &&
        hold_over(*session, now)) {
        record->end = "fin";
        return true;
    }
    bool reading =
        !session->eof && now >= record->accepted_ms + options.stall_ms && !throttled(*session, now);
    if (reading && options.idle_ms > 0 && now - session->quiet_since >= options.idle_ms) {
        record->end = "timeout";
        note("connection %lld: nothing arrived for %lld ms, closing after %lld bytes, sha256 %s",
             record->number, options.idle_ms, record->bytes, job_hash(session));
        return true;
    }
    return false;
}

// The earliest moment the loop must look again without a socket event,
// -1 for none.
long long next_deadline(const Session& session, long long now, long long stall_end) {
    const Options& options = *session.options;
    long long deadline = -1;
    auto consider = [&deadline](long long moment) {
        if (deadline < 0 || moment < deadline)
            deadline = moment;
    };
    if (now < stall_end)
        consider(stall_end);
    else if (throttled(session, now))
        consider(session.period_end);
    else if (!session.eof && options.idle_ms > 0)
        consider(session.quiet_since + options.idle_ms);
    if (session.eof && options.hold_ms > 0)
        consider(session.record->eof_ms + options.hold_ms);
    if (reply_awaited(session))
        consider(reply_time(session));
    return deadline;
}

} // namespace

bool serve_connection(int fd, int listener, const Options& options, ConnectionRecord* record,
                      long long* next_queued_ms, std::string* error) {
    Session session = {};
    session.fd = fd;
    session.options = &options;
    session.record = record;
    session.period_end = -1;
    *next_queued_ms = -1;

    bool ok = output_open(options.output, record->number, &session.output_fd, error) &&
              (options.no_digest || digest_start(&session.digest, error));
    bool abortive = false;
    long long stall_end = record->accepted_ms + options.stall_ms;
    session.quiet_since = stall_end;
    if (!ok)
        record->end = "error";
    if (ok && options.stall_ms > 0)
        note("connection %lld: reading nothing for %lld ms", record->number, options.stall_ms);
    if (ok && options.read_chunk > 0 && options.read_every_ms > 0)
        note("connection %lld: reading at most %lld bytes every %lld ms", record->number,
             options.read_chunk, options.read_every_ms);

    while (ok) {
        long long now = now_ms();
        if (reply_awaited(session) && now >= reply_time(session))
            session.reply_due = true;
        if (ends_now(&session, now, &abortive))
            break;

        bool pending = reply_pending(session);
        bool stalled = now < stall_end;
        bool reading = !session.eof && !stalled && !throttled(session, now);

        // While not reading, poll() still reports a reset (POLLERR, POLLHUP),
        // which ends the connection or the hold; a half-close raises neither.
        // The listener is watched until a second client is seen waiting.
        struct pollfd watches[2] = {{fd, 0, 0}, {listener, POLLIN, 0}};
        struct pollfd& watch = watches[0];
        if (reading)
            watch.events |= POLLIN;
        if (pending)
            watch.events |= POLLOUT;
        nfds_t count = *next_queued_ms < 0 ? 2 : 1;

        int ready = poll(watches, count, poll_timeout(now, next_deadline(session, now, stall_end)));
        if (ready < 0 && errno != EINTR) {
            *error = "cannot wait on a connection: " + reason(errno);
            record->end = "error";
            ok = false;
            break;
        }
        if (ready <= 0)
            continue;
        now = now_ms();
        if (count == 2 && (watches[1].revents & POLLIN)) {
            *next_queued_ms = now;
            note("connection %lld: another client is waiting in the backlog; it is served once "
                 "this connection ends",
                 record->number);
        }

        short trouble = POLLERR | POLLHUP;
        if (pending && (watch.revents & (POLLOUT | trouble)) && send_reply(&session, now) == ENDED)
            break;
        if (reading && (watch.revents & (POLLIN | trouble))) {
            Step step = read_job(&session, now, error);
            if (step == FAILED) {
                record->end = "error";
                ok = false;
            }
            if (step != GO_ON)
                break;
        } else if (!session.eof && (watch.revents & trouble)) {
            trouble_while_waiting(&session, stalled);
            break;
        } else if (session.eof && !pending && (watch.revents & trouble)) {
            note("connection %lld: the client reset the connection while we held it",
                 record->number);
            record->end = "fin";
            break;
        }
    }

    job_hash(&session);
    output_close(session.output_fd);
    if (abortive) {
        // Linger on with a zero timeout: close() sends a reset, not an end of
        // stream.
        struct linger linger = {1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &linger, sizeof linger);
    }
    close(fd);
    record->closed_ms = now_ms();
    return ok;
}
