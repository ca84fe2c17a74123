#include "options.h"
#include "report.h"
#include "kvport_version.h"
#include "tools/common/decimal_option.h"

#include <CLI/CLI.hpp>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <map>
#include <sstream>

namespace {

const long long MAX_MS = 24LL * 3600 * 1000 * 365; // a year is plenty
const long long MAX_COUNT = 1LL << 50;

// The escapes that stand for one byte each, and those bytes; \xHH is the other one.
const std::string PLAIN_ESCAPES = "nrt\\";
const std::string PLAIN_BYTES = "\n\r\t\\";

// The help shows each option's kind of value alone, not the checks CLI11 would describe after it.
class PlainFormatter : public CLI::Formatter {
  public:
    std::string make_option_opts(const CLI::Option* option) const override {
        std::string type = option->get_type_name(); // "N:INT in [1 - 65535]"
        return type.empty() ? "" : " " + type.substr(0, type.find(':'));
    }
};

// The range of each numeric option, for the message that refuses a value.
typedef std::map<std::string, std::pair<long long, long long>> Ranges;

// A whole number in decimal within [min, max], converted by CLI11.
template <typename Number>
CLI::Option* AddNumber(CLI::App& app, Ranges* ranges, const char* names, Number* target,
                       long long min, long long max, const char* type, const char* help) {
    CLI::Option* option = app.add_option(names, *target, help)
                              ->type_name(type)
                              ->transform(DecimalNumber())
                              ->check(CLI::Range(min, max));
    (*ranges)[option->get_name()] = std::make_pair(min, max);
    return option;
}

std::string LoopbackAddress(const std::string& address) {
    struct in_addr parsed;
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1)
        return "--address wants a dotted IPv4 address, not '" + address + "'";
    if ((ntohl(parsed.s_addr) >> 24) != 127)
        return "refusing to listen on " + address +
               ": only loopback addresses 127.x.y.z are allowed";
    return "";
}

// The value the message quotes: as given, or in plain decimal where that check rewrote it.
std::string Given(const CLI::App* app, const std::string& name) {
    const CLI::Option* option = app->get_option_no_throw(name);
    if (!option || option->results().empty())
        return "";
    return option->results().back();
}

// By its class: some of CLI11's errors carry the program's name instead of their own.
template <typename Kind> bool Is(const CLI::Error& failure) {
    return dynamic_cast<const Kind*>(&failure) != nullptr;
}

// vprinter's own words for what CLI11 refuses, one line.
std::string Refusal(const CLI::App* app, const CLI::Error& failure, const Ranges& ranges) {
    std::string text = failure.what();
    size_t colon = text.find(": ");
    std::string name = colon == std::string::npos ? "" : text.substr(0, colon);
    if (Is<CLI::ValidationError>(failure) && ranges.count(name)) {
        const std::pair<long long, long long>& range = ranges.at(name);
        return name + ": wants a whole number from " + std::to_string(range.first) + " to " +
               std::to_string(range.second) + ", not '" + Given(app, name) + "'";
    }
    // The checks' own sentences name the option where they need to.
    if (Is<CLI::ValidationError>(failure) && !name.empty())
        return name == "--address" || text.compare(colon + 2, name.size(), name) == 0
                   ? text.substr(colon + 2)
                   : text;
    if (Is<CLI::ArgumentMismatch>(failure) && !name.empty())
        return name + " wants a value";
    if (Is<CLI::ExtrasError>(failure)) {
        std::string extra = app->remaining().empty() ? "" : app->remaining().front();
        if (!extra.empty() && extra[0] == '-')
            return "no option " + extra;
        return "takes options only, not '" + extra + "'";
    }
    // CLI11 says "A excludes B" and "A requires B".
    const std::string excludes = " excludes ", needs = " requires ";
    size_t at = text.find(excludes);
    if (Is<CLI::ExcludesError>(failure) && at != std::string::npos)
        return text.substr(0, at) + " and " + text.substr(at + excludes.size()) +
               " cannot be used together";
    at = text.find(needs);
    if (Is<CLI::RequiresError>(failure) && at != std::string::npos)
        return text.substr(0, at) + " needs " + text.substr(at + needs.size());
    return text;
}

bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* error) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) {
        *error = "cannot read --reply-file " + path + ": " + Reason(errno);
        return false;
    }
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes->append(buffer, got);
    bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) {
        *error = "cannot read --reply-file " + path;
        return false;
    }
    return true;
}

} // namespace

bool DecodeEscapes(const std::string& text, std::string* bytes, std::string* error) {
    bytes->clear();
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\\') {
            *bytes += text[i];
            continue;
        }
        if (i + 1 >= text.size()) {
            *error = "--reply ends with a lone backslash";
            return false;
        }
        char kind = text[++i];
        size_t plain = PLAIN_ESCAPES.find(kind);
        if (plain != std::string::npos) {
            *bytes += PLAIN_BYTES[plain];
            continue;
        }
        if (kind != 'x') {
            *error = std::string("--reply: unknown escape \\") + kind +
                     " (known: \\n \\r \\t \\\\ \\xHH)";
            return false;
        }
        const char* digits = text.data() + i + 1;
        unsigned char value = 0;
        if (text.size() - i - 1 < 2 ||
            std::from_chars(digits, digits + 2, value, 16).ptr != digits + 2) {
            *error = "--reply: \\x wants two hex digits";
            return false;
        }
        *bytes += (char)value;
        i += 2;
    }
    return true;
}

std::string OutputPathFor(const std::string& pattern, long long number) {
    std::string path = pattern, text = std::to_string(number);
    for (size_t at = path.find("%n"); at != std::string::npos;
         at = path.find("%n", at + text.size()))
        path.replace(at, 2, text);
    return path;
}

