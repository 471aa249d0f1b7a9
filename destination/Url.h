// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pb {

// An address split by the generic syntax of RFC 3986: scheme and authority
// strictly; path, query and fragment as browsers report them (printable
// characters they leave unescaped are tolerated there). The text is kept as
// given; two addresses are equal when their texts are.
class Url {
public:
    // Nothing when `text` is not a URI reference once those characters are
    // escaped (relative references parse, without a scheme), or when its port
    // does not fit in 32 bits.
    static std::optional<Url> parse(std::string_view text);

    const std::string& text() const { return text_; }
    // Components as written (not decoded); absent when the text has none.
    const std::optional<std::string>& scheme() const { return scheme_; }
    // The user info up to its first ":"; present (maybe empty) whenever the
    // authority has an "@".
    const std::optional<std::string>& user() const { return user_; }
    // The user info after its first ":".
    const std::optional<std::string>& password() const { return password_; }
    const std::optional<std::string>& host() const { return host_; }
    // An empty port ("host:") counts as absent.
    std::optional<std::uint32_t> port() const { return port_; }

    friend bool operator==(const Url& a, const Url& b) { return a.text_ == b.text_; }

private:
    Url() = default;
    std::string text_;
    std::optional<std::string> scheme_;
    std::optional<std::string> user_;
    std::optional<std::string> password_;
    std::optional<std::string> host_;
    std::optional<std::uint32_t> port_;
};

}  // namespace pb
