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
