// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstddef>

namespace pb::x11 {

struct ClipboardLimits {
    // An owner that sends nothing for this long is treated as absent.
    std::chrono::milliseconds replyTimeout{1000};
    // No transfer, read or served, grows past this; a larger claim is refused unread.
    std::size_t maxTransferBytes = std::size_t{256} << 20;
    // A requestor that takes nothing of an incremental transfer for this long is dropped.
    std::chrono::milliseconds stalledRequestorTimeout{10'000};
    // How long a clipboard manager may take to save our targets when we leave.
    std::chrono::milliseconds clipboardManagerTimeout{5'000};
    // How long a manager that said it saved our targets may take, once our window is gone, to own
    // CLIPBOARD and offer them. One that does takes it on the owner-change event, within a few
    // round trips; only one that keeps nothing (sway's XWayland window manager) costs the whole
    // wait, and what we owned is then served by our background owner instead.
    std::chrono::milliseconds managerTakeOverTimeout{250};
    // How long the background owner that serves on after exit may take, once started, to say it owns
    // CLIPBOARD; and how long our own transfers under way may then take to end.
    std::chrono::milliseconds backgroundStartTimeout{5'000};
};

}  // namespace pb::x11
