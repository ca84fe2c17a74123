// Splitting a trace line into its record: no word of the sentence is read.
#include "tools/host/module_record.h"

#include "include/kvport_events.h"

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// \xHH as the byte it stands for; anything else as it stands.
std::string Unescaped(const std::string& text) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
            HexDigit(text[i + 2]) >= 0 && HexDigit(text[i + 3]) >= 0) {
            bytes.push_back((char)(HexDigit(text[i + 2]) * 16 + HexDigit(text[i + 3])));
            i += 3;
        } else {
            bytes.push_back(text[i]);
        }
    }
    return bytes;
}

// The name as the sentence's prefix shows it (escaped, maybe cut), read back to its bytes.
std::string ShownName(const std::string& text) {
    std::string bytes = Unescaped(text);
    std::string plain;
    for (size_t i = 0; i < bytes.size(); i++) {
        if (bytes[i] == '\\' && i + 1 < bytes.size() &&
            (bytes[i + 1] == '\\' || bytes[i + 1] == '"')) {
            i++;
        }
        plain.push_back(bytes[i]);
    }
    return plain;
}

// Decimal digits alone, within 64 bits.
bool ReadDecimal(const std::string& text, unsigned long long* value) {
    unsigned long long number = 0;
    for (char c : text) {
        unsigned digit = (unsigned)(c - '0');
        if (c < '0' || c > '9' || number > (~0ULL - digit) / 10) {
            return false;
        }
        number = number * 10 + digit;
    }
    *value = number;
    return !text.empty();
}

} // namespace

bool ReadModuleRecord(const std::string& line, ModuleRecord* record) {
    *record = ModuleRecord();
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    const std::string start = "kvport ";
    size_t tab = text.find('\t');
    if (text.compare(0, start.size(), start) != 0 || tab == std::string::npos) {
        return false;
    }
    // The fields: name=value, single spaces between them.
    std::vector<std::pair<std::string, std::string>> fields;
    for (size_t at = tab + 1; at <= text.size();) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string field = text.substr(at, end - at);
        size_t equals = field.find('=');
        if (equals != std::string::npos && equals > 0) {
            fields.emplace_back(field.substr(0, equals), Unescaped(field.substr(equals + 1)));
        }
        at = end + 1;
    }
    unsigned long long event = 0;
    if (fields.size() < 2 || fields[0].first != KV_FIELD_EVENT ||
        !ReadDecimal(fields[0].second, &event) || event > 0x7FFFFFFF ||
        fields[1].first != KV_FIELD_PORT) {
        return false;
    }
    record->event = (int)event;
    record->port = fields[1].second;
    record->fields.assign(fields.begin() + 2, fields.end());
    // "kvport NAME: SENTENCE": NAME may hold ": " itself, so the sentence starts after the ": "
    // whose name before it, read back from its escapes, is the port field's (a long name is cut
    // alike in both).
    std::string head = text.substr(0, tab);
    for (size_t colon = head.find(": ", start.size()); colon != std::string::npos;
         colon = head.find(": ", colon + 1)) {
        std::string shown = ShownName(head.substr(start.size(), colon - start.size()));
        if (shown == record->port) {
            record->sentence = head.substr(colon + 2);
            return true;
        }
    }
    record->sentence = head.substr(start.size());
    return true;
}

const std::string* RecordField(const ModuleRecord& record, const char* name) {
    for (const auto& field : record.fields) {
        if (field.first == name) {
            return &field.second;
        }
    }
    return nullptr;
}

bool RecordNumber(const ModuleRecord& record, const char* name, unsigned long long* value) {
    const std::string* text = RecordField(record, name);
    return text != nullptr && ReadDecimal(*text, value);
}

bool ReadFieldlessLine(const std::string& line, const std::string& portName,
                       std::string* sentence) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    const std::string start = "kvport ";
    if (text.compare(0, start.size(), start) != 0 || text.find('\t') != std::string::npos) {
        return false;
    }
    // The name may hold ": " itself: the longest name that is the port's ends it.
    bool found = false;
    for (size_t colon = text.find(": ", start.size()); colon != std::string::npos;
         colon = text.find(": ", colon + 1)) {
        std::string shown = ShownName(text.substr(start.size(), colon - start.size()));
        if (!shown.empty() && portName.compare(0, shown.size(), shown) == 0) {
            *sentence = text.substr(colon + 2);
            found = true;
        }
    }
    return found;
}
