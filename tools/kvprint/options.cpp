// Command-line parsing (CLI11) and the help text. CLI11 splits the command line; the values are
// checked here, so that every message names the option and what it wants.
#include "tools/kvprint/options.h"

#include <CLI/CLI.hpp>
#include <cstdio>

namespace {

// Writes of more than this are split by the module anyway, and the buffer is allocated whole.
const unsigned long long MAX_BLOCK_SIZE = 64ull * 1024 * 1024;
const unsigned long long MAX_WAIT_MS = 3600000;
const unsigned long long MAX_RETRIES = 1000000;

const char DESCRIPTION[] =
    "Prints FILE (- for standard input) through the " KV_MONITOR_NAME " module, the way a\n"
    "print host does: it loads the module, opens the port, sends the document to the\n"
    "printer's raw port 9100 and says how it went or why the printer did not answer.";

const char EXIT_STATUS[] = "Exit status:\n"
                           "  0  printed: every byte was taken and the document was ended\n"
                           "  1  usage error\n"
                           "  2  the module could not be loaded or initialised\n"
                           "  3  the port could not be set up, opened or started\n"
                           "  4  printer not ready: refused, unresolvable or silent, after the "
                           "retries\n"
                           "  5  connection broken while sending (never retried)\n"
                           "  6  the input could not be read\n"
                           "  7  the back channel could not be created (nothing is sent then)\n"
                           "     or written\n"
                           "  8  interrupted (Ctrl+C or Ctrl+Break)";

// The command line as CLI11 splits it, before the values are checked.
struct RawOptions {
    std::string file;
    std::string host;
    std::string portName;
    std::string registryTimeout;
    std::string modulePath;
    std::string timeout;
    std::string block;
    std::string retries;
    std::string retryWait;
    std::string backChannel;
    bool keepKeys = false;
    bool reusePort = false;
    bool quiet = false;
    bool progress = false;
    bool noProgress = false;
    bool version = false;
    const CLI::App* app = nullptr;
};

// Every option with a value: CLI11 gives the last one when an option is repeated.
CLI::Option* AddValue(CLI::App* app, const char* names, std::string* value, const char* typeName,
                      const char* help, const char* group) {
    return app->add_option(names, *value, help)
        ->type_name(typeName)
        ->group(group)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

CLI::Option* AddFlag(CLI::App* app, const char* names, bool* value, const char* help,
                     const char* group) {
    return app->add_flag(names, *value, help)->group(group)->disable_flag_override();
}

void Describe(CLI::App* app, RawOptions* raw) {
    const char* printer = "Printer and port";
    const char* document = "Document";
    const char* output = "Output";
    app->description(DESCRIPTION);
    app->footer(EXIT_STATUS);
    app->allow_extras(); // unknown options are named by ParseOptions
    // On Windows CLI11 would take /x for an option, and so a Unix path under Wine.
    app->allow_windows_style_options(false);
    app->get_formatter()->column_width(27);
    app->add_option("FILE", raw->file, "the document, sent as it stands; - for standard input")
        ->type_name("");

    AddValue(app, "-H,--host", &raw->host, "NAME",
             "printer host name or dotted IPv4 address, at most 16\n"
             "characters. Sets up the monitor key and the port's key for\n"
             "this run and removes or restores them at the end. Without\n"
             "it, the port's existing registry key is used as it stands.\n"
             "A port whose key exists already is left alone unless\n"
             "--reuse-port is given.",
             printer);
    AddValue(app, "-p,--port-name", &raw->portName, "NAME",
             "the port to print through, at most 188 characters\n"
             "(default " KVPRINT_DEFAULT_PORT ")",
             printer);
    AddFlag(app, "--reuse-port", &raw->reusePort,
            "with --host: point an existing port at NAME for this run\n"
            "(its HostName is put back at the end). On a live server\n"
            "its print queue then prints to NAME meanwhile.",
            printer);
    AddValue(app, "--registry-timeout", &raw->registryTimeout, "MS",
             "with --host: also store MS as the port's Timeout value.\n"
             "This does not change the document's timeout: every\n"
             "document starts at 60000 ms whatever the registry holds\n"
             "(the module reads Timeout when the port is opened, and\n"
             "StartDocPort replaces it), so the value matters only to\n"
             "a host that reads it. Use -t for the document.",
             printer);
    AddFlag(app, "--keep-keys", &raw->keepKeys,
            "with --host: leave the registry keys in place at the end", printer);
    AddValue(app, "-m,--module", &raw->modulePath, "PATH",
             "the module DLL (default: kvport.dll beside kvprint.exe)", printer);

    AddValue(app, "-t,--timeout", &raw->timeout, "MS",
             "the document's timeout, in ms or \"infinite\" in any case (default: the\n"
             "module's own, 60000). A write that makes no progress for\n"
             "this long fails as \"not ready\"; the end of the document\n"
             "waits at most this long for the printer to close.",
             document);
    AddValue(app, "-b,--block", &raw->block, "SIZE",
             "bytes per write, with an optional k or m suffix (default 64k)", document);
    AddValue(app, "--retries", &raw->retries, "N",
             "repeat a write the printer was not ready for up to N times\n"
             "in a row before giving up (default 3); only the bytes not\n"
             "yet taken are written again, and a write that takes some\n"
             "bytes starts the count anew. A broken connection is never\n"
             "retried.",
             document);
    AddValue(app, "--retry-wait", &raw->retryWait, "MS", "pause before each repeat (default 1000)",
             document);
    AddValue(app, "--back-channel", &raw->backChannel, "FILE",
             "save what the printer sends back in FILE (- for standard\n"
             "output); read after every block and at the end until the\n"
             "printer has nothing more to say. Each read waits up to\n"
             "100 ms, so larger blocks make a long job faster. A FILE\n"
             "that cannot be created stops kvprint before it sends.",
             document);

    AddFlag(app, "-q,--quiet", &raw->quiet,
            "neither progress line nor summary; failures and warnings\n"
            "still show",
            output);
    AddFlag(app, "--progress", &raw->progress,
            "show the progress line even when standard error is not a\n"
            "console (not with --quiet or --no-progress)",
            output);
    AddFlag(app, "--no-progress", &raw->noProgress, "never show the progress line", output);
    app->set_help_flag("-h,--help", "show this help")->group(output);
    AddFlag(app, "--version", &raw->version, "show the version", output);
}

bool Given(const RawOptions& raw, const char* name) {
    return raw.app->count(name) > 0;
}

// Digits only: strtoull alone would take "-1" as a huge number and " 5" as 5.
bool ParseWhole(const std::string& text, unsigned long long max, unsigned long long* value) {
    if (text.empty()) {
        return false;
    }
    unsigned long long result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        result = result * 10 + (unsigned long long)(c - '0');
        if (result > max) {
            return false;
        }
    }
    *value = result;
    return true;
}

bool NumberValue(const char* name, const std::string& text, unsigned long long min,
                 unsigned long long max, unsigned long long* value, std::string* error) {
    if (ParseWhole(text, max, value) && *value >= min) {
        return true;
    }
    *error = std::string(name) + " wants a whole number from " + std::to_string(min) + " to " +
             std::to_string(max) + ", not '" + text + "'";
    return false;
}

bool IsInfinite(const std::string& text) {
    std::string lower;
    for (char c : text) {
        lower.push_back(c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c);
    }
    return lower == "infinite" || lower == "inf";
}

bool TimeoutValue(const std::string& text, DWORD* value, std::string* error) {
    if (IsInfinite(text)) {
        *value = 0xFFFFFFFF;
        return true;
    }
    unsigned long long parsed = 0;
    // 0 would fail every write that does not complete at once.
    if (ParseWhole(text, 0xFFFFFFFFull, &parsed) && parsed >= 1) {
        *value = (DWORD)parsed;
        return true;
    }
    *error = "--timeout wants milliseconds from 1 to 4294967295 or 'infinite', not '" + text + "'";
    return false;
}

bool BlockValue(const std::string& text, DWORD* value, std::string* error) {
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
    if (ParseWhole(digits, MAX_BLOCK_SIZE, &parsed) && parsed >= 1 &&
        parsed * scale <= MAX_BLOCK_SIZE) {
        *value = (DWORD)(parsed * scale);
        return true;
    }
    *error = "--block wants a size from 1 byte to 64m, not '" + text + "'";
    return false;
}

bool CheckNames(const RawOptions& raw, Options* options, std::string* error) {
    if (Given(raw, "--host")) {
        options->host = raw.host;
        if (options->host.empty() || options->host.size() > MAX_HOST_NAME_LENGTH) {
            *error = "--host wants a name or address of 1 to 16 characters (the port's HostName "
                     "holds no more), not '" +
                     options->host + "'";
            return false;
        }
    }
    if (Given(raw, "--port-name")) {
        options->portName = raw.portName;
        // A backslash would reach another key below the ports key.
        if (options->portName.empty() || options->portName.find('\\') != std::string::npos) {
            *error = "--port-name wants a non-empty name without backslashes, not '" +
                     options->portName + "'";
            return false;
        }
        if (options->portName.size() > MAX_PORT_NAME_LENGTH) {
            *error = "--port-name wants at most 188 characters (the module cannot open the key "
                     "of a longer one), not " +
                     std::to_string(options->portName.size());
            return false;
        }
    }
    if (Given(raw, "--module")) {
        options->modulePath = raw.modulePath;
        if (options->modulePath.empty()) {
            *error = "--module wants a path";
            return false;
        }
    }
    if (Given(raw, "--back-channel")) {
        options->backChannel = raw.backChannel;
        if (options->backChannel.empty()) {
            *error = "--back-channel wants a file name or -";
            return false;
        }
    }
    return true;
}

bool CheckNumbers(const RawOptions& raw, Options* options, std::string* error) {
    unsigned long long number = 0;
    if (Given(raw, "--registry-timeout")) {
        if (!NumberValue("--registry-timeout", raw.registryTimeout, 0, 0xFFFFFFFFull, &number,
                         error)) {
            return false;
        }
        options->registryTimeoutGiven = true;
        options->registryTimeoutMs = (DWORD)number;
    }
    if (Given(raw, "--timeout")) {
        options->timeoutGiven = true;
        if (!TimeoutValue(raw.timeout, &options->timeoutMs, error)) {
            return false;
        }
    }
    if (Given(raw, "--block") && !BlockValue(raw.block, &options->blockSize, error)) {
        return false;
    }
    if (Given(raw, "--retries")) {
        if (!NumberValue("--retries", raw.retries, 0, MAX_RETRIES, &number, error)) {
            return false;
        }
        options->retries = (unsigned)number;
    }
    if (Given(raw, "--retry-wait")) {
        if (!NumberValue("--retry-wait", raw.retryWait, 0, MAX_WAIT_MS, &number, error)) {
            return false;
        }
        options->retryWaitMs = (DWORD)number;
    }
    return true;
}

// Options that only mean something together with others, or not at all together.
bool CheckCombinations(const RawOptions& raw, Options* options, std::string* error) {
    options->keepKeys = raw.keepKeys;
    options->reusePort = raw.reusePort;
    options->quiet = raw.quiet;
    if (raw.progress && raw.noProgress) {
        *error = "--progress and --no-progress contradict each other; give one";
        return false;
    }
    if (raw.progress && raw.quiet) {
        *error = "--progress and --quiet contradict each other: --quiet shows no progress line";
        return false;
    }
    options->progress = raw.progress     ? PROGRESS_ALWAYS
                        : raw.noProgress ? PROGRESS_NEVER
                                         : PROGRESS_AUTO;
    if (options->host.empty() && options->registryTimeoutGiven) {
        *error = "--registry-timeout needs --host: without it the port's key is used unchanged";
        return false;
    }
    if (options->host.empty() && options->keepKeys) {
        *error = "--keep-keys needs --host: without it kvprint creates no keys";
        return false;
    }
    if (options->host.empty() && options->reusePort) {
        *error = "--reuse-port needs --host: without it kvprint changes no port";
        return false;
    }
    return true;
}

// CLI11's own complaints, in the words the rest of kvprint uses where the option can be named.
std::string DescribeParseError(const CLI::ParseError& failure) {
    std::string text = failure.what();
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&failure) != nullptr) {
        size_t override = text.find(" was given a disallowed flag override");
        if (override != std::string::npos) {
            return "--" + text.substr(0, override) + " takes no value";
        }
        size_t colon = text.find(':');
        if (colon != std::string::npos && text.compare(0, 1, "-") == 0) {
            return text.substr(0, colon) + " wants a value";
        }
    }
    return text;
}

} // namespace

