// What the Windows test programs share: registry set-up, the virtual printer as a child process,
// and a count of the process's open handles. As a host of the DLL it sees the module's public
// header only; tests of the static library's own routines take port_record.h too.
#pragma once

#include "handle_count.h"

#include "include/kvport.h"

#include <map>
#include <string>
#include <vector>

// A Unix path as Windows programs under Wine see it (through drive Z:).
std::string WinePath(const std::string& unixPath);
// A fresh Unix directory for one test's files, under the build tree's test-tmp.
std::string ScratchDir(const std::string& name);
std::vector<BYTE> ReadUnixFile(const std::string& unixPath);
std::vector<BYTE> TestPattern(size_t length, unsigned seed);

// ---- Registry: the monitor's key and the ports' keys under HKEY_LOCAL_MACHINE.
bool InstallMonitor(const char* name);
void RemoveMonitor(const char* name);
// Whether the monitor's key exists; a program that makes port keys makes it too, and removes it
// again when it was not there before.
bool MonitorKeyExists();
std::string PortKeyPath(const std::string& port);
bool CreatePortKey(const std::string& port);
bool SetPortValue(const std::string& port, const char* value, DWORD type, const void* data,
                  DWORD size);
bool SetPortString(const std::string& port, const char* value, const std::string& text);
bool SetPortDword(const std::string& port, const char* value, DWORD number);
// Stores a value through the wide-character call, as a Unicode program would.
bool SetPortValueW(const std::string& port, const wchar_t* value, DWORD type, const void* data,
                   DWORD size);
void DeletePortKey(const std::string& port);

// The set-up and tear-down of a suite that drives ports through the module's own table: Windows
// Sockets are up for the whole suite, and the monitor's key, which making port keys creates, is
// removed at its end unless it was there before.
void BeginPortSuite();
void EndPortSuite();

// ---- The DLL, as the host loads it.
// Loads kvport.dll and takes its initialiser by ordinal 1, as the host does; null, with the
// reason on stderr, when either fails. *module receives the DLL (null when it did not load).
KvInitializePrintMonitorFn LoadInitialiser(HMODULE* module);
// Installs the monitor's key and returns the table that the initialiser then hands out; null,
// with the reason on stderr, when a step fails.
const PortFunctions* LoadPortTable(HMODULE* module);

// One WritePort through the table, with the last error it set (0 after a success).
struct Written {
    BOOL result;
    DWORD count;
    DWORD error;
};
Written WritePortOnce(const PortFunctions* table, HANDLE port, const BYTE* data, DWORD size);

// ---- Other processes.
// Starts COMMAND, a Windows command line, and does not wait for it; the caller closes both
// handles in *process. False when it does not start.
bool StartProcess(const std::string& command, PROCESS_INFORMATION* process);
// This program's own path, to start it again in another role.
std::string OwnProgramPath();
// Starts a Unix program (by its Unix path, with arguments as Wine passes them on) and does not
// wait for it.
bool StartUnixProgram(const std::string& unixPath, const std::string& arguments);

// ---- The virtual printer (a native program, started through Wine) on ADDRESS:9100.
struct PrinterRecord {
    std::map<std::string, std::string> fields; // one report line: connection=1 bytes=... end=...
    long long Number(const char* key) const;
    std::string Text(const char* key) const;
};
struct Printer {
    std::string address;
    std::string dir;    // Unix scratch directory holding its files
    std::string output; // Unix path of the job bytes (one file per connection: job-N.bin)
    std::string report; // Unix path of the report
    std::string ready;  // Unix path of the file that holds its process id
};
// Starts the printer with extra options (see tools/vprinter) and waits until it listens; without
// keepJobs it throws the job bytes away.
bool StartPrinter(Printer* printer, const std::string& address, const std::string& options,
                  bool keepJobs = true);
// Ends the printer at once with a Unix signal ("TERM" lets it write its report, "KILL" does not).
bool SignalPrinter(const Printer& printer, const char* signal);
// Waits until the printer has finished and written its last report line.
bool WaitForPrinter(const Printer& printer, DWORD timeoutMs, std::vector<PrinterRecord>* records);
// The bytes of the printer's nth connection (from 1).
std::vector<BYTE> PrinterJob(const Printer& printer, int connection);
