// SPDX-License-Identifier: Apache-2.0
#include <simdjson.h>

#include "protocol/Event.h"

namespace pb {
namespace {

// Writes an event as JSON by appending to one string, with keys and text values going through the
// same check and quoting. One invalid text gives up the whole result, so partial output never
// reaches the caller. Repeated keys are not detected and are written as often as they were added.
bool appendString(std::string& out, const std::string& text) {
    if (!simdjson::validate_utf8(text.data(), text.size())) return false;
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (char c : text) {
        // Plain char may be signed; 0xC3 would then be negative, fall below 0x20 and be escaped as
        // a control character.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[byte >> 4]);
                    out.push_back(hex[byte & 0xF]);
                } else {
                    // Bytes from 0x80 up belong to multi-byte characters already checked as UTF-8,
                    // and are copied unchanged.
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
    return true;
}

}  // namespace

std::optional<std::string> serializeEvent(const Event& event) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : event.fields) {
        if (!first) out.push_back(',');
        first = false;
        if (!appendString(out, key)) return std::nullopt;
        out.push_back(':');
        if (const auto* text = std::get_if<std::string>(&value)) {
            if (!appendString(out, *text)) return std::nullopt;
        } else if (const auto* flag = std::get_if<bool>(&value)) {
            out += *flag ? "true" : "false";
        } else {
            // A type added to EventValue would end up here and make std::get throw, so it needs a
            // branch of its own.
            out += std::to_string(std::get<std::int64_t>(value));
        }
    }
    out.push_back('}');
    return out;
}

}  // namespace pb
