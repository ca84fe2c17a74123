#include "wine_support.h"

#include "module/module.h"
#include "tools/common/job_pattern.h"
#include "tools/host/port_module.h"
#include "tools/host/scratch_keys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

std::string WinePath(const std::string& unixPath) {
    std::string path = "Z:" + unixPath;
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
    return path;
}

static std::string EnvOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != NULL && value[0] != 0 ? value : fallback;
}

std::string ScratchDir(const std::string& name) {
    std::string dir = EnvOr("KV_TEST_TMP", "/tmp/kvport-wine-tests") + "/" + name;
    std::string winDir = WinePath(dir);
    // Create each level; an existing one is fine. Old files are removed.
    for (size_t i = 3; i <= winDir.size(); i++) {
        if (i == winDir.size() || winDir[i] == '\\') {
            CreateDirectoryA(winDir.substr(0, i).c_str(), NULL);
        }
    }
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((winDir + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                DeleteFileA((winDir + "\\" + found.cFileName).c_str());
            }
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    return dir;
}

std::vector<BYTE> ReadUnixFile(const std::string& unixPath) {
    std::vector<BYTE> data;
    FILE* file = std::fopen(WinePath(unixPath).c_str(), "rb");
    if (file == NULL) {
        return data;
    }
    BYTE buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
        data.insert(data.end(), buffer, buffer + n);
    }
    std::fclose(file);
    return data;
}

std::vector<BYTE> TestPattern(size_t length, unsigned seed) {
    return MakeJob(length, seed);
}

// Makes HKLM\\path as the hosts' scratch keys are made (marked, logged, removed at the end of the
// suite) when it is missing.
static bool MakeKey(const std::string& path) {
    bool made = false;
    return MakeScratchKey(path, &made) == ERROR_SUCCESS;
}

bool InstallMonitor(const char* name) {
    std::string path = std::string(KV_MONITORS_KEY_PATH) + "\\" + name;
    static const char DRIVER[] = "kvport.dll";
    return MakeKey(path) &&
           SetScratchValue(path, "Driver", REG_SZ, DRIVER, sizeof(DRIVER)) == ERROR_SUCCESS;
}

// Removes a key and everything below it.
static void DeleteTree(HKEY root, const std::string& path) {
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
        return;
    }
    char child[1024];
    for (;;) {
        DWORD size = sizeof(child);
        if (RegEnumKeyExA(key, 0, child, &size, NULL, NULL, NULL, NULL) != ERROR_SUCCESS) {
            break;
        }
        DeleteTree(root, path + "\\" + child);
    }
    RegCloseKey(key);
    RegDeleteKeyA(root, path.c_str());
}

void RemoveMonitor(const char* name) {
    std::string path = std::string(KV_MONITORS_KEY_PATH) + "\\" + name;
    DeleteTree(HKEY_LOCAL_MACHINE, path);
    RemoveScratchKey(path);
}

bool MonitorKeyExists() {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, KV_MONITOR_KEY_PATH, 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

void BeginPortSuite() {
    StartSockets();
    ReapScratchKeys();
}

void EndPortSuite() {
    RemoveScratchKeys();
    StopSockets();
}

std::string PortKeyPath(const std::string& port) {
    return std::string(KV_PORTS_KEY_PATH) + "\\" + port;
}

bool CreatePortKey(const std::string& port) {
    return MakeKey(PortKeyPath(port));
}

bool SetPortValue(const std::string& port, const char* value, DWORD type, const void* data,
                  DWORD size) {
    return MakeKey(PortKeyPath(port)) &&
           SetScratchValue(PortKeyPath(port), value, type, data, size) == ERROR_SUCCESS;
}

bool SetPortString(const std::string& port, const char* value, const std::string& text) {
    return SetPortValue(port, value, REG_SZ, text.c_str(), (DWORD)text.size() + 1);
}

bool SetPortDword(const std::string& port, const char* value, DWORD number) {
    return SetPortValue(port, value, REG_DWORD, &number, sizeof(number));
}

bool SetPortValueW(const std::string& port, const wchar_t* value, DWORD type, const void* data,
                   DWORD size) {
    return MakeKey(PortKeyPath(port)) &&
           SetScratchValueW(PortKeyPath(port), value, type, data, size) == ERROR_SUCCESS;
}

void DeletePortKey(const std::string& port) {
    DeleteTree(HKEY_LOCAL_MACHINE, PortKeyPath(port));
    RemoveScratchKey(PortKeyPath(port));
}

KvInitializePrintMonitorFn LoadInitialiser(HMODULE* module) {
    PortModule loaded;
    ModuleStatus status = LoadModuleFile(DefaultModulePath(), &loaded);
    *module = loaded.library;
    if (status != MODULE_OK) {
        std::fprintf(stderr, "%s\n", ModuleFailureText(status, loaded).c_str());
        return NULL;
    }
    KvInitializePrintMonitorFn initialiser = ModuleInitialiser(*module);
    if (initialiser == NULL) {
        std::fprintf(stderr, "kvport.dll has no ordinal 1 (error %lu)\n", GetLastError());
    }
    return initialiser;
}

const PortFunctions* LoadPortTable(HMODULE* module) {
    *module = NULL;
    if (!InstallMonitor(KV_MONITOR_NAME)) {
        std::fprintf(stderr, "cannot install the monitor's key\n");
        return NULL;
    }
    PortModule loaded;
    ModuleStatus status = LoadPortModule(DefaultModulePath(), &loaded);
    if (status != MODULE_OK) {
        std::fprintf(stderr, "%s\n", ModuleFailureText(status, loaded).c_str());
        return NULL;
    }
    *module = loaded.library;
    return loaded.functions;
}

long long PrinterRecord::Number(const char* key) const {
    auto found = fields.find(key);
    return found == fields.end() ? -1 : std::atoll(found->second.c_str());
}

std::string PrinterRecord::Text(const char* key) const {
    auto found = fields.find(key);
    return found == fields.end() ? "" : found->second;
}

static bool FileExists(const std::string& unixPath) {
    return GetFileAttributesA(WinePath(unixPath).c_str()) != INVALID_FILE_ATTRIBUTES;
}

Written WritePortOnce(const PortFunctions* table, HANDLE port, const BYTE* data, DWORD size) {
    Written w = {FALSE, 0xDEAD, 0};
    SetLastError(0);
    w.result = table->pfnWritePort(port, (LPBYTE)data, size, &w.count);
    w.error = w.result ? 0 : GetLastError();
    return w;
}

bool StartProcess(const std::string& command, PROCESS_INFORMATION* process) {
    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof(startup));
    startup.cb = sizeof(startup);
    std::vector<char> line(command.begin(), command.end());
    line.push_back(0);
    return CreateProcessA(NULL, line.data(), NULL, NULL, FALSE, 0, NULL, NULL, &startup, process);
}

