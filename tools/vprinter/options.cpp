#include "options.h"
#include "report.h"
#include "tools/common/decimal_option.h"

#include <CLI/CLI.hpp>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

const long long MAX_MS = 24LL * 3600 * 1000 * 365; // a year is plenty
const long long MAX_COUNT = 1LL << 50;

// Decimal only (tools/common/decimal_option.h), no unit, within [min, max].
bool ParseNumber(const std::string& text, long long min, long long max, long long* value) {
    std::string plain = PlainDecimal(text);
    if (plain.empty() || plain.find_first_not_of("-0123456789") != std::string::npos)
        return false;
    char* end = nullptr;
    errno = 0;
    long long parsed = strtoll(plain.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < min || parsed > max)
        return false;
    *value = parsed;
    return true;
}

// Checks a whole number and hands it to CLI11 in plain decimal.
CLI::Validator WholeNumber(long long min, long long max) {
    return CLI::Validator(
        [min, max](std::string& text) {
            long long value = 0;
            if (ParseNumber(text, min, max, &value)) {
                text = std::to_string(value);
                return std::string();
            }
            return "wants a whole number from " + std::to_string(min) + " to " +
                   std::to_string(max) + ", not '" + text + "'";
        },
        "");
}

template <typename Number>
void AddNumber(CLI::App& app, const char* names, Number* target, long long min, long long max,
               const char* type, const char* help) {
    app.add_option(names, *target, help)->type_name(type)->transform(WholeNumber(min, max));
}

bool CheckLoopback(const std::string& address, std::string* error) {
    struct in_addr parsed;
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
        *error = "--address wants a dotted IPv4 address, not '" + address + "'";
        return false;
    }
    if ((ntohl(parsed.s_addr) >> 24) != 127) {
        *error =
            "refusing to listen on " + address + ": only loopback addresses 127.x.y.z are allowed";
        return false;
    }
    return true;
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

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// What no single option can check: the address, the reply and the options
// that only make sense together.
bool CheckTogether(Options* options, bool replyGiven, const std::string& replyText,
                   bool replyFileGiven, const std::string& replyFile, std::string* error) {
    if (!CheckLoopback(options->address, error))
        return false;
    if (replyGiven && replyFileGiven) {
        *error = "--reply and --reply-file cannot be used together";
        return false;
    }
    if (replyGiven && !DecodeEscapes(replyText, &options->reply, error))
        return false;
    if (replyFileGiven && !ReadWholeFile(replyFile, &options->reply, error))
        return false;
    options->hasReply = replyGiven || replyFileGiven;
    if (options->replyAfter > 0 && !options->hasReply) {
        *error = "--reply-after needs --reply or --reply-file";
        return false;
    }
    if (options->replyDelayMs > 0 && !options->hasReply) {
        *error = "--reply-delay needs --reply or --reply-file";
        return false;
    }
    if (options->readEveryMs > 0 && options->readChunk == 0) {
        *error = "--read-every needs --read-chunk";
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
        switch (kind) {
        case 'n':
            *bytes += '\n';
            break;
        case 'r':
            *bytes += '\r';
            break;
        case 't':
            *bytes += '\t';
            break;
        case '\\':
            *bytes += '\\';
            break;
        case 'x': {
            int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
            int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
            if (high < 0 || low < 0) {
                *error = "--reply: \\x wants two hex digits";
                return false;
            }
            *bytes += (char)(high * 16 + low);
            i += 2;
            break;
        }
        default:
            *error = std::string("--reply: unknown escape \\") + kind +
                     " (known: \\n \\r \\t \\\\ \\xHH)";
            return false;
        }
    }
    return true;
}

std::string OutputPathFor(const std::string& pattern, long long number) {
    std::string path;
    for (size_t i = 0; i < pattern.size(); i++) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'n') {
            path += std::to_string(number);
            i++;
        } else {
            path += pattern[i];
        }
    }
    return path;
}

