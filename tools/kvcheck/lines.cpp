#include "tools/kvcheck/lines.h"

#include <cstdio>

namespace {

bool g_keeping = false;
std::vector<std::string> g_kept;

} // namespace

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    if (g_keeping) {
        g_kept.push_back(line);
    }
}

void Refuse(const std::string& reason) {
    std::fprintf(stderr, "kvcheck: %s\n", reason.c_str());
    std::fflush(stderr);
}

void KeepLines() {
    g_kept.clear();
    g_keeping = true;
}

std::vector<std::string> KeptLines() {
    g_keeping = false;
    std::vector<std::string> kept;
    kept.swap(g_kept);
    return kept;
}
