#include "tools/host/escaped.h"

#include "include/kvport.h"

namespace {

void Append(std::string* text, char c) {
    text->push_back(c);
}

} // namespace

std::string Escaped(const std::string& bytes, bool quoted) {
    std::string text;
    for (char c : bytes) {
        if (quoted && (c == '\\' || c == '"')) {
            text.push_back('\\');
        }
        PutTraceByte(&text, Append, (BYTE)c);
    }
    return text;
}

std::string ShownOnConsole(const BYTE* data, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; i++) {
        if (data[i] == '\\') {
            text.push_back('\\');
        }
        PutTraceByte(&text, Append, data[i]);
        if (data[i] == '\n') {
            text.push_back('\n');
        }
    }
    return text;
}
