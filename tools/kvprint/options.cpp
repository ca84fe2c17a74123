// Command-line parsing and the help text.
#include "tools/kvprint/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum OptionId {
    OPT_HOST,
    OPT_PORT_NAME,
    OPT_REGISTRY_TIMEOUT,
    OPT_KEEP_KEYS,
    OPT_MODULE,
    OPT_TIMEOUT,
    OPT_BLOCK,
    OPT_RETRIES,
    OPT_RETRY_WAIT,
    OPT_BACK_CHANNEL,
    OPT_QUIET,
    OPT_PROGRESS,
    OPT_NO_PROGRESS,
    OPT_HELP,
    OPT_VERSION,
};

struct OptionEntry {
    const char* longName;
    char shortName; // 0 when there is only the long form
    bool takesValue;
    OptionId id;
};

const OptionEntry OPTION_TABLE[] = {
    {"host", 'H', true, OPT_HOST},
    {"port-name", 'p', true, OPT_PORT_NAME},
    {"registry-timeout", 0, true, OPT_REGISTRY_TIMEOUT},
    {"keep-keys", 0, false, OPT_KEEP_KEYS},
    {"module", 'm', true, OPT_MODULE},
    {"timeout", 't', true, OPT_TIMEOUT},
    {"block", 'b', true, OPT_BLOCK},
    {"retries", 0, true, OPT_RETRIES},
    {"retry-wait", 0, true, OPT_RETRY_WAIT},
    {"back-channel", 0, true, OPT_BACK_CHANNEL},
    {"quiet", 'q', false, OPT_QUIET},
    {"progress", 0, false, OPT_PROGRESS},
    {"no-progress", 0, false, OPT_NO_PROGRESS},
    {"help", 'h', false, OPT_HELP},
    {"version", 0, false, OPT_VERSION},
};

// Writes of more than this are split by the module anyway, and the buffer is allocated whole.
const unsigned long long MAX_BLOCK_SIZE = 64ull * 1024 * 1024;
const unsigned long long MAX_WAIT_MS = 3600000;
const unsigned long long MAX_RETRIES = 1000000;

const char USAGE[] =
    "usage: kvprint [options] FILE\n"
    "Prints FILE (- for standard input) through the " KV_MONITOR_NAME " module, the way a\n"
    "print host does: it loads the module, opens the port, sends the document to the\n"
    "printer's raw port 9100 and says how it went or why the printer did not answer.\n"
    "\n"
    "Printer and port:\n"
    "  -H, --host NAME          printer host name or dotted IPv4 address, at most 16\n"
    "                           characters. Sets up the monitor key and the port's key for\n"
    "                           this run and removes or restores them at the end. Without\n"
    "                           it, the port's existing registry key is used as it stands.\n"
    "  -p, --port-name NAME     the port to print through (default " KVPRINT_DEFAULT_PORT ")\n"
    "      --registry-timeout MS\n"
    "                           with --host: also store MS as the port's Timeout value\n"
    "      --keep-keys          with --host: leave the registry keys in place at the end\n"
    "  -m, --module PATH        the module DLL (default: kvport.dll beside kvprint.exe)\n"
    "\n"
    "Document:\n"
    "  -t, --timeout MS         the document's timeout, in ms or \"infinite\" (default: the\n"
    "                           module's own, 60000). A write that makes no progress for\n"
    "                           this long fails as \"not ready\"; the end of the document\n"
    "                           waits at most this long for the printer to close.\n"
    "  -b, --block SIZE         bytes per write, with an optional k or m suffix (default 64k)\n"
    "      --retries N          repeat a write the printer was not ready for up to N times\n"
    "                           in a row before giving up (default 3); only the bytes not\n"
    "                           yet taken are written again, and a write that takes some\n"
    "                           bytes starts the count anew. A broken connection is never\n"
    "                           retried.\n"
    "      --retry-wait MS      pause before each repeat (default 1000)\n"
    "      --back-channel FILE  save what the printer sends back in FILE (- for standard\n"
    "                           output); read after every block and at the end until the\n"
    "                           printer has nothing more to say. Each read waits up to\n"
    "                           100 ms, so larger blocks make a long job faster.\n"
    "\n"
    "Output:\n"
    "  -q, --quiet              neither progress line nor summary; failures still show\n"
    "      --progress           show the progress line even when standard error is not a\n"
    "                           console\n"
    "      --no-progress        never show the progress line\n"
    "  -h, --help               show this help\n"
    "      --version            show the version\n"
    "\n"
    "Exit status:\n"
    "  0  printed: every byte was taken and the document was ended\n"
    "  1  usage error\n"
    "  2  the module could not be loaded or initialised\n"
    "  3  the port could not be set up, opened or started\n"
    "  4  printer not ready: refused, unresolvable or silent, after the retries\n"
    "  5  connection broken while sending (never retried)\n"
    "  6  the input could not be read\n"
    "  7  the back channel could not be written\n"
    "  8  interrupted (Ctrl+C or Ctrl+Break)\n";

