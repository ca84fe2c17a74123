#include "report.h"

#include "connection.h"
#include "output.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_reportFd = -1; // -1: standard output
bool g_quietNotes = false;

// "-" stands for a moment that did not happen.
std::string Moment(long long ms) {
    return ms < 0 ? "-" : std::to_string(ms);
}

} // namespace

bool ReportOpen(const std::string& path, std::string* error) {
    if (path.empty())
        return true;
    g_reportFd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (g_reportFd < 0) {
        *error = "cannot write report " + path + ": " + Reason(errno);
        return false;
    }
    return true;
}

bool ReportLine(const std::string& line, std::string* error) {
    if (g_reportFd < 0) {
        if (fputs(line.c_str(), stdout) < 0 || fputc('\n', stdout) < 0 || fflush(stdout) != 0) {
            *error = std::string("cannot write report to standard output: ") + Reason(errno);
            return false;
        }
        return true;
    }
    // One write of the whole line, appended: a reader sees the lines so far and at most the
    // start of this one, which it leaves until its newline is there.
    std::string whole = line + '\n';
    if (!WriteAll(g_reportFd, whole.data(), whole.size())) {
        *error = std::string("cannot write report: ") + Reason(errno);
        return false;
    }
    return true;
}

std::string ConnectionLine(const ConnectionRecord& record) {
    long long held = -1;
    if (record.eofMs >= 0 && record.closedMs >= 0)
        held = record.closedMs - record.eofMs;
    return "connection=" + std::to_string(record.number) + " peer=" + record.peer +
           " bytes=" + std::to_string(record.bytes) + " sha256=" + record.sha256 +
           " end=" + record.end + " accepted_ms=" + Moment(record.acceptedMs) +
           " first_byte_ms=" + Moment(record.firstByteMs) + " eof_ms=" + Moment(record.eofMs) +
           " closed_ms=" + Moment(record.closedMs) + " hold_ms=" + Moment(held) +
           " reply_bytes=" + std::to_string(record.replySent) +
           " reply_ms=" + Moment(record.replyMs) + " queued_ms=" + Moment(record.queuedMs);
}

std::string Reason(int code) {
    std::string text = strerror(code);
    if (!text.empty())
        text[0] = (char)tolower((unsigned char)text[0]);
    return text;
}

void NotesQuiet(bool quiet) {
    g_quietNotes = quiet;
}

void Note(const char* format, ...) {
    if (g_quietNotes)
        return;
    // One fprintf per note so that a note is one write on the unbuffered stream.
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    fprintf(stderr, "vprinter: %s\n", text);
}
