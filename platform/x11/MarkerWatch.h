// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/Opened.h"
#include "platform/x11/ClipboardLimits.h"
#include "platform/x11/XConnection.h"

namespace pb::x11 {

// Who owns CLIPBOARD, as XFixes reports it: the same owner writing again is a new owner.
struct ClipboardOwner {
    xcb_window_t window = XCB_NONE;
    xcb_timestamp_t since = 0;  // 0: owned since before we looked
    friend bool operator==(const ClipboardOwner&, const ClipboardOwner&) = default;
};

// Two connections that started watching at different moments name one owner
// differently: one saw it take the clipboard (with its time), the other found it
// there (time unknown). The window alone then tells.
bool sameOwner(const ClipboardOwner& a, const ClipboardOwner& b);

// Knows one type's value on CLIPBOARD without making anyone wait for the owner,
// which may be slow or hung: a thread with a connection of its own reads the type
// from each new owner as it comes and keeps the answer for that owner.
class MarkerWatch {
public:
    // Fails, saying why, when the display cannot be reached or lacks XFixes.
    static Opened<MarkerWatch> start(const std::string& display, std::string type, const ClipboardLimits& limits);
    ~MarkerWatch();
    MarkerWatch(const MarkerWatch&) = delete;
    MarkerWatch& operator=(const MarkerWatch&) = delete;

    const std::string& type() const { return type_; }
    // The value `owner` offers under the type, once read; nothing while unread, when it
    // offers none, or when it did not answer.
    std::optional<std::string> valueOf(const ClipboardOwner& owner) const;
    // True once the answer for `owner` is in (for tests).
    bool knows(const ClipboardOwner& owner) const;

private:
    MarkerWatch(std::unique_ptr<XConnection> x, std::string type, const ClipboardLimits& limits,
                std::uint8_t selectionNotifyEvent);
    void run();
    std::optional<std::string> read();
    void notice(const xcb_generic_event_t& event);

    std::unique_ptr<XConnection> x_;
    std::string type_;
    ClipboardLimits limits_;
    std::uint8_t selectionNotifyEvent_;
    xcb_window_t window_ = XCB_NONE;
    xcb_atom_t clipboard_ = XCB_ATOM_NONE;
    std::optional<ClipboardOwner> next_;  // watch thread only: an owner not read yet

    mutable std::mutex mutex_;
    std::optional<ClipboardOwner> known_;
    std::optional<std::string> value_;

    std::atomic<bool> stop_{false};
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

// The owner of CLIPBOARD now, as a starting point before any XFixes notice.
std::optional<ClipboardOwner> currentClipboardOwner(XConnection& x);

}  // namespace pb::x11
