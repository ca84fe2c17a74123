// kvcheck --report FILE: one file an administrator attaches to a support request. A plain text
// part to read (UTF-8, CRLF lines, so that Notepad shows it), and the same facts as one JSON
// object between two marker lines, for a script that compares servers. It holds what kvcheck saw
// of this Windows, the DLL and its own run, and from the registry only the monitor's keys.
#pragma once

#include <string>
#include <vector>

#define REPORT_JSON_BEGIN "-----BEGIN KVCHECK REPORT JSON-----"
#define REPORT_JSON_END "-----END KVCHECK REPORT JSON-----"

struct ReportCase {
    std::string name;
    std::string what;
    std::string result; // "PASS", "FAIL" or "SKIP"
    std::string measured;
    std::string expected;
    unsigned long ms = 0;
};

struct ReportRun {
    std::string dllPath;
    std::string kind;    // "quick" or "full"
    std::string network; // 127.X.Y
    std::string refusal; // why kvcheck could not run; "" when it ran its cases
    std::vector<ReportCase> cases;
    int passed = 0;
    int failed = 0;
    int skipped = 0;
    unsigned long ms = 0;
    int exitStatus = 0;
    bool portsAsked = false;
    std::vector<std::string> portLines; // --ports' lines as it said them
    int portsStatus = 0;
};

// Writes the report of run to path (replacing any file there). hideAddresses: the ports' printer
// names and every address in their lines become placeholders (<printer-1>, <address-1>, ...).
// False, with *failure, when the file cannot be written.
bool WriteReport(const std::string& path, const ReportRun& run, bool hideAddresses,
                 std::string* failure);
