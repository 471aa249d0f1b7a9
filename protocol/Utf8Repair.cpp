// SPDX-License-Identifier: Apache-2.0
#include "protocol/Utf8Repair.h"

#include <simdjson.h>

namespace pb {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Bytes a well-formed sequence led by `lead` takes, and the range its second
// byte must fall in; 0 for a byte that cannot start a sequence.
struct Lead {
    int length;
    unsigned char low;
    unsigned char high;
};

Lead leadOf(unsigned char b) {
    if (b < 0x80) return {1, 0, 0};
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

std::string repairUtf8(std::string text) {
    if (simdjson::validate_utf8(text.data(), text.size())) return text;
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const Lead lead = leadOf(s[i]);
        if (lead.length == 1) {
            out.push_back(static_cast<char>(s[i++]));
            continue;
        }
        if (lead.length == 0) {
            out += replacement;
            ++i;
            continue;
        }
        // Take continuation bytes while they fit; a sequence cut short is one
        // maximal subpart and becomes a single replacement.
        int taken = 1;
        while (taken < lead.length && i + taken < n) {
            const unsigned char c = s[i + taken];
            const bool fits = taken == 1 ? (c >= lead.low && c <= lead.high) : (c >= 0x80 && c <= 0xBF);
            if (!fits) break;
            ++taken;
        }
        if (taken == lead.length)
            out.append(text, i, static_cast<std::size_t>(taken));
        else
            out += replacement;
        i += static_cast<std::size_t>(taken);
    }
    return out;
}

}  // namespace pb
