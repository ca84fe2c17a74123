/*
 * Collects the facts of a finished run into one JSON object, renders the readable part largely
 * from that object, and appends the object itself between the marker lines before writing the
 * file. When hiding is asked, the port lines are rewritten first, so the text and the JSON carry
 * the same placeholders. The JSON library throws on a string that is not valid UTF-8 when it
 * dumps, so text in the system's code page has to be converted before it goes into the object.
 */
#include "tools/kvcheck/report.h"

#include "kvport_version.h"
#include "tools/host/port_module.h"
#include "tools/kvcheck/job_digest.h"
#include "tools/kvcheck/windows_version.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>

namespace {

using Json = nlohmann::ordered_json;

// The system's ANSI text (paths, the module's words) as UTF-8, the file's one encoding.
std::string Utf8(const std::string& ansi) {
    // The conversion calls treat a length of 0 as an error, so empty text goes back as it is.
    if (ansi.empty()) {
        return ansi;
    }
    // Each conversion runs twice, first without a buffer to learn the size. The length is passed
    // explicitly, so no terminator is counted or written. In code page 1252 an e with an acute
    // accent is 1 byte here, 1 wide character, then 2 bytes of UTF-8.
    int wide = MultiByteToWideChar(CP_ACP, 0, ansi.data(), (int)ansi.size(), NULL, 0);
    std::wstring text((size_t)wide, L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), (int)ansi.size(), &text[0], wide);
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, NULL, 0, NULL, NULL);
    std::string utf8((size_t)size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, &utf8[0], size, NULL, NULL);
    return utf8;
}

// Zero-padded fields of fixed width let the stamps of several reports sort by time as plain text.
std::string UtcNow() {
    SYSTEMTIME now;
    GetSystemTime(&now);
    char text[32];
    std::snprintf(text, sizeof(text), "%04u-%02u-%02uT%02u:%02u:%02uZ", now.wYear, now.wMonth,
                  now.wDay, now.wHour, now.wMinute, now.wSecond);
    return text;
}

// size and sha256 mean something only while read is true; Facts writes null for both otherwise.
struct FileFacts {
    bool read = false;
    unsigned long long size = 0;
    std::string sha256;
};

// Hashes and counts the file in pieces of 64 KiB, so it is never held whole in memory. A file that
// cannot be opened gives the defaults, with read false.
FileFacts ReadFileFacts(const std::string& path) {
    FileFacts facts;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return facts;
    }
    Digest digest;
    StartDigest(&digest);
    std::vector<char> buffer(1 << 16);
    while (file) {
        file.read(buffer.data(), (std::streamsize)buffer.size());
        // The last read normally comes up short and sets the stream's fail state, yet its bytes
        // count. A file of 100000 bytes gives 65536, then 34464, and only then does the loop end.
        std::streamsize got = file.gcount();
        if (got > 0) {
            AddToDigest(&digest, (const BYTE*)buffer.data(), (size_t)got);
            facts.size += (unsigned long long)got;
        }
    }
    // Reaching the end of the file also sets the fail state, so only bad() tells a real read error
    // from a normal finish.
    facts.read = !file.bad();
    facts.sha256 = FinishDigest(&digest);
    return facts;
}

// The ports' printer names and addresses, each distinct one replaced by a numbered placeholder,
// the same one wherever it stands.
struct Placeholders {
    std::map<std::string, std::string> names;
    std::map<std::string, std::string> addresses;
};

// Works in two passes, and their order matters: a HostName that is itself an address becomes
// <printer-1> in the first, so the second finds addresses only in the rest of the line. The caller
// passes the same p for every line, which carries the numbering from one line to the next.
std::string Hide(const std::string& line, Placeholders* p) {
    // HostName "..." as --ports shows it, with \" and \\ escaped inside.
    static const std::regex HOST_NAME("HostName \"((?:[^\"\\\\]|\\\\.)*)\"");
    // Anything dotted that a system could read as an address: 1.2.3.4, 127.0.0.010, 0x7f.1.
    static const std::regex ADDRESS(
        "\\b(?:0[xX])?[0-9a-fA-F]+(?:\\.(?:0[xX])?[0-9a-fA-F]+){1,3}\\b");
    std::string out;
    std::sregex_iterator end;
    size_t at = 0;
    for (std::sregex_iterator m(line.begin(), line.end(), HOST_NAME); m != end; ++m) {
        std::string value = (*m)[1].str();
        auto known = p->names.find(value);
        std::string placeholder =
            known != p->names.end()
                ? known->second
                : (p->names[value] = "<printer-" + std::to_string(p->names.size() + 1) + ">");
        // The match covers the word HostName and both quotes, so they are put back around the
        // placeholder. at marks the end of the previous match, and the text between the two is
        // copied unchanged.
        out += line.substr(at, (size_t)m->position() - at) + "HostName \"" + placeholder + "\"";
        at = (size_t)(m->position() + m->length());
    }
    out += line.substr(at);
    std::string hidden;
    at = 0;
    for (std::sregex_iterator m(out.begin(), out.end(), ADDRESS); m != end; ++m) {
        std::string value = m->str();
        // An address as the lines give it has four parts; fewer are a figure ("2.5 s") or a
        // version ("1.2.0"). A shorter form of an address stands only inside a HostName.
        bool address = std::count(value.begin(), value.end(), '.') == 3;
        // Skipping leaves at where it was, so the figure is copied later, with the text before the
        // next address or with the tail.
        if (!address) {
            continue;
        }
        auto known = p->addresses.find(value);
        std::string placeholder =
            known != p->addresses.end()
                ? known->second
                : (p->addresses[value] =
                       "<address-" + std::to_string(p->addresses.size() + 1) + ">");
        hidden += out.substr(at, (size_t)m->position() - at) + placeholder;
        at = (size_t)(m->position() + m->length());
    }
    hidden += out.substr(at);
    return hidden;
}

