// One of the module's decisions as a host reads it from a trace line: the event kind, the port,
// the sentence for a person and the named fields (include/kvport_events.h gives the line's form,
// the kinds and the field names). A host branches on the kind and the fields and shows the
// sentence as the module wrote it; it never reads the sentence's words.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct ModuleRecord {
    int event = 0;        // a KV_EVENT_ number
    std::string port;     // the port's name, its bytes as they are
    std::string sentence; // the module's words, as the line shows them (after "kvport PORT: ")
    // Every field after event and port, in the line's order, values unescaped.
    std::vector<std::pair<std::string, std::string>> fields;
};

// Reads one trace line (its newline may be left on). False when the line is no record: it does
// not start "kvport ", has no tab before fields, or its first two fields are not event and port.
// A field the reader does not know is kept like any other; a host asks only for those it knows.
bool ReadModuleRecord(const std::string& line, ModuleRecord* record);

// The value of the field name, or null when the record has none.
const std::string* RecordField(const ModuleRecord& record, const char* name);
// The field as a decimal number; false when it is absent or no number.
bool RecordNumber(const ModuleRecord& record, const char* name, unsigned long long* value);

// A trace line of a module that writes no fields (an older release): true, with the words after
// "kvport PORT: " in *sentence, when the line is the port portName's (its name shown whole or
// cut, as the module cuts a long one). A host shows those words; it decides nothing by them.
bool ReadFieldlessLine(const std::string& line, const std::string& portName, std::string* sentence);
