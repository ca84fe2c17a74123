// The command line, parsed and checked by CLI11: typed values, ranges, units, the options that
// need or exclude others, unknown options. The README holds what the one-line help leaves out.
#include "tools/kvprint/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kvport_version.h"
#include "tools/common/decimal_option.h"
#include "tools/common/help_switch.h"
#include "tools/host/port_module.h"
#include "tools/kvprint/diagnosis.h"

namespace {

const long long MAX_BLOCK_SIZE = 64ll * 1024 * 1024; // the block buffer is allocated whole
const long long MAX_WAIT_MS = 3600000;
const long long MAX_RETRIES = 1000000;

std::string HelpFooter() {
    return ExitStatusList(EXIT_STATUSES) +
           "\nDetails, messages and examples: kvprint.md, beside kvprint.exe";
}

// One line per option: its names and the kind of value; the rest is in the README.
class OneLineFormatter : public CLI::Formatter {
  public:
    std::string make_option_opts(const CLI::Option* option) const override {
        std::string type = option->get_type_name(); // "MS:INT in [1 - 4294967295]"
        return type.empty() ? "" : " " + type.substr(0, type.find(':'));
    }
};

// An empty value names nothing; CLI11 would take it as a file name or a port name.
std::string NonEmpty(const std::string& text) {
    return text.empty() ? "an empty value names nothing" : "";
}

// What the port's HostName can hold, and the characters no host name or dotted address has.
std::string HostOptionText(const std::string& text) {
    if (text.size() > HOST_NAME_SIZE - 1) {
        return "'" + text + "' is longer than the " + std::to_string(HOST_NAME_SIZE - 1) +
               " characters the port's HostName holds";
    }
    std::string wrong = HostNameCharacterProblem(text);
    return wrong.empty() ? "" : "'" + text + "' " + wrong;
}

std::string PortNameText(const std::string& text) {
    if (text.size() > (size_t)MAX_PORT_NAME_LENGTH) {
        return std::to_string(text.size()) + " characters are more than the " +
               std::to_string(MAX_PORT_NAME_LENGTH) + " the module can open";
    }
    return IsOpenablePortName(text.c_str())
               ? ""
               : "'" + text +
                     "' is no port name the module takes (a backslash would reach "
                     "another key)";
}

// A whole number from min to max, in kvprint's words when it is not; what says what it counts
// ("a number of ms").
CLI::Validator InRange(long long min, long long max, const std::string& what,
                       const std::string& after = "") {
    return CLI::Validator(
        [min, max, what, after](std::string& text) {
            char* end = nullptr;
            long long value = std::strtoll(text.c_str(), &end, 10);
            if (end != text.c_str() && *end == 0 && value >= min && value <= max) {
                return std::string();
            }
            return "wants " + what + " from " + std::to_string(min) + " to " + std::to_string(max) +
                   after + ", not " + text;
        },
        "");
}

// A number in decimal within [min, max].
CLI::Option* Number(CLI::Option* option, long long min, long long max,
                    const std::string& what = "a whole number", const std::string& after = "") {
    return option->transform(DecimalNumber())->check(InRange(min, max, what, after));
}

std::string WithDashes(const std::string& name) {
    return name.compare(0, 1, "-") == 0 || name == "FILE" ? name : "--" + name;
}

// CLI11's own wording for what it finds wrong is for programmers ("1 required MS:INT in [1 -
// 4294967295] missing"); these are kvprint's words for the same, from what CLI11 reports.
std::string Worded(const CLI::ParseError& failure, const std::vector<std::string>& given) {
    std::string text = failure.what();
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&failure) != nullptr) {
        size_t required = text.find(" required ");
        if (required != std::string::npos) {
            std::string name = text.substr(0, text.find(':'));
            std::string type = text.substr(required + 10);
            type = type.substr(0, type.find_first_of(": "));
            return WithDashes(name) + ": needs a value (" + type + ")";
        }
        size_t flag = text.find(" was given a disallowed flag override");
        if (flag != std::string::npos) {
            return WithDashes(text.substr(0, flag)) + " is a flag and takes no value";
        }
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&failure) != nullptr) {
        std::string extra = text.substr(text.find(": ") + 2);
        extra = extra.substr(0, extra.find(' '));
        // An option before "--" that kvprint does not know; anything else is a second operand.
        for (const std::string& argument : given) {
            if (argument == "--") {
                break;
            }
            if (argument == extra && extra.size() > 1 && extra[0] == '-') {
                return "unknown option " + extra + " (kvprint --help lists them)";
            }
        }
        return "not expected: " + extra + "; kvprint prints one FILE at a time";
    }
    return text;
}

// "--host=" with nothing after the '=': CLI11 would take the next argument as the value. Split
// into "--host" and an empty argument, which the option's own check refuses. "/?" asks for the
// help, as it does of any Windows console program; no file has that name.
std::vector<std::string> Arguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    bool options = true;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        options = options && a != "--";
        if (options && IsWindowsHelpSwitch(a)) {
            arguments.push_back("--help");
        } else if (options && a.size() > 3 && a.compare(0, 2, "--") == 0 && a.back() == '=') {
            arguments.push_back(a.substr(0, a.size() - 1));
            arguments.push_back("");
        } else {
            arguments.push_back(a);
        }
    }
    std::reverse(arguments.begin(), arguments.end()); // CLI11 takes them from the back
    return arguments;
}

} // namespace

