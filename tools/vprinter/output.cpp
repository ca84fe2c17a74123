#include "output.h"

#include "options.h"
#include "report.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

int open_for_append(const std::string& path, std::string* error) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        *error = "cannot open output " + path + ": " + reason(errno);
    return fd;
}

} // namespace

bool output_check(const std::string& pattern, std::string* error) {
    if (pattern.empty() || pattern.find("%n") != std::string::npos)
        return true;
    int fd = open_for_append(pattern, error);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

bool output_open(const std::string& pattern, long long number, int* fd, std::string* error) {
    *fd = -1;
    if (pattern.empty())
        return true;
    *fd = open_for_append(output_path_for(pattern, number), error);
    return *fd >= 0;
}

bool output_write(int fd, const char* data, size_t size, std::string* error) {
    if (fd < 0)
        return true;
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            *error = std::string("cannot write output: ") +
                     (written < 0 ? reason(errno) : std::string("nothing written"));
            return false;
        }
        data += written;
        size -= (size_t)written;
    }
    return true;
}

void output_close(int fd) {
    if (fd >= 0)
        close(fd);
}
