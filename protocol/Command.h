#pragma once

#include <optional>
#include <string>

#include "protocol/PasteBundle.h"

namespace pb {

// One decoded input line.
struct Command {
    std::string type;
    std::optional<PasteBundle> bundle;
    std::optional<std::string> requestId;

    friend bool operator==(const Command&, const Command&) = default;
};

// Strict decoding: the line must be one JSON object; required keys must be
// present with their JSON type, optional ones absent, null or of their type;
// unknown keys are ignored; nothing is coerced or trimmed. Nothing on any failure.
std::optional<Command> decodeCommand(const std::string& line);
// The same rules for a bare bundle object (the write-clipboard input).
std::optional<PasteBundle> decodeBundle(const std::string& line);

}  // namespace pb