ParseResult ParseOptions(int argc, char** argv, Options* options, std::string* message) {
    CLI::App app("A raw TCP print server on loopback that records what it receives.", "vprinter");
    // As with most tools, a repeated option's last value counts.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.set_help_flag("-h,--help", "show this help and exit");
    app.set_version_flag("--version", "vprinter " VPRINTER_VERSION, "show the version and exit");
    app.get_formatter()->column_width(24);
    app.footer("Report: one line per connection, then \"done connections=N\" at exit.\n"
               "Exit status: 0 normal end, 1 runtime error, 2 bad command line.");

    std::string replyText, replyFile;
    app.add_option("-a,--address", options->address,
                   "IPv4 address to listen on, 127.x.y.z only (default 127.0.0.1)")
        ->type_name("ADDR");
    AddNumber(app, "-p,--port", &options->port, 1, 65535, "N", "TCP port (default 9100)");
    app.add_option("-o,--output", options->output,
                   "append job bytes to FILE (default: none); %n: one file per connection")
        ->type_name("FILE");
    app.add_option("-r,--report", options->report,
                   "write the record of connections to FILE (default: stdout)")
        ->type_name("FILE");
    app.add_option("--ready-file", options->readyFile,
                   "create FILE, holding the pid, once listening")
        ->type_name("FILE");
    AddNumber(app, "-n,--connections", &options->connections, 0, MAX_COUNT, "N",
              "exit after N connections (default 0: serve forever)");
    AddNumber(app, "--life", &options->lifeMs, 0, MAX_MS, "MS",
              "exit after MS milliseconds whatever happens (default 0: no limit)");
    AddNumber(app, "--hold", &options->holdMs, -1, MAX_MS, "MS",
              "keep our side open MS ms after the client's end of stream (-1: until exit)");
    AddNumber(app, "--stall", &options->stallMs, 0, MAX_MS, "MS",
              "after accepting, read nothing for MS ms");
    AddNumber(app, "--idle", &options->idleMs, 0, MAX_MS, "MS",
              "end a connection (end=timeout) when nothing arrives for MS ms");
    AddNumber(app, "--rcvbuf", &options->rcvbuf, 1, 1 << 30, "N",
              "SO_RCVBUF of the listening socket, inherited by connections");
    AddNumber(app, "--read-chunk", &options->readChunk, 1, 1 << 30, "N",
              "read at most N bytes at a time");
    AddNumber(app, "--read-every", &options->readEveryMs, 0, MAX_MS, "MS",
              "with --read-chunk: at most N bytes per MS ms (a slow reader)");
    AddNumber(app, "--reset-after", &options->resetAfter, 0, MAX_COUNT, "N",
              "reset the connection (RST) after reading N bytes");
    CLI::Option* reply =
        app.add_option("--reply", replyText, "bytes to send back (escapes \\n \\r \\t \\\\ \\xHH)")
            ->type_name("TEXT");
    CLI::Option* replyFrom =
        app.add_option("--reply-file", replyFile, "bytes to send back, read from FILE")
            ->type_name("FILE");
    AddNumber(app, "--reply-after", &options->replyAfter, 0, MAX_COUNT, "N",
              "send the reply once N job bytes were read (default 0)");
    AddNumber(app, "--reply-delay", &options->replyDelayMs, 0, MAX_MS, "MS",
              "send the reply MS ms after accepting at the soonest, even after the end of "
              "stream");
    app.add_flag("--no-digest", options->noDigest,
                 "only count job bytes; the report shows sha256=-");
    app.add_flag("-q,--quiet", options->quiet, "no messages on standard error");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        *message = app.help();
        return PARSE_SHOW;
    } catch (const CLI::CallForVersion& shown) {
        *message = std::string(shown.what()) + "\n";
        return PARSE_SHOW;
    } catch (const CLI::ParseError& failed) {
        *message = failed.what();
        return PARSE_ERROR;
    }
    if (!CheckTogether(options, reply->count() > 0, replyText, replyFrom->count() > 0, replyFile,
                       message))
        return PARSE_ERROR;
    return PARSE_OK;
}
