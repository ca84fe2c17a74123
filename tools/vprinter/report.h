// What the printer tells the outside: the report (one line per finished
// connection, then a final "done" line) and friendly notes on stderr.
#pragma once

#include <string>

struct ConnectionRecord;

// Starts the report: path "" writes to standard output; a file is created
// empty at once so a bad path is found before listening.
bool ReportOpen(const std::string& path, std::string* error);
// Adds one whole line (no newline in line), appended to a report file with
// one write; a reader polling the file counts only lines that end in a
// newline.
bool ReportLine(const std::string& line, std::string* error);
// The report line of one finished connection.
std::string ConnectionLine(const ConnectionRecord& record);

// strerror's text for code with a lowercase start, to read well inside a
// sentence.
std::string Reason(int code);

// Notes on stderr, prefixed "vprinter: ", unless quiet.
void NotesQuiet(bool quiet);
void Note(const char* format, ...) __attribute__((format(printf, 1, 2)));
