#include "output.h"

#include "options.h"
#include "report.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

int OpenForAppend(const std::string& path, std::string* error) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        *error = "cannot open output " + path + ": " + Reason(errno);
    return fd;
}

} // namespace

bool OutputCheck(const std::string& pattern, std::string* error) {
    if (pattern.empty() || pattern.find("%n") != std::string::npos)
        return true;
    int fd = OpenForAppend(pattern, error);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

bool OutputOpen(const std::string& pattern, long long number, int* fd, std::string* error) {
    *fd = -1;
    if (pattern.empty())
        return true;
    *fd = OpenForAppend(OutputPathFor(pattern, number), error);
    return *fd >= 0;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            errno = written < 0 ? errno : 0;
            return false;
        }
        data += written;
        size -= (size_t)written;
    }
    return true;
}

bool OutputWrite(int fd, const char* data, size_t size, std::string* error) {
    if (fd < 0 || WriteAll(fd, data, size))
        return true;
    *error = "cannot write output: " + (errno != 0 ? Reason(errno) : "nothing written");
    return false;
}

void OutputClose(int fd) {
    if (fd >= 0)
        close(fd);
}
