// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bytes.h"
#include "platform/x11/ClipboardLimits.h"
#include "platform/x11/XConnection.h"

namespace pb::x11 {

// Converts CLIPBOARD targets as a requestor, on the caller's connection, waiting
// at most `replyTimeout` for each step of the owner.
class SelectionReader {
public:
    enum class Outcome {
        converted,
        refused,     // the owner does not offer the target
        tooLarge,    // more than the budget: left unread
        unanswered,  // no owner, or one that did not answer in time or answered nonsense
    };
    struct Conversion {
        Outcome outcome = Outcome::refused;
        Bytes data;
        xcb_atom_t type = XCB_ATOM_NONE;
        std::uint8_t format = 0;
    };

    // `onOther` sees every event that is not part of a conversion.
    SelectionReader(XConnection& x, ClipboardLimits limits, std::function<void(const xcb_generic_event_t&)> onOther);
    ~SelectionReader();

    // The owner's targets, in its order; nothing when there is no owner or it does not answer.
    std::optional<std::vector<std::string>> targets();
    // At most `budget` bytes (and never more than the transfer limit) are taken.
    Conversion convert(std::string_view target, std::size_t budget = SIZE_MAX);

private:
    Conversion convertAtom(xcb_atom_t target, std::size_t budget);
    // The whole property (or `tooLarge`), or nothing when it is missing or malformed.
    std::optional<Conversion> readProperty(std::size_t budget);
    std::optional<Conversion> readIncrementally(std::size_t claimed, std::size_t budget);
    Event waitFor(Clock::time_point deadline, const std::function<bool(const xcb_generic_event_t&)>& wanted);
    void abandonTransfer();
    xcb_window_t requestor();

    XConnection& x_;
    ClipboardLimits limits_;
    std::function<void(const xcb_generic_event_t&)> onOther_;
    xcb_window_t requestor_ = XCB_NONE;
    xcb_atom_t clipboard_;
    xcb_atom_t property_;
    xcb_atom_t incr_;
};

}  // namespace pb::x11