// Rounds for reading only: 1534 ms shows as "1.5 s", while the JSON keeps the 1534.
std::string Seconds(unsigned long ms) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f s", (double)ms / 1000.0);
    return text;
}

// portLines is the list to publish, with placeholders already in it if they were asked for;
// run.portLines still holds the originals and must not be used here. hidden is merely recorded.
// The ordered JSON type keeps keys as inserted, so the order of these assignments is the order in
// the file.
Json Facts(const ReportRun& run, const std::vector<std::string>& portLines, bool hidden) {
    WindowsFacts windows = ReadWindowsFacts();
    FileVersion version = ReadFileVersion(run.dllPath);
    FileFacts file = ReadFileFacts(run.dllPath);
    Json j;
    j["format"] = "kvcheck report";
    j["formatVersion"] = 1;
    j["made"] = UtcNow();
    j["kvcheck"] = {{"version", KV_VERSION_STRING}, {"bits", OwnBits()}};
    Json w;
    w["text"] = Utf8(WindowsVersion());
    w["major"] = windows.major;
    w["minor"] = windows.minor;
    w["build"] = windows.build;
    w["servicePack"] = Utf8(windows.servicePack);
    w["processor"] = windows.processor;
    w["bits"] = windows.bits;
    // Null stands for "does not apply", here and for the refusal below. Both branches are made
    // Json because the conditional needs one common type.
    w["wine"] = windows.wine.empty() ? Json(nullptr) : Json(windows.wine);
    j["windows"] = w;
    Json d;
    d["path"] = Utf8(run.dllPath);
    d["version"] = version.text;
    d["versionNumbers"] = version.numbers;
    d["architecture"] = ImageArchitecture(run.dllPath);
    d["size"] = file.read ? Json(file.size) : Json(nullptr);
    d["sha256"] = file.read ? Json(file.sha256) : Json(nullptr);
    j["dll"] = d;
    Json r;
    r["kind"] = run.kind;
    r["network"] = run.network;
    r["refusal"] = run.refusal.empty() ? Json(nullptr) : Json(Utf8(run.refusal));
    r["passed"] = run.passed;
    r["failed"] = run.failed;
    r["skipped"] = run.skipped;
    r["ms"] = run.ms;
    r["exitStatus"] = run.exitStatus;
    r["addressesHidden"] = hidden;
    j["run"] = r;
    // Made an array explicitly: a default Json is null, and a run without cases should give [].
    Json cases = Json::array();
    for (const ReportCase& c : run.cases) {
        // The library makes an object of these braces because each entry is a pair that starts
        // with a string. One entry of another shape would turn the whole case into an array.
        cases.push_back({{"name", c.name},
                         {"result", c.result},
                         {"ms", c.ms},
                         {"measured", Utf8(c.measured)},
                         {"expected", Utf8(c.expected)},
                         {"what", c.what}});
    }
    j["cases"] = cases;
    if (run.portsAsked) {
        // An empty list means the ports were asked for and gave no lines; null, below, means they
        // were not asked for.
        Json lines = Json::array();
        for (const std::string& line : portLines) {
            lines.push_back(Utf8(line));
        }
        j["ports"] = {{"exitStatus", run.portsStatus}, {"lines", lines}};
    } else {
        j["ports"] = nullptr;
    }
    return j;
}

void Put(std::string* text, const std::string& line) {
    *text += line + "\r\n";
}

