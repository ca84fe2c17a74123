#include "report.h"

#include "connection.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

int report_fd = -1; // -1: standard output
bool quiet_notes = false;

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= (size_t)written;
    }
    return true;
}

// "-" stands for a moment that did not happen.
std::string moment(long long ms) {
    return ms < 0 ? "-" : std::to_string(ms);
}

} // namespace

bool report_open(const std::string& path, std::string* error) {
    if (path.empty())
        return true;
    report_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (report_fd < 0) {
        *error = "cannot write report " + path + ": " + reason(errno);
        return false;
    }
    return true;
}

bool report_line(const std::string& line, std::string* error) {
    if (report_fd < 0) {
        if (fputs(line.c_str(), stdout) < 0 || fputc('\n', stdout) < 0 || fflush(stdout) != 0) {
            *error = std::string("cannot write report to standard output: ") + reason(errno);
            return false;
        }
        return true;
    }
    // One write of the whole line, appended: a reader sees the lines so far and at most the
    // start of this one, which it leaves until its newline is there.
    std::string whole = line + '\n';
    if (!write_all(report_fd, whole.data(), whole.size())) {
        *error = std::string("cannot write report: ") + reason(errno);
        return false;
    }
    return true;
}

std::string connection_line(const ConnectionRecord& record) {
    long long held = -1;
    if (record.eof_ms >= 0 && record.closed_ms >= 0)
        held = record.closed_ms - record.eof_ms;
    return "connection=" + std::to_string(record.number) + " peer=" + record.peer +
           " bytes=" + std::to_string(record.bytes) + " sha256=" + record.sha256 +
           " end=" + record.end + " accepted_ms=" + moment(record.accepted_ms) +
           " first_byte_ms=" + moment(record.first_byte_ms) + " eof_ms=" + moment(record.eof_ms) +
           " closed_ms=" + moment(record.closed_ms) + " hold_ms=" + moment(held) +
           " reply_bytes=" + std::to_string(record.reply_sent) +
           " reply_ms=" + moment(record.reply_ms) + " queued_ms=" + moment(record.queued_ms);
}

std::string reason(int code) {
    std::string text = strerror(code);
    if (!text.empty())
        text[0] = (char)tolower((unsigned char)text[0]);
    return text;
}

void notes_quiet(bool quiet) {
    quiet_notes = quiet;
}

void note(const char* format, ...) {
    if (quiet_notes)
        return;
    // One fprintf per note so that a note is one write on the unbuffered stream.
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    fprintf(stderr, "vprinter: %s\n", text);
}