std::string OwnProgramPath() {
    char path[MAX_PATH + 1] = {0};
    GetModuleFileNameA(NULL, path, MAX_PATH);
    return path;
}

bool StartUnixProgram(const std::string& unixPath, const std::string& arguments) {
    std::string command = WinePath(unixPath) + " " + arguments;
    PROCESS_INFORMATION process;
    if (!StartProcess(command, &process)) {
        std::fprintf(stderr, "cannot start %s (error %lu)\n", command.c_str(), GetLastError());
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

bool StartPrinter(Printer* printer, const std::string& address, const std::string& options,
                  bool keepJobs) {
    std::string binary = EnvOr("KV_VPRINTER", "");
    if (binary.empty()) {
        std::fprintf(stderr, "KV_VPRINTER does not name the virtual printer\n");
        return false;
    }
    printer->address = address;
    printer->dir = ScratchDir("printer-" + address);
    printer->output = printer->dir + "/job-%n.bin";
    printer->report = printer->dir + "/report.txt";
    printer->ready = printer->dir + "/ready";
    // Every printer ends by itself: after its connections, or at the latest when its life ends.
    if (!StartUnixProgram(binary, "-q -a " + address + (keepJobs ? " -o " + printer->output : "") +
                                      " -r " + printer->report + " --ready-file " + printer->ready +
                                      " " + options)) {
        return false;
    }
    for (int i = 0; i < 1000; i++) {
        if (FileExists(printer->ready)) {
            return true;
        }
        Sleep(10);
    }
    std::fprintf(stderr, "the printer at %s did not start\n", address.c_str());
    return false;
}

bool SignalPrinter(const Printer& printer, const char* signal) {
    std::vector<BYTE> text = ReadUnixFile(printer.ready);
    long pid = std::atol(std::string(text.begin(), text.end()).c_str());
    if (pid <= 1) {
        return false;
    }
    return StartUnixProgram("/bin/kill", std::string("-") + signal + " " + std::to_string(pid));
}

bool WaitForPrinter(const Printer& printer, DWORD timeoutMs, std::vector<PrinterRecord>* records) {
    DWORD start = GetTickCount();
    for (;;) {
        std::vector<BYTE> text = ReadUnixFile(printer.report);
        std::string report(text.begin(), text.end());
        // The printer appends a line at a time: a last line without its newline is still
        // arriving, so only whole lines count.
        size_t lastNewline = report.rfind('\n');
        report.resize(lastNewline == std::string::npos ? 0 : lastNewline + 1);
        if (report.compare(0, 5, "done ") == 0 || report.find("\ndone ") != std::string::npos) {
            records->clear();
            std::istringstream lines(report);
            std::string line;
            while (std::getline(lines, line)) {
                if (line.compare(0, 11, "connection=") != 0) {
                    continue;
                }
                PrinterRecord record;
                std::istringstream words(line);
                std::string word;
                while (words >> word) {
                    size_t equals = word.find('=');
                    if (equals != std::string::npos) {
                        record.fields[word.substr(0, equals)] = word.substr(equals + 1);
                    }
                }
                records->push_back(record);
            }
            return true;
        }
        if (GetTickCount() - start > timeoutMs) {
            std::fprintf(stderr, "the printer at %s did not finish:\n%s\n", printer.address.c_str(),
                         report.c_str());
            return false;
        }
        Sleep(20);
    }
}

std::vector<BYTE> PrinterJob(const Printer& printer, int connection) {
    return ReadUnixFile(printer.dir + "/job-" + std::to_string(connection) + ".bin");
}