// Every key read from j must have been set by Facts, since looking up a missing key in a const
// object is undefined. get throws on a value of the wrong type, so size and sha256 are tested for
// null first.
std::string Text(const Json& j, const ReportRun& run, const std::vector<std::string>& portLines) {
    std::string t;
    Put(&t, "kvcheck report");
    Put(&t, "==============");
    Put(&t, "Made by kvcheck --report for a support request: this Windows, the kvport DLL it");
    Put(&t, "checked and the result of every case. From the registry it holds only what is under");
    Put(&t, "the print monitor's key. The same facts, for a script, follow as JSON at the end.");
    if (j["run"]["addressesHidden"].get<bool>()) {
        Put(&t, "The ports' printer names and addresses are replaced with placeholders.");
    }
    Put(&t, "");
    const Json& w = j["windows"];
    const Json& d = j["dll"];
    Put(&t, "Made:          " + j["made"].get<std::string>() + " (UTC)");
    Put(&t, "kvcheck:       " + j["kvcheck"]["version"].get<std::string>() + ", " +
                std::to_string(j["kvcheck"]["bits"].get<int>()) + "-bit");
    Put(&t, "Windows:       " + w["text"].get<std::string>() + " (" +
                std::to_string(w["bits"].get<int>()) + "-bit Windows, build " +
                std::to_string(w["build"].get<DWORD>()) + ")");
    Put(&t, "DLL:           " + d["path"].get<std::string>());
    Put(&t, "  version:     " + (run.dllPath.empty() || d["version"].get<std::string>().empty()
                                     ? std::string("no version resource")
                                     : d["version"].get<std::string>() + " (" +
                                           d["versionNumbers"].get<std::string>() + ")"));
    Put(&t, "  built for:   " + d["architecture"].get<std::string>());
    Put(&t,
        "  size:        " + (d["size"].is_null()
                                 ? std::string("the file cannot be read")
                                 : std::to_string(d["size"].get<unsigned long long>()) + " bytes"));
    Put(&t, "  SHA-256:     " +
                (d["sha256"].is_null() ? std::string("-") : d["sha256"].get<std::string>()));
    // After a refusal the text gives the reason and exit status without the counts, which remain
    // in the JSON.
    if (!run.refusal.empty()) {
        Put(&t, "Run:           could not run: " + Utf8(run.refusal) + "; exit status " +
                    std::to_string(run.exitStatus));
    } else {
        Put(&t, "Run:           " + run.kind + ", printers at " + run.network + ".N:9100; " +
                    std::to_string(run.passed) + " passed, " + std::to_string(run.failed) +
                    " failed, " + std::to_string(run.skipped) + " skipped in " + Seconds(run.ms) +
                    "; exit status " + std::to_string(run.exitStatus));
    }
    if (!run.cases.empty()) {
        Put(&t, "");
        Put(&t, "Cases");
        Put(&t, "-----");
        for (const ReportCase& c : run.cases) {
            Put(&t, c.result + " " + c.name + " (" + Seconds(c.ms) + "): " + Utf8(c.measured));
            Put(&t, "     expected: " + Utf8(c.expected));
            Put(&t, "     checks:   " + c.what);
        }
    }
    if (run.portsAsked) {
        Put(&t, "");
        Put(&t, "Ports (kvcheck --ports)");
        Put(&t, "-----------------------");
        for (const std::string& line : portLines) {
            // Converted here as well, because Facts converted only the copies it stored.
            Put(&t, Utf8(line));
        }
    }
    Put(&t, "");
    Put(&t, "The same facts as JSON:");
    Put(&t, REPORT_JSON_BEGIN);
    std::string json = j.dump(2);
    // dump separates its lines with a bare \n, so they are split and given CRLF by Put. Line
    // breaks inside strings are escaped by dump, so each \n found belongs to the layout. The last
    // line has none: end becomes the size, at goes past it and the loop stops.
    for (size_t at = 0; at < json.size();) {
        size_t end = json.find('\n', at);
        end = end == std::string::npos ? json.size() : end;
        Put(&t, json.substr(at, end - at));
        at = end + 1;
    }
    Put(&t, REPORT_JSON_END);
    return t;
}

} // namespace

bool WriteReport(const std::string& path, const ReportRun& run, bool hideAddresses,
                 std::string* failure) {
    std::vector<std::string> portLines = run.portLines;
    if (hideAddresses) {
        // One set for all lines, so a printer named on two lines gets the same placeholder on
        // both.
        Placeholders placeholders;
        for (std::string& line : portLines) {
            line = Hide(line, &placeholders);
        }
    }
    std::string text = Text(Facts(run, portLines, hideAddresses), run, portLines);
    // Binary mode keeps the CRLF from Put as it is; text mode would turn each \n into another
    // CRLF.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(text.data(), (std::streamsize)text.size());
    file.close();
    // Tested after close, which flushes what is still buffered: a failed open, write or flush all
    // show in the stream's state by now.
    if (!file) {
        *failure = "cannot write the report to " + path;
        return false;
    }
    return true;
}