const OptionEntry* FindLong(const char* name, size_t length) {
    for (const OptionEntry& entry : OPTION_TABLE) {
        if (strlen(entry.longName) == length && strncmp(entry.longName, name, length) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

const OptionEntry* FindShort(char name) {
    for (const OptionEntry& entry : OPTION_TABLE) {
        if (entry.shortName != 0 && entry.shortName == name) {
            return &entry;
        }
    }
    return nullptr;
}

std::string SpelledName(const OptionEntry* entry) {
    return std::string("--") + entry->longName;
}

// Digits only: strtoull alone would take "-1" as a huge number and " 5" as 5.
bool ParseWhole(const char* text, unsigned long long max, unsigned long long* value) {
    if (*text == 0) {
        return false;
    }
    unsigned long long result = 0;
    for (const char* c = text; *c != 0; c++) {
        if (*c < '0' || *c > '9') {
            return false;
        }
        result = result * 10 + (unsigned long long)(*c - '0');
        if (result > max) {
            return false;
        }
    }
    *value = result;
    return true;
}

bool NumberValue(const OptionEntry* entry, const char* text, unsigned long long min,
                 unsigned long long max, unsigned long long* value, std::string* error) {
    if (ParseWhole(text, max, value) && *value >= min) {
        return true;
    }
    *error = SpelledName(entry) + " wants a whole number from " + std::to_string(min) + " to " +
             std::to_string(max) + ", not '" + text + "'";
    return false;
}

bool TimeoutValue(const OptionEntry* entry, const char* text, DWORD* value, std::string* error) {
    if (strcmp(text, "infinite") == 0 || strcmp(text, "inf") == 0) {
        *value = 0xFFFFFFFF;
        return true;
    }
    unsigned long long parsed = 0;
    // 0 would fail every write that does not complete at once.
    if (ParseWhole(text, 0xFFFFFFFFull, &parsed) && parsed >= 1) {
        *value = (DWORD)parsed;
        return true;
    }
    *error = SpelledName(entry) + " wants milliseconds from 1 to 4294967295 or 'infinite', not '" +
             text + "'";
    return false;
}

bool BlockValue(const OptionEntry* entry, const char* text, DWORD* value, std::string* error) {
    std::string digits = text;
    unsigned long long scale = 1;
    if (!digits.empty()) {
        char last = digits.back();
        if (last == 'k' || last == 'K') {
            scale = 1024;
        } else if (last == 'm' || last == 'M') {
            scale = 1024 * 1024;
        }
        if (scale != 1) {
            digits.pop_back();
        }
    }
    unsigned long long parsed = 0;
    if (ParseWhole(digits.c_str(), MAX_BLOCK_SIZE, &parsed) && parsed >= 1 &&
        parsed * scale <= MAX_BLOCK_SIZE) {
        *value = (DWORD)(parsed * scale);
        return true;
    }
    *error = SpelledName(entry) + " wants a size from 1 byte to 64m, not '" + text + "'";
    return false;
}

bool ApplyOption(const OptionEntry* entry, const char* value, Options* options, ParseResult* early,
                 std::string* error) {
    unsigned long long number = 0;
    switch (entry->id) {
    case OPT_HOST:
        options->host = value;
        if (options->host.empty() || options->host.size() > MAX_HOST_NAME_LENGTH) {
            *error = "--host wants a name or address of 1 to 16 characters (the port's HostName "
                     "holds no more), not '" +
                     options->host + "'";
            return false;
        }
        return true;
    case OPT_PORT_NAME:
        options->portName = value;
        // A backslash would reach another key below the ports key.
        if (options->portName.empty() || options->portName.find('\\') != std::string::npos) {
            *error = "--port-name wants a non-empty name without backslashes, not '" +
                     options->portName + "'";
            return false;
        }
        return true;
    case OPT_REGISTRY_TIMEOUT:
        if (!NumberValue(entry, value, 0, 0xFFFFFFFFull, &number, error)) {
            return false;
        }
        options->registryTimeoutGiven = true;
        options->registryTimeoutMs = (DWORD)number;
        return true;
    case OPT_KEEP_KEYS:
        options->keepKeys = true;
        return true;
    case OPT_MODULE:
        options->modulePath = value;
        if (options->modulePath.empty()) {
            *error = "--module wants a path";
            return false;
        }
        return true;
    case OPT_TIMEOUT:
        options->timeoutGiven = true;
        return TimeoutValue(entry, value, &options->timeoutMs, error);
    case OPT_BLOCK:
        return BlockValue(entry, value, &options->blockSize, error);
    case OPT_RETRIES:
        if (!NumberValue(entry, value, 0, MAX_RETRIES, &number, error)) {
            return false;
        }
        options->retries = (unsigned)number;
        return true;
    case OPT_RETRY_WAIT:
        if (!NumberValue(entry, value, 0, MAX_WAIT_MS, &number, error)) {
            return false;
        }
        options->retryWaitMs = (DWORD)number;
        return true;
    case OPT_BACK_CHANNEL:
        options->backChannel = value;
        if (options->backChannel.empty()) {
            *error = "--back-channel wants a file name or -";
            return false;
        }
        return true;
    case OPT_QUIET:
        options->quiet = true;
        return true;
    case OPT_PROGRESS:
        options->progress = PROGRESS_ALWAYS;
        return true;
    case OPT_NO_PROGRESS:
        options->progress = PROGRESS_NEVER;
        return true;
    case OPT_HELP:
        *early = PARSE_HELP;
        return true;
    case OPT_VERSION:
        *early = PARSE_VERSION;
        return true;
    }
    return true;
}

// Options that only mean something together with others.
bool CheckCombinations(const Options& options, std::string* error) {
    if (options.host.empty() && options.registryTimeoutGiven) {
        *error = "--registry-timeout needs --host: without it the port's key is used unchanged";
        return false;
    }
    if (options.host.empty() && options.keepKeys) {
        *error = "--keep-keys needs --host: without it kvprint creates no keys";
        return false;
    }
    return true;
}

} // namespace

ParseResult ParseOptions(int argc, char** argv, Options* options, std::string* error) {
    ParseResult early = PARSE_RUN;
    bool onlyOperands = false;
    int operands = 0;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        const OptionEntry* entry = nullptr;
        const char* value = nullptr;
        bool valueAttached = false;
        if (onlyOperands || arg[0] != '-' || strcmp(arg, "-") == 0) {
            if (++operands > 1) {
                *error = std::string("one FILE only; '") + arg + "' is a second one";
                return PARSE_ERROR;
            }
            options->file = arg;
            continue;
        }
        if (strcmp(arg, "--") == 0) {
            onlyOperands = true;
            continue;
        }
        if (arg[1] == '-') {
            const char* name = arg + 2;
            const char* equals = strchr(name, '=');
            size_t length = equals ? (size_t)(equals - name) : strlen(name);
            entry = FindLong(name, length);
            if (entry == nullptr) {
                *error = std::string("unknown option '") + arg + "'";
                return PARSE_ERROR;
            }
            if (equals != nullptr) {
                value = equals + 1;
                valueAttached = true;
            }
        } else {
            entry = FindShort(arg[1]);
            if (entry == nullptr) {
                *error = std::string("unknown option '-") + arg[1] + "'";
                return PARSE_ERROR;
            }
            if (arg[2] != 0) {
                value = arg + 2;
                valueAttached = true;
            }
        }
        if (entry->takesValue && !valueAttached) {
            if (i + 1 >= argc) {
                *error = SpelledName(entry) + " wants a value";
                return PARSE_ERROR;
            }
            value = argv[++i];
        } else if (!entry->takesValue && valueAttached) {
            *error = SpelledName(entry) + " takes no value";
            return PARSE_ERROR;
        }
        if (!ApplyOption(entry, value, options, &early, error)) {
            return PARSE_ERROR;
        }
    }
    if (early != PARSE_RUN) {
        return early;
    }
    if (operands == 0) {
        *error = "no FILE to print (give - to read standard input)";
        return PARSE_ERROR;
    }
    return CheckCombinations(*options, error) ? PARSE_RUN : PARSE_ERROR;
}

void PrintUsage() {
    fputs(USAGE, stdout);
}

void PrintVersion() {
    fputs("kvprint " KVPRINT_VERSION "\n", stdout);
}