ParseResult ParseOptions(int argc, char** argv, Options* options, std::string* error) {
    CLI::App app("", "kvprint");
    RawOptions raw;
    Describe(&app, &raw);
    raw.app = &app;
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return PARSE_HELP;
    } catch (const CLI::ParseError& failure) {
        *error = DescribeParseError(failure);
        return PARSE_ERROR;
    }
    // What CLI11 could not place: unknown options, and operands after the first.
    bool onlyOperands = false;
    for (const std::string& extra : app.remaining()) {
        if (extra == "--" && !onlyOperands) {
            onlyOperands = true;
        } else if (!onlyOperands && extra.size() > 1 && extra[0] == '-') {
            *error = "unknown option '" + extra + "'";
            return PARSE_ERROR;
        } else {
            *error = "one FILE only; '" + extra + "' is a second one";
            return PARSE_ERROR;
        }
    }
    if (raw.version) {
        options->modulePath = raw.modulePath; // --version names the module --module gives
        return PARSE_VERSION;
    }
    if (app.count("FILE") == 0) {
        *error = "no FILE to print (give - to read standard input)";
        return PARSE_ERROR;
    }
    options->file = raw.file;
    if (!CheckNames(raw, options, error) || !CheckNumbers(raw, options, error) ||
        !CheckCombinations(raw, options, error)) {
        return PARSE_ERROR;
    }
    return PARSE_RUN;
}

void PrintUsage() {
    CLI::App app("", "kvprint");
    RawOptions raw;
    Describe(&app, &raw);
    fputs(app.help().c_str(), stdout);
}

void PrintVersion() {
    fputs("kvprint " KVPRINT_VERSION "\n", stdout);
}
