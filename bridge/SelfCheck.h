// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <optional>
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
using StageContents = std::function<std::optional<std::vector<PasteboardObject>>(const PasteStage&)>;

// The fixed checks of the decision rules, in order, stopping at the first that
// fails. Reads no input and leaves the user's clipboard alone. The planner and
// the stage contents are parameters so that broken ones can be shown to be caught.
SelfCheckResult runSelfChecks(const StagePlanner& planner = stages,
                              const StageContents& contents = [](const PasteStage& stage) { return stage.contents(); });

}  // namespace pb
