// Numbers on the tools' command lines are decimal. CLI11 converts with base 0, so "010" would be
// 8 and "0x10" 16; a person who writes a zero-padded figure means it in decimal.
#pragma once

#include <CLI/CLI.hpp>
#include <algorithm>
#include <string>

// The text in plain decimal: an optional '-', digits without their leading zeros, and any unit
// letters that follow them ("0064k" gives "64k"). Empty when the text is not of that form (a hex
// prefix, a space, a sign other than '-', no digits).
inline std::string PlainDecimal(const std::string& text) {
    size_t at = !text.empty() && text[0] == '-' ? 1 : 0;
    size_t digitsEnd = std::min(text.find_first_not_of("0123456789", at), text.size());
    if (digitsEnd == at || text.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                                  "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                                                  digitsEnd) != std::string::npos) {
        return "";
    }
    // All zeros keep one.
    return text.substr(0, at) +
           text.substr(std::min(text.find_first_not_of('0', at), digitsEnd - 1));
}

// A transform for a numeric option: rewrites the value in plain decimal before CLI11 converts
// it, or refuses it.
inline CLI::Validator DecimalNumber() {
    return CLI::Validator(
        [](std::string& text) {
            std::string plain = PlainDecimal(text);
            if (plain.empty()) {
                return "'" + text + "' is not a decimal number";
            }
            text = plain;
            return std::string();
        },
        "");
}
