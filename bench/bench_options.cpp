// The two Windows benchmark programs' command line, parsed by CLI11: each value typed and
// ranged, the options that do not go together refused by name.
#include "tools/common/decimal_option.h"
#include "win_bench.h"

#include <CLI/CLI.hpp>

#include <climits>
#include <cstdio>

// A whole number in decimal, within [min, max].
template <typename Number>
static CLI::Option* AddNumber(CLI::App* app, const char* name, Number* target, long long min,
                              long long max, const char* type, const char* help) {
    return app->add_option(name, *target, help)
        ->type_name(type)
        ->transform(DecimalNumber())
        ->check(CLI::Range(min, max));
}

bool ParseBenchOptions(int argc, char** argv, BenchOptions* o, const char* program, int* status) {
    CLI::App app("Sends documents to printers on loopback and prints one line of figures.",
                 program);
    app.get_formatter()->column_width(24);
    CLI::Option* address =
        app.add_option("--addr", o->address, "the printer (default 127.0.60.1)")->type_name("A");
    CLI::Option* base =
        app.add_option("--base", o->base, "thread i talks to this prefix and i + 1, e.g. 127.0.61.")
            ->type_name("PREFIX")
            ->excludes(address);
    CLI::Option* threads =
        AddNumber(&app, "--threads", &o->threads, 1, 64, "N", "sending threads (default 1)");
    // One large document or many small ones, never both.
    CLI::App* amount = app.add_option_group("amount", "what each thread sends");
    AddNumber(amount, "--mib", &o->mib, 1, 1LL << 20, "M", "one document of M MiB");
    CLI::Option* documents =
        AddNumber(amount, "--docs", &o->documents, 1, INT_MAX, "N", "N small documents");
    amount->require_option(1);
    AddNumber(&app, "--size", &o->size, 0, 1LL << 30, "BYTES",
              "bytes of each small document (default 4096)");
    AddNumber(&app, "--block", &o->block, 1, 1LL << 30, "BYTES",
              "bytes of each write (default 65536)");
    AddNumber(&app, "--chunk", &o->chunk, 1, INT_MAX, "N", "print the rate of every N documents")
        ->needs(documents);
    AddNumber(&app, "--warmup", &o->warmup, 0, INT_MAX, "N",
              "documents sent before the figures start");
    app.add_flag("--blocking", o->blocking, "send on a blocking socket");
    app.add_flag("--bind", o->bindFirst, "bind each socket before connecting");
    // The counts are taken around documents sent on the calling thread.
    app.add_flag("--handles", o->handles, "print handles and private bytes before and after")
        ->excludes(threads)
        ->excludes(base);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::printf("%s", app.help().c_str());
        *status = 0;
        return false;
    } catch (const CLI::ParseError& failed) {
        std::fprintf(stderr, "%s: %s (see --help)\n", program, failed.what());
        *status = 2;
        return false;
    }
    return true;
}
