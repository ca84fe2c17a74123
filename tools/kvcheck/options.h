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
    bool ports = false;         // the installed monitor's ports instead of the cases
    std::string report;         // the report file to write; empty: none
    bool reportPorts = false;   // the report holds --ports' lines too
    bool hideAddresses = false; // the report shows printers' names and addresses as placeholders
    // kvcheck as a child host of its own host-ended case (never given by hand).
    bool hostHelper = false;
    std::string helperPort;
    std::string helperEvent;
};

// Parses the command line; returns -1 to go on, or the exit status (help, a usage error).
int ParseOptions(int argc, char** argv, Options* options);
