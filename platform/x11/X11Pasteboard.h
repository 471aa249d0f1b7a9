// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <string>

#include "platform/Opened.h"
#include "platform/Pasteboard.h"
#include "platform/x11/ClipboardLimits.h"
#include "platform/x11/ClipboardServer.h"
#include "platform/x11/KeptClipboard.h"
#include "platform/x11/MarkerWatch.h"
#include "platform/x11/SelectionReader.h"
#include "platform/x11/XConnection.h"

namespace pb::x11 {

// The CLIPBOARD selection as a pasteboard. Reads and owner changes go through
// the caller's connection (main thread); what we write is served by a
// ClipboardServer of its own.
class X11Pasteboard : public Pasteboard {
public:
    // Fails when the server lacks XFixes, without which changes cannot be counted.
    static Opened<X11Pasteboard> create(XConnection& x, std::string display, const ClipboardLimits& limits);
    ~X11Pasteboard() override;

    // Rises with every change of CLIPBOARD's owner, ours included.
    std::int64_t changeCount() override;
    std::optional<std::string> string(std::string_view type) override;
    std::optional<Bytes> data(std::string_view type) override;
    std::vector<PasteboardItem> items() override;
    bool clearAndWrite(const std::vector<PasteboardObject>& objects, ClipboardHistory history) override;
    // From what our ClipboardServer has answered; any client's conversion counts, ours too.
    std::optional<std::uint64_t> dataReadsSince(std::int64_t changeCount) override;
    // From the marker watch (`watch(markerType)`); nothing without one.
    std::optional<std::string> markerNow() override;

    // Keeps what we own served after this process ends; returns once that is in place.
    KeptClipboard keepAfterExit();

    // Keeps `type` known for every owner from now on (MarkerWatch); false when it cannot.
    bool watch(std::string type);
    // True once the watch has read the current owner (for tests).
    bool knowsWatchedType();

private:
    X11Pasteboard(XConnection& x, std::string display, const ClipboardLimits& limits, std::uint8_t xfixesEvents);
    void notice(const xcb_generic_event_t& event);
    enum class AfterHandOver { served, unowned, takenByAnother };
    AfterHandOver whoServesAfterHandOver(xcb_window_t ours, const Targets& kept);
    void giveUpClipboard();

    XConnection& x_;  // the main thread's (its servers and the marker watch have their own)
    std::string display_;
    ClipboardLimits limits_;
    std::uint8_t selectionNotifyEvent_;
    xcb_window_t window_;
    xcb_atom_t clipboard_;
    std::int64_t changes_ = 0;
    ClipboardOwner owner_;
    std::unique_ptr<MarkerWatch> watch_;
    SelectionReader reader_;
    std::unique_ptr<ClipboardServer> server_;
};

}  // namespace pb::x11
