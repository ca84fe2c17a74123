// Where job bytes go: discarded, appended to one file, or one file per
// connection when the name holds %n.
#pragma once

#include <cstddef>
#include <string>

// Creates the output file when one file takes every job, so that a bad path
// is found before listening.
bool OutputCheck(const std::string& pattern, std::string* error);
// *fd is -1 when job bytes are discarded.
bool OutputOpen(const std::string& pattern, long long number, int* fd, std::string* error);
// Writes every byte to fd, whatever the size of the partial writes; false with errno (0 when a
// write took nothing) when it cannot.
bool WriteAll(int fd, const char* data, size_t size);
// WriteAll to the output, where there is one.
bool OutputWrite(int fd, const char* data, size_t size, std::string* error);
void OutputClose(int fd);