ParseResult ParseOptions(int argc, char** argv, Options* options, std::string* message) {
    CLI::App app("A raw TCP print server on loopback that records what it receives.", "vprinter");
    // As with most tools, a repeated option's last value counts.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.set_help_flag("-h,--help", "show this help and exit");
    app.set_version_flag("--version", "vprinter " KV_VERSION_STRING, "show the version and exit");
    app.formatter(std::make_shared<PlainFormatter>());
    app.get_formatter()->column_width(24);
    app.footer("Report: one line per connection, then \"done connections=N\" at exit.\n"
               "Exit status: 0 normal end, 1 runtime error, 2 bad command line.");

    Ranges ranges;
    std::string replyFile;
    app.add_option("-a,--address", options->address,
                   "IPv4 address to listen on, 127.x.y.z only (default 127.0.0.1)")
        ->type_name("ADDR")
        ->check(LoopbackAddress);
    AddNumber(app, &ranges, "-p,--port", &options->port, 1, 65535, "N", "TCP port (default 9100)");
    app.add_option("-o,--output", options->output,
                   "append job bytes to FILE (default: none); %n: one file per connection")
        ->type_name("FILE");
    app.add_option("-r,--report", options->report,
                   "write the record of connections to FILE (default: stdout)")
        ->type_name("FILE");
    app.add_option("--ready-file", options->readyFile,
                   "create FILE, holding the pid, once listening")
        ->type_name("FILE");
    AddNumber(app, &ranges, "-n,--connections", &options->connections, 0, MAX_COUNT, "N",
              "exit after N connections (default 0: serve forever)");
    AddNumber(app, &ranges, "--life", &options->lifeMs, 0, MAX_MS, "MS",
              "exit after MS milliseconds whatever happens (default 0: no limit)");
    AddNumber(app, &ranges, "--hold", &options->holdMs, -1, MAX_MS, "MS",
              "keep our side open MS ms after the client's end of stream (-1: until exit)");
    AddNumber(app, &ranges, "--stall", &options->stallMs, 0, MAX_MS, "MS",
              "after accepting, read nothing for MS ms");
    AddNumber(app, &ranges, "--idle", &options->idleMs, 0, MAX_MS, "MS",
              "end a connection (end=timeout) when nothing arrives for MS ms");
    AddNumber(app, &ranges, "--rcvbuf", &options->rcvbuf, 1, 1 << 30, "N",
              "SO_RCVBUF of the listening socket, inherited by connections");
    AddNumber(app, &ranges, "--read-chunk", &options->readChunk, 1, 1 << 30, "N",
              "read at most N bytes at a time");
    AddNumber(app, &ranges, "--read-every", &options->readEveryMs, 0, MAX_MS, "MS",
              "with --read-chunk: at most N bytes per MS ms (a slow reader)");
    AddNumber(app, &ranges, "--reset-after", &options->resetAfter, 0, MAX_COUNT, "N",
              "reset the connection (RST) after reading N bytes");
    // The escapes are decoded as the value is taken: options->reply holds the bytes.
    CLI::Option* reply = app.add_option("--reply", options->reply,
                                        "bytes to send back (escapes \\n \\r \\t \\\\ \\xHH)")
                             ->type_name("TEXT")
                             ->transform(CLI::Validator(
                                 [](std::string& text) {
                                     std::string bytes, error;
                                     if (!DecodeEscapes(text, &bytes, &error))
                                         return error;
                                     text = bytes;
                                     return std::string();
                                 },
                                 ""));
    CLI::Option* replyFrom =
        app.add_option("--reply-file", replyFile, "bytes to send back, read from FILE")
            ->type_name("FILE")
            ->excludes(reply);
    CLI::Option* replyAfter =
        AddNumber(app, &ranges, "--reply-after", &options->replyAfter, 0, MAX_COUNT, "N",
                  "send the reply once N job bytes were read (default 0)");
    CLI::Option* replyDelay =
        AddNumber(app, &ranges, "--reply-delay", &options->replyDelayMs, 0, MAX_MS, "MS",
                  "send the reply MS ms after accepting at the soonest, even after the end of "
                  "stream");
    app.get_option("--read-every")->needs(app.get_option("--read-chunk"));
    app.add_flag("--no-digest", options->noDigest,
                 "only count job bytes; the report shows sha256=-");
    app.add_flag("-q,--quiet", options->quiet, "no messages on standard error");
    // A reply's timing needs a reply, given either way: a need CLI11's needs() (all of its
    // options) cannot state, checked with the others once the line is parsed.
    app.parse_complete_callback([=] {
        for (CLI::Option* timing : {replyAfter, replyDelay}) {
            if (timing->count() > 0 && reply->count() == 0 && replyFrom->count() == 0)
                throw CLI::RequiresError(timing->get_name(), "--reply or --reply-file");
        }
    });
    app.failure_message([&ranges](const CLI::App* failed, const CLI::Error& failure) {
        return Refusal(failed, failure, ranges);
    });

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        *message = app.help();
        return PARSE_SHOW;
    } catch (const CLI::CallForVersion& shown) {
        *message = std::string(shown.what()) + "\n";
        return PARSE_SHOW;
    } catch (const CLI::ParseError& failed) {
        std::ostringstream out, reason;
        app.exit(failed, out, reason);
        *message = reason.str();
        return PARSE_ERROR;
    }
    options->hasReply = reply->count() > 0 || replyFrom->count() > 0;
    if (replyFrom->count() > 0 && !ReadWholeFile(replyFile, &options->reply, message))
        return PARSE_ERROR;
    return PARSE_OK;
}
