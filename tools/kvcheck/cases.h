// The fixed matrix of cases: what each drives through the module, against which printer, and what
// it must measure. Each case runs on its own thread against printers of its own at its own
// loopback addresses; the one that counts the process's handles and memory runs alone, last.
#pragma once

#include "include/kvport.h"

#include <string>
#include <vector>

struct CaseContext {
    const PortFunctions* table = nullptr;
    std::string network = "127.0.0"; // the printers' addresses are network.N
    bool quick = false;
    HMODULE module = NULL;  // the loaded DLL, for the cases that read its trace
    std::string modulePath; // its full path, for the case that loads it in a child host
};

// PASS or FAIL with the figure measured and the one expected: those of the first check that
// failed, or the case's summary when every check passed. A case that finds it cannot run on
// this machine says so instead (SKIP, with the reason in measured): neither passed nor failed.
struct CaseResult {
    bool passed = true;
    bool skipped = false;
    std::string measured;
    std::string expected;
    DWORD ms = 0; // how long the case took
};

struct CaseDefinition {
    const char* name;
    const char* what; // for --list
    int host;         // the last part of its (first) printer address
    bool alone;       // runs after the others, with nothing else in the process
    void (*run)(const CaseContext& context, int host, CaseResult* result);
};

const std::vector<CaseDefinition>& Cases();

// Records a check: the first one that fails decides the case's line.
bool Check(CaseResult* result, bool ok, const std::string& measured, const std::string& expected);
// Records that the case cannot run on this machine, and why; what it checks is then unknown.
void Skip(CaseResult* result, const std::string& reason, const std::string& expected);
