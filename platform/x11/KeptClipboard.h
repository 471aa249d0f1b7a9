// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace pb::x11 {

// What became of the clipboard we owned when the process leaves.
enum class KeptClipboard {
    nothingOwned,      // someone else owns it, or nobody: nothing of ours to keep
    clipboardManager,  // the running clipboard manager saved every target
    backgroundServer,  // our background owner (BackgroundOwner.h) serves it until another owner takes it
    lost,              // neither could be arranged: it goes with us
};

}  // namespace pb::x11
