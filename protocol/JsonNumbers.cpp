// SPDX-License-Identifier: Apache-2.0
#include "protocol/JsonNumbers.h"

namespace pb {

namespace {

// Copies JSON text with its numbers replaced by 0, in a single pass that tracks only whether it is
// inside a string. A run of number characters is collected first and then tested as a whole
// against the JSON grammar. Other syntax is copied unjudged, which leaves errors for the parser to
// find.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(std::string_view token) {
    std::size_t i = 0;
    const auto digits = [&] {
        // Moves `i` past a run of digits and reports whether there was at least one, so "1." and
        // "1e" fail.
        const std::size_t start = i;
        while (i < token.size() && isDigit(token[i])) ++i;
        return i > start;
    };
    if (i < token.size() && token[i] == '-') ++i;
    // Nothing but a fraction or exponent may follow a leading 0: for "012" `i` stops at 1 and the
    // final length check fails.
    if (i < token.size() && token[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < token.size() && token[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == token.size();
}

bool inNumber(char c) { return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

}  // namespace

std::string zeroJsonNumbers(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    bool inString = false;
    for (std::size_t i = 0; i < json.size();) {
        const char c = json[i];
        if (inString) {
            out.push_back(c);
            if (c == '\\' && i + 1 < json.size()) {
                out.push_back(json[i + 1]);
                i += 2;
                continue;
            }
            if (c == '"') inString = false;
            ++i;
        } else if (c == '"') {
            inString = true;
            out.push_back(c);
            ++i;
        } else if (c == '-' || isDigit(c)) {
            // Only a minus or a digit starts a token, so the e in true is left alone. The whole
            // run is taken: -12.5e3 becomes 0, while 1-2 is no number and stays as it is.
            std::size_t end = i;
            while (end < json.size() && inNumber(json[end])) ++end;
            const auto token = json.substr(i, end - i);
            if (isJsonNumber(token))
                out.push_back('0');
            else
                out.append(token);
            i = end;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

}  // namespace pb
