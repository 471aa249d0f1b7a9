// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/PasteBundle.h"

namespace pb {

// One decoded input line.
struct Command {
    std::string type;
    std::optional<PasteBundle> bundle;
    std::optional<std::string> requestId;

    friend bool operator==(const Command&, const Command&) = default;
};

// Why a line is not a command, for the diagnostics log (never the line itself).
enum class LineProblem {
    empty,
    byteOrderMark,  // JSON never starts with one; a host that writes one is told so
    badJson,
    notAnObject,
    noType,
    typeNotAString,
    requestIdNotAString,
    badBundle,  // a key missing, or of the wrong JSON type
};

// "bad-json", "byte-order-mark", ...
std::string_view problemCode(LineProblem problem);

// Strict decoding: the line must be one JSON object; required keys must be
// present with their JSON type, optional ones absent, null or of their type;
// unknown keys are ignored; nothing is coerced or trimmed. Nothing on any
// failure, and then `why`, if given, says which.
std::optional<Command> decodeCommand(const std::string& line, LineProblem* why = nullptr);
// The same rules for a bare bundle object (the write-clipboard input).
std::optional<PasteBundle> decodeBundle(const std::string& line, LineProblem* why = nullptr);

}  // namespace pb
