// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstddef>

namespace pb::wayland {

// The bounds of the X11 clipboard, kept the same here.
struct DataControlLimits {
    // A source that sends nothing for this long is treated as absent; also how long
    // the compositor may take to answer a round trip.
    std::chrono::milliseconds replyTimeout{1000};
    // No transfer, read or served, grows past this; a read is cut off unkept there.
    std::size_t maxTransferBytes = std::size_t{256} << 20;
    // A reader that takes nothing of what we serve for this long is dropped.
    std::chrono::milliseconds stalledReaderTimeout{10'000};
    // How long the background owner that serves on after exit may take, once started, to say it
    // serves the selection; and how long our own transfers under way may then take to end.
    std::chrono::milliseconds backgroundStartTimeout{5'000};
};

}  // namespace pb::wayland
