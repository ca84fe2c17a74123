#include "tools/kvcheck/lines.h"

#include <cstdio>

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void Refuse(const std::string& reason) {
    std::fprintf(stderr, "kvcheck: %s\n", reason.c_str());
    std::fflush(stderr);
}
