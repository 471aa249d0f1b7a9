// SPDX-License-Identifier: Apache-2.0
#include "execution/ExecutionState.h"

namespace pb {

// Updates the armed bundle and busy flag; each update ends in changed(), which notifies a listener
// even when the value stayed the same.
void ExecutionState::arm(PasteBundle bundle) {
    armed_ = std::move(bundle);
    ++arms_;
    changed();
}

void ExecutionState::disarm() {
    armed_.reset();
    changed();
}

void ExecutionState::setBusy(bool busy) {
    busy_ = busy;
    changed();
}

void ExecutionState::changed() {
    if (onShortcutNeeded) onShortcutNeeded(shortcutNeeded());
}

}  // namespace pb
