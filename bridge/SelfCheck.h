#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "content/PasteStage.h"

namespace pb {

inline constexpr std::string_view selfCheckPassLine =
    "PASS: paste filtering, trusted origins, editor metadata, image order, and editable notes.";

struct SelfCheckResult {
    bool passed = false;
    std::string diagnostic;  // the failed check, for standard error
};

using StagePlanner = std::function<std::vector<PasteStage>(const PasteBundle&, Assistant, bool)>;

// The fixed checks of the decision rules, in order, stopping at the first that
// fails. Reads no input and leaves the user's clipboard alone. The planner is
// a parameter so that a broken one can be shown to be caught.
SelfCheckResult runSelfChecks(const StagePlanner& planner = stages);

}  // namespace pb
