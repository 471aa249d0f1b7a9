// SPDX-License-Identifier: Apache-2.0
#include "destination/Url.h"

#include <uriparser/Uri.h>

#include <limits>

namespace pb {
namespace {

std::optional<std::string> component(const UriTextRangeA& range) {
    if (!range.first) return std::nullopt;
    return std::string(range.first, static_cast<std::size_t>(range.afterLast - range.first));
}

// Frees the parser's structures on every path out.
struct ParsedUri {
    UriUriA uri{};
    ~ParsedUri() { uriFreeUriMembersA(&uri); }
};

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Where the path begins: after "scheme:" and, when "//" follows, after the
// authority. Everything before it is left to the strict grammar.
std::size_t pathStart(std::string_view text) {
    std::size_t at = 0;
    if (!text.empty() && isAlpha(text[0])) {
        std::size_t end = 1;
        while (end < text.size() && (isAlpha(text[end]) || isDigit(text[end]) || text[end] == '+' ||
                                     text[end] == '-' || text[end] == '.'))
            ++end;
        if (end < text.size() && text[end] == ':') at = end + 1;
    }
    if (text.substr(at, 2) != "//") return at;
    const auto end = text.find_first_of("/?#", at + 2);
    return end == std::string_view::npos ? text.size() : end;
}

// Browsers report path, query and fragment as they hold them, leaving some
// printable characters unescaped that the generic syntax does not allow there
// ("{", "|", "[", a second "#", a "%" without two hex digits, ...). Those are
// escaped before parsing; the text itself is kept as reported. Spaces, control
// characters and non-ASCII bytes stay refused: no browser reports them.
std::string escapedForParsing(std::string_view text) {
    const std::size_t start = pathStart(text);
    std::string escaped(text.substr(0, start));
    bool inFragment = false;
    for (std::size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        const bool extra = c == '"' || c == '<' || c == '>' || c == '[' || c == '\\' || c == ']' || c == '^' ||
                           c == '`' || c == '{' || c == '|' || c == '}' || (c == '#' && inFragment) ||
                           (c == '%' && !(i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])));
        if (c == '#') inFragment = true;
        if (!extra) {
            escaped.push_back(c);
            continue;
        }
        static constexpr char digits[] = "0123456789ABCDEF";
        const auto byte = static_cast<unsigned char>(c);
        escaped += {'%', digits[byte >> 4], digits[byte & 0xF]};
    }
    return escaped;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    const std::string parseable = escapedForParsing(text);
    ParsedUri parsed;
    const char* errorPos = nullptr;
    const char* first = parseable.c_str();
    if (uriParseSingleUriExA(&parsed.uri, first, first + parseable.size(), &errorPos) != URI_SUCCESS)
        return std::nullopt;
    const UriUriA& uri = parsed.uri;

    Url url;
    url.text_ = std::string(text);
    // The escaping touched nothing up to the path, so these are the reported text.
    url.scheme_ = component(uri.scheme);
    url.host_ = component(uri.hostText);
    if (auto userInfo = component(uri.userInfo)) {
        const auto colon = userInfo->find(':');
        url.user_ = userInfo->substr(0, colon);
        if (colon != std::string::npos) url.password_ = userInfo->substr(colon + 1);
    }
    if (auto port = component(uri.portText); port && !port->empty()) {
        std::uint64_t value = 0;
        for (char digit : *port) {
            // The grammar lets only digits through; the bound keeps the value meaningful.
            value = value * 10 + static_cast<std::uint64_t>(digit - '0');
            if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        }
        url.port_ = static_cast<std::uint32_t>(value);
    }
    return url;
}

}  // namespace pb
