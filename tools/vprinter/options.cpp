#include "options.h"
#include "report.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

namespace {

const char USAGE[] = "usage: vprinter [options]\n"
                     "A raw TCP print server on loopback that records what it receives.\n"
                     "\n"
                     "  -a, --address ADDR     IPv4 address to listen on, 127.x.y.z only "
                     "(default 127.0.0.1)\n"
                     "  -p, --port N           TCP port (default 9100)\n"
                     "  -o, --output FILE      append each job's bytes to FILE (default: "
                     "discard);\n"
                     "                         with %n in FILE, one file per connection "
                     "numbered from 1\n"
                     "  -r, --report FILE      write the record of connections to FILE "
                     "(default: stdout)\n"
                     "      --ready-file FILE  create FILE, holding the pid, once listening\n"
                     "  -n, --connections N    exit after N connections (default 0: serve "
                     "forever)\n"
                     "      --life MS          exit after MS milliseconds whatever happens "
                     "(default 0: no limit)\n"
                     "      --hold MS          after the client's end of stream, keep our side "
                     "open MS ms\n"
                     "                         (default 0; -1: until the printer exits)\n"
                     "      --stall MS         after accepting, read nothing for MS ms\n"
                     "      --idle MS          end a connection (end=timeout) when nothing "
                     "arrives for MS ms\n"
                     "      --rcvbuf N         SO_RCVBUF of the listening socket, inherited by "
                     "connections\n"
                     "      --read-chunk N     read at most N bytes at a time\n"
                     "      --read-every MS    with --read-chunk: at most N bytes per MS ms "
                     "(a slow reader)\n"
                     "      --reset-after N    reset the connection (RST) after reading N "
                     "bytes\n"
                     "      --reply TEXT       bytes to send back (escapes \\n \\r \\t \\\\ "
                     "\\xHH)\n"
                     "      --reply-file FILE  bytes to send back, read from FILE\n"
                     "      --reply-after N    send the reply once N job bytes were read "
                     "(default 0)\n"
                     "      --reply-delay MS   send the reply no sooner than MS ms after "
                     "accepting,\n"
                     "                         also after the client's end of stream\n"
                     "      --no-digest        only count job bytes; the report shows "
                     "sha256=-\n"
                     "  -q, --quiet            no messages on standard error\n"
                     "  -h, --help             show this help\n"
                     "\n"
                     "Report: one line per connection, then \"done connections=N\" at exit.\n"
                     "Exit status: 0 normal end, 1 runtime error, 2 bad command line.\n";

enum LongOnly {
    OPT_READY_FILE = 1000,
    OPT_LIFE,
    OPT_HOLD,
    OPT_STALL,
    OPT_IDLE,
    OPT_RCVBUF,
    OPT_RESET_AFTER,
    OPT_REPLY,
    OPT_REPLY_FILE,
    OPT_REPLY_AFTER,
    OPT_NO_DIGEST,
    OPT_READ_CHUNK,
    OPT_READ_EVERY,
    OPT_REPLY_DELAY,
};

const struct option LONG_OPTIONS[] = {
    {"address", required_argument, nullptr, 'a'},
    {"port", required_argument, nullptr, 'p'},
    {"output", required_argument, nullptr, 'o'},
    {"report", required_argument, nullptr, 'r'},
    {"ready-file", required_argument, nullptr, OPT_READY_FILE},
    {"connections", required_argument, nullptr, 'n'},
    {"life", required_argument, nullptr, OPT_LIFE},
    {"hold", required_argument, nullptr, OPT_HOLD},
    {"stall", required_argument, nullptr, OPT_STALL},
    {"idle", required_argument, nullptr, OPT_IDLE},
    {"rcvbuf", required_argument, nullptr, OPT_RCVBUF},
    {"reset-after", required_argument, nullptr, OPT_RESET_AFTER},
    {"reply", required_argument, nullptr, OPT_REPLY},
    {"reply-file", required_argument, nullptr, OPT_REPLY_FILE},
    {"reply-after", required_argument, nullptr, OPT_REPLY_AFTER},
    {"read-chunk", required_argument, nullptr, OPT_READ_CHUNK},
    {"read-every", required_argument, nullptr, OPT_READ_EVERY},
    {"reply-delay", required_argument, nullptr, OPT_REPLY_DELAY},
    {"no-digest", no_argument, nullptr, OPT_NO_DIGEST},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

const char SHORT_OPTIONS[] = ":a:p:o:r:n:qh";

// The option's name as the user wrote it, for messages.
std::string option_name(int code) {
    for (const struct option* o = LONG_OPTIONS; o->name; o++) {
        if (o->val == code)
            return std::string("--") + o->name;
    }
    return std::string("-") + (char)code;
}

bool parse_number(const char* text, long long min, long long max, long long* value) {
    if (*text == '\0')
        return false;
    char* end = nullptr;
    errno = 0;
    long long parsed = strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || parsed < min || parsed > max)
        return false;
    *value = parsed;
    return true;
}

bool number_option(int code, const char* text, long long min, long long max, long long* value,
                   std::string* error) {
    if (parse_number(text, min, max, value))
        return true;
    *error = option_name(code) + " wants a whole number from " + std::to_string(min) + " to " +
             std::to_string(max) + ", not '" + text + "'";
    return false;
}

bool check_loopback(const std::string& address, std::string* error) {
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

bool read_whole_file(const char* path, std::string* bytes, std::string* error) {
    FILE* file = fopen(path, "rb");
    if (!file) {
        *error = std::string("cannot read --reply-file ") + path + ": " + reason(errno);
        return false;
    }
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes->append(buffer, got);
    bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) {
        *error = std::string("cannot read --reply-file ") + path;
        return false;
    }
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

const char* usage_text() {
    return USAGE;
}

bool decode_escapes(const std::string& text, std::string* bytes, std::string* error) {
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
            int high = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
            int low = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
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

std::string output_path_for(const std::string& pattern, long long number) {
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

ParseResult parse_options(int argc, char** argv, Options* options, std::string* error) {
    const long long MAX_MS = 24LL * 3600 * 1000 * 365; // a year is plenty
    const long long MAX_COUNT = 1LL << 50;
    const char* reply_text = nullptr;
    const char* reply_file = nullptr;
    long long number = 0;

    opterr = 0; // our own one-line messages instead of getopt's
    optind = 1;
    int code;
    while ((code = getopt_long(argc, argv, SHORT_OPTIONS, LONG_OPTIONS, nullptr)) != -1) {
        bool ok = true;
        switch (code) {
        case 'a':
            options->address = optarg;
            break;
        case 'p':
            ok = number_option(code, optarg, 1, 65535, &number, error);
            options->port = (int)number;
            break;
        case 'o':
            options->output = optarg;
            break;
        case 'r':
            options->report = optarg;
            break;
        case OPT_READY_FILE:
            options->ready_file = optarg;
            break;
        case 'n':
            ok = number_option(code, optarg, 0, MAX_COUNT, &options->connections, error);
            break;
        case OPT_LIFE:
            ok = number_option(code, optarg, 0, MAX_MS, &options->life_ms, error);
            break;
        case OPT_HOLD:
            ok = number_option(code, optarg, -1, MAX_MS, &options->hold_ms, error);
            break;
        case OPT_STALL:
            ok = number_option(code, optarg, 0, MAX_MS, &options->stall_ms, error);
            break;
        case OPT_IDLE:
            ok = number_option(code, optarg, 0, MAX_MS, &options->idle_ms, error);
            break;
        case OPT_RCVBUF:
            ok = number_option(code, optarg, 1, 1 << 30, &options->rcvbuf, error);
            break;
        case OPT_RESET_AFTER:
            ok = number_option(code, optarg, 0, MAX_COUNT, &options->reset_after, error);
            break;
        case OPT_REPLY:
            reply_text = optarg;
            break;
        case OPT_REPLY_FILE:
            reply_file = optarg;
            break;
        case OPT_REPLY_AFTER:
            ok = number_option(code, optarg, 0, MAX_COUNT, &options->reply_after, error);
            break;
        case OPT_READ_CHUNK:
            ok = number_option(code, optarg, 1, 1 << 30, &options->read_chunk, error);
            break;
        case OPT_READ_EVERY:
            ok = number_option(code, optarg, 0, MAX_MS, &options->read_every_ms, error);
            break;
        case OPT_REPLY_DELAY:
            ok = number_option(code, optarg, 0, MAX_MS, &options->reply_delay_ms, error);
            break;
        case OPT_NO_DIGEST:
            options->no_digest = true;
            break;
        case 'q':
            options->quiet = true;
            break;
        case 'h':
            return PARSE_HELP;
        case ':':
            *error = option_name(optopt) + " wants a value";
            return PARSE_ERROR;
        default:
            if (optopt != 0 && optopt < 256)
                *error = std::string("unknown option -") + (char)optopt;
            else
                *error = std::string("unknown or ambiguous option ") + argv[optind - 1];
            return PARSE_ERROR;
        }
        if (!ok)
            return PARSE_ERROR;
    }
    if (optind < argc) {
        *error = std::string("unexpected argument '") + argv[optind] + "'";
        return PARSE_ERROR;
    }

    if (!check_loopback(options->address, error))
        return PARSE_ERROR;
    if (reply_text && reply_file) {
        *error = "--reply and --reply-file cannot be used together";
        return PARSE_ERROR;
    }
    if (reply_text) {
        if (!decode_escapes(reply_text, &options->reply, error))
            return PARSE_ERROR;
        options->has_reply = true;
    }
    if (reply_file) {
        if (!read_whole_file(reply_file, &options->reply, error))
            return PARSE_ERROR;
        options->has_reply = true;
    }
    if (options->reply_after > 0 && !options->has_reply) {
        *error = "--reply-after needs --reply or --reply-file";
        return PARSE_ERROR;
    }
    if (options->reply_delay_ms > 0 && !options->has_reply) {
        *error = "--reply-delay needs --reply or --reply-file";
        return PARSE_ERROR;
    }
    if (options->read_every_ms > 0 && options->read_chunk == 0) {
        *error = "--read-every needs --read-chunk";
        return PARSE_ERROR;
    }
    return PARSE_OK;
}
