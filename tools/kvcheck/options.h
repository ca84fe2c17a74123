// kvcheck's command line.
#pragma once

#include <string>
#include <vector>

struct Options {
    std::string modulePath; // empty: kvport.dll beside kvcheck.exe
    bool quick = false;
    bool list = false;
    std::vector<std::string> cases; // empty: all
    std::string network = "127.0.0";
    bool ports = false; // the installed monitor's ports instead of the cases
};

// Parses the command line; returns -1 to go on, or the exit status (help, a usage error).
int ParseOptions(int argc, char** argv, Options* options);
