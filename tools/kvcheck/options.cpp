// The options, parsed with CLI11.
#include "tools/kvcheck/options.h"

#include "tools/kvcheck/cases.h"
#include "tools/kvcheck/exit_codes.h"

#include "kvport_version.h"
#include "tools/common/help_switch.h"

#include <CLI/CLI.hpp>
#include <cstdio>

namespace {

const char DESCRIPTION[] =
    "Checks the kvport module's behaviour on this Windows: it loads kvport.dll as the host\n"
    "port monitor does and drives a fixed matrix of documents through it against printers\n"
    "that kvcheck serves itself on loopback addresses (127.0.0.x, port 9100), never beyond.\n"
    "It needs the host port monitor installed and makes temporary port keys under its key,\n"
    "which it removes again. One line per case, PASS or FAIL with the figure measured and\n"
    "the one expected, or SKIP with why the case cannot run on this machine. With --report,\n"
    "also a file for a support request. With --ports, instead: one line per port of the\n"
    "installed monitor.";

// 127.X.Y: the printers' addresses are 127.X.Y.N.
std::string CheckNetwork(const std::string& text) {
    unsigned a = 0, b = 0, c = 0;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%u.%u.%u%c", &a, &b, &c, &rest) != 3 || a != 127 || b > 255 ||
        c > 255) {
        return "must be 127.X.Y, three parts of a loopback address";
    }
    return "";
}

} // namespace

int ParseOptions(int argc, char** argv, Options* options) {
    CLI::App app(DESCRIPTION, "kvcheck");
    app.footer(ExitStatusList(KVC_EXIT_STATUSES));
    std::vector<std::string> names;
    for (const CaseDefinition& c : Cases()) {
        names.push_back(c.name);
    }
    CLI::Option* dll = app.add_option("--dll", options->modulePath,
                                      "the kvport.dll to check (default: beside kvcheck.exe, else "
                                      "in the system directory)")
                           ->type_name("PATH");
    CLI::Option* quick = app.add_flag("--quick", options->quick,
                                      "the short run, under 30 s (default: the full run, "
                                      "a few minutes)");
    CLI::Option* list =
        app.add_flag("--list", options->list, "list the cases and what each checks, and run none");
    CLI::Option* only =
        app.add_option("--case", options->cases, "run only this case (repeatable; see --list)")
            ->type_name("NAME")
            ->check(CLI::IsMember(names));
    CLI::Option* network =
        app.add_option("--network", options->network,
                       "the loopback network of the printers' addresses, 127.X.Y (default 127.0.0)")
            ->type_name("127.X.Y")
            ->check(CheckNetwork);
    CLI::Option* report =
        app.add_option("--report", options->report,
                       "also write a report of the run to FILE, for a support request: this "
                       "Windows, the DLL, every case (see the deployment guide)")
            ->type_name("FILE");
    app.add_flag("--report-ports", options->reportPorts,
                 "the report also holds --ports' lines: the installed monitor's ports")
        ->needs(report);
    app.add_flag("--hide-addresses", options->hideAddresses,
                 "the report shows the ports' printer names and addresses as placeholders")
        ->needs(report);
    // The child host of the host-ended case: kvcheck starts itself so; hidden from the help.
    CLI::Option* helper = app.add_flag("--host-helper", options->hostHelper)->group("")->needs(dll);
    app.add_option("--helper-port", options->helperPort)->group("")->needs(helper);
    app.add_option("--helper-event", options->helperEvent)->group("")->needs(helper);
    app.add_flag("--ports", options->ports,
                 "instead of the cases: each port of the installed monitor, what the DLL does "
                 "with its HostName, and its connect to that address's port 9100 (nothing sent)")
        ->excludes(quick, list, only, network, report);
    app.add_flag_callback(
        "--version", [] { throw CLI::CallForVersion(); }, "show kvcheck's version");
    app.set_help_flag("-h,--help", "show this help (also /?)");
    // "/?" asks for the help, as it does of any Windows console program. CLI11 takes the
    // arguments from the back.
    std::vector<std::string> arguments;
    for (int i = argc - 1; i >= 1; i--) {
        arguments.push_back(IsWindowsHelpSwitch(argv[i]) ? "--help" : argv[i]);
    }
    try {
        app.parse(arguments);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return KVC_EXIT_PASSED;
    } catch (const CLI::CallForVersion&) {
        std::fputs("kvcheck " KV_VERSION_STRING "\n", stdout);
        return KVC_EXIT_PASSED;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "kvcheck: %s\nTry 'kvcheck --help' for more information.\n", e.what());
        return KVC_EXIT_CANNOT_RUN;
    }
    return -1;
}
