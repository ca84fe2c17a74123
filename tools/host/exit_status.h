// The hosts' exit statuses: each tool keeps its own documented numbers in a table of these, from
// which its help's list is made. Success is 0 for every host.
#pragma once

#include <string>

constexpr int HOST_EXIT_SUCCESS = 0;

struct ExitStatusMeaning {
    int code;
    const char* meaning;
};

// "Exit status:\n  0  MEANING\n  1  ..." for a help's footer.
template <size_t N> std::string ExitStatusList(const ExitStatusMeaning (&table)[N]) {
    std::string text = "Exit status:";
    for (const ExitStatusMeaning& status : table) {
        text += "\n  " + std::to_string(status.code) + "  " + status.meaning;
    }
    return text;
}
