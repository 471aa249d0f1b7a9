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

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    ParsedUri parsed;
    const char* errorPos = nullptr;
    const char* first = text.empty() ? "" : text.data();
    if (uriParseSingleUriExA(&parsed.uri, first, first + text.size(), &errorPos) != URI_SUCCESS)
        return std::nullopt;
    const UriUriA& uri = parsed.uri;

    Url url;
    url.text_ = std::string(text);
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