ParseResult ParseOptions(int argc, char** argv, Options* o, std::string* error) {
    CLI::App app("Prints FILE through the " KV_MONITOR_NAME " module, as a print host does.",
                 "kvprint");
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // On Windows CLI11 would take /x for an option, and so a Unix path under Wine.
    app.allow_windows_style_options(false);
    o->modulePath = DefaultModulePath();
    app.formatter(std::make_shared<OneLineFormatter>());
    app.get_formatter()->column_width(26);
    app.footer(HelpFooter());

    // Not required for CLI11: --version takes none, and kvprint says that a run needs one.
    app.add_option("FILE", o->file, "the document, sent as it stands; - for standard input")
        ->type_name("");
    const char* printer = "Printer and port";
    CLI::Option* host = app.add_option("-H,--host", o->host,
                                       "the printer; sets the port up for "
                                       "this run")
                            ->type_name("NAME")
                            ->check(NonEmpty)
                            ->check(HostOptionText)
                            ->group(printer);
    app.add_option("-p,--port-name", o->portName, "the port (default " KVPRINT_DEFAULT_PORT ")")
        ->type_name("NAME")
        ->check(NonEmpty)
        ->check(PortNameText)
        ->group(printer);
    app.add_flag("--reuse-port", o->reusePort, "with --host: point an existing port at NAME")
        ->needs(host)
        ->group(printer);
    Number(app.add_option("--registry-timeout", o->registryTimeout,
                          "with --host: store the port's Timeout value (not the document's)"),
           0, (long long)INFINITE_TIMEOUT, "a number of ms")
        ->type_name("MS")
        ->needs(host)
        ->group(printer);
    app.add_flag("--keep-keys", o->keepKeys, "with --host: leave the keys in place")
        ->needs(host)
        ->group(printer);
    app.add_option("-m,--module", o->modulePath,
                   "the module DLL (default: beside kvprint.exe, else in the system directory)")
        ->type_name("PATH")
        ->check(NonEmpty)
        ->group(printer);

    const char* document = "Document";
    // Applied last to first: "infinite" is named, then written in decimal, then range-checked.
    Number(app.add_option("-t,--timeout", o->timeoutMs,
                          "the document's timeout in ms, or infinite (default 60000)"),
           1, (long long)INFINITE_TIMEOUT, "a number of ms", " (or infinite)")
        ->transform(CLI::Transformer({{"infinite", std::to_string(INFINITE_TIMEOUT)},
                                      {"inf", std::to_string(INFINITE_TIMEOUT)}},
                                     CLI::ignore_case)
                        .description(""))
        ->type_name("MS")
        ->group(document);
    app.add_option("-b,--block", o->blockSize, "bytes per write, k and m allowed (default 64k)")
        ->transform(CLI::AsSizeValue(false).description(""))
        ->transform(DecimalNumber())
        ->check(InRange(1, MAX_BLOCK_SIZE, "a size in bytes", " (64m)"))
        ->type_name("SIZE")
        ->group(document);
    Number(app.add_option("--retries", o->retries,
                          "repeat a not-ready write up to N times in a row (default 3)"),
           0, MAX_RETRIES, "a number of repeats")
        ->type_name("N")
        ->group(document);
    Number(
        app.add_option("--retry-wait", o->retryWaitMs, "pause before each repeat (default 1000)"),
        0, MAX_WAIT_MS, "a number of ms")
        ->type_name("MS")
        ->group(document);
    app.add_option("--back-channel", o->backChannel, "save the printer's replies; - for stdout")
        ->type_name("FILE")
        ->check(NonEmpty)
        ->group(document);

    const char* output = "Output";
    CLI::Option* quiet =
        app.add_flag("-q,--quiet", o->quiet, "no progress line, no summary")->group(output);
    CLI::Option* progress =
        app.add_flag("--progress", o->progress, "the progress line also off a console")
            ->excludes(quiet)
            ->group(output);
    app.add_flag("--no-progress", o->noProgress, "never a progress line")
        ->excludes(progress)
        ->group(output);
    app.add_flag("--trace", o->trace, "show the module's trace lines (Trace set on for the run)")
        ->group(output);
    app.set_help_flag("-h,--help", "show this help (also /?)")->group(output);
    bool version = false;
    app.add_flag("--version", version, "show the version")->group(output);
    for (CLI::Option* flag : app.get_options()) {
        if (flag->get_items_expected_max() == 0) {
            flag->disable_flag_override(); // "--quiet=0" is refused, not taken as "not quiet"
        }
    }

    std::vector<std::string> arguments = Arguments(argc, argv);
    try {
        app.parse(arguments);
    } catch (const CLI::CallForHelp&) {
        fputs(app.help().c_str(), stdout);
        return PARSE_SHOWN;
    } catch (const CLI::ParseError& failure) {
        *error = Worded(failure, std::vector<std::string>(argv + 1, argv + argc));
        return PARSE_ERROR;
    }
    if (version) {
        if (!o->file.empty()) {
            *error = "--version shows the version and prints nothing: not expected: " + o->file;
            return PARSE_ERROR;
        }
        // The module --module names, or the one beside kvprint.exe.
        fputs("kvprint " KV_VERSION_STRING "\n", stdout);
        return PrintModuleVersion(o->modulePath) ? PARSE_SHOWN : PARSE_SHOWN_NO_MODULE;
    }
    if (o->file.empty()) {
        *error = "no FILE to print: name the document, or - for standard input";
        return PARSE_ERROR;
    }
    return PARSE_RUN;
}
