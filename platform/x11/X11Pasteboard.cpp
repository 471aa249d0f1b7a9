// SPDX-License-Identifier: Apache-2.0
#include "platform/x11/X11Pasteboard.h"

#include <xcb/xfixes.h>

#include <algorithm>

#include "platform/Log.h"
#include "platform/x11/BackgroundOwner.h"

namespace pb::x11 {

// Reads, writes and watches CLIPBOARD from the main thread's connection. XFixes notices pass
// through notice, which counts owner changes and remembers the current owner; they arrive from
// changeCount as well as from waits inside the reader, so none is lost during a transfer. Reading
// goes through the SelectionReader; each write starts a ClipboardServer that owns the selection
// and replaces the one before. keepAfterExit comes last and passes that server's content on to the
// clipboard manager or a background process.
Opened<X11Pasteboard> X11Pasteboard::create(XConnection& x, std::string display, const ClipboardLimits& limits) {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(x.get(), &xcb_xfixes_id);
    if (!extension || !extension->present) return Opened<X11Pasteboard>::failed("the server lacks XFixes");
    // XFixes wants the version agreed before its other requests; the constructor below sends one.
    XPtr<xcb_xfixes_query_version_reply_t> version(
        xcb_xfixes_query_version_reply(x.get(), xcb_xfixes_query_version(x.get(), 5, 0), nullptr));
    if (!version || version->major_version < 1) return Opened<X11Pasteboard>::failed("the server's XFixes is too old");
    std::unique_ptr<X11Pasteboard> board(
        new X11Pasteboard(x, display, limits, extension->first_event + XCB_XFIXES_SELECTION_NOTIFY));
    // Asked after the constructor has selected the notices: a change from then on is reported, so
    // none can fall between this answer and the first notice.
    if (auto owner = currentClipboardOwner(x)) board->owner_ = *owner;
    return board;
}

X11Pasteboard::X11Pasteboard(XConnection& x, std::string display, const ClipboardLimits& limits,
                             std::uint8_t selectionNotifyEvent)
    : x_(x),
      display_(std::move(display)),
      limits_(limits),
      selectionNotifyEvent_(selectionNotifyEvent),
      window_(x.createWindow(XCB_EVENT_MASK_PROPERTY_CHANGE)),
      clipboard_(x.atom("CLIPBOARD")),
      reader_(x, limits, [this](const xcb_generic_event_t& event) { notice(event); }) {
    // The last two masks cover an owner that goes away without a successor, which is a change of
    // content too.
    xcb_xfixes_select_selection_input(x_.get(), window_, clipboard_,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    x_.sync();
}

X11Pasteboard::~X11Pasteboard() {
    server_.reset();
    x_.destroyWindow(window_);
}

// Compares the raw response_type: an event another client sent with SendEvent has the top bit set
// and does not match, so only the server's own notices count. Our own writes are counted like
// anyone's.
void X11Pasteboard::notice(const xcb_generic_event_t& event) {
    if (event.response_type == selectionNotifyEvent_) {
        const auto& notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
        if (notify.selection == clipboard_) {
            ++changes_;
            owner_ = {notify.owner, notify.selection_timestamp};
        }
    }
}

// Also brings owner_ up to date, which is why markerNow and knowsWatchedType call it and ignore
// the number.
std::int64_t X11Pasteboard::changeCount() {
    // Every owner change the server made before this round trip has been reported by its end.
    x_.sync();
    while (auto event = x_.pollEvent()) notice(*event);
    return changes_;
}

std::optional<std::string> X11Pasteboard::markerNow() {
    if (!watch_ || watch_->type() != markerType) return std::nullopt;
    changeCount();  // the owner as of now: a round trip to the server, not to the owner
    return watch_->valueOf(owner_);
}

std::optional<std::string> X11Pasteboard::string(std::string_view type) {
    auto bytes = data(type);
    if (!bytes) return std::nullopt;
    return std::string(bytes->view());
}

// Tries the targets that can hold the type, in the order targetsHolding gives. One that is refused
// or is not byte data leads to the next; no answer or too large a value ends the search, so a hung
// owner costs one timeout and not one per target.
std::optional<Bytes> X11Pasteboard::data(std::string_view type) {
    for (const auto& target : targetsHolding(type)) {
        auto conversion = reader_.convert(target);
        if (conversion.outcome == SelectionReader::Outcome::unanswered ||
            conversion.outcome == SelectionReader::Outcome::tooLarge) {
            log::debug("clipboard: %s from the owner: %s", target.c_str(),
                       conversion.outcome == SelectionReader::Outcome::tooLarge ? "too large" : "no answer in time");
            return std::nullopt;
        }
        if (conversion.outcome == SelectionReader::Outcome::converted && conversion.format == 8)
            return typeValue(type, target, conversion.data);
    }
    return std::nullopt;
}

// Copies what the owner offers, with one budget shared by all its targets. With a limit of 100, a
// first target of 60 leaves 40: one of 50 is then left out, yet a later one of 30 still fits.
std::vector<PasteboardItem> X11Pasteboard::items() {
    auto names = reader_.targets();
    if (!names) return {};
    Targets targets;
    std::size_t budget = limits_.maxTransferBytes;
    for (const auto& name : *names) {
        const bool seen =
            std::any_of(targets.begin(), targets.end(), [&](const Target& t) { return t.name == name; });
        if (name.empty() || seen || isMetaFormat(name)) continue;
        auto conversion = reader_.convert(name, budget);
        // An owner that stopped answering keeps what it gave so far; waiting on is no use.
        if (conversion.outcome == SelectionReader::Outcome::unanswered) {
            log::debug("clipboard: the owner stopped answering at %s; %zu target(s) kept", name.c_str(), targets.size());
            break;
        }
        if (conversion.outcome == SelectionReader::Outcome::tooLarge)
            log::debug("clipboard: %s left out: over the transfer limit", name.c_str());
        // Too large a target is left out, the rest kept. Atoms, numbers and the like
        // mean nothing once the owner is gone: only byte data is kept.
        if (conversion.outcome != SelectionReader::Outcome::converted || conversion.format != 8) continue;
        // Cannot go below zero: convert gives a converted value only within the budget it was
        // passed. Taken before the move below empties the data.
        budget -= conversion.data.size();
        targets.push_back({name, std::move(conversion.data)});
    }
    return itemsFromTargets(targets);
}

// Leaves CLIPBOARD without an owner, even when another client has it. The server ignores a change
// dated before the last one, hence a fresh server time, with XCB_CURRENT_TIME when none comes in
// time.
void X11Pasteboard::giveUpClipboard() {
    server_.reset();
    auto time = x_.serverTime(window_, limits_.replyTimeout, [this](const xcb_generic_event_t& e) { notice(e); });
    xcb_set_selection_owner(x_.get(), XCB_NONE, clipboard_, time.value_or(XCB_CURRENT_TIME));
    x_.sync();
}

// Gives false only when the new server could not start. CLIPBOARD is then emptied as well, so that
// a paste does not bring back what was there before the write.
bool X11Pasteboard::clearAndWrite(const std::vector<PasteboardObject>& objects, ClipboardHistory history) {
    Targets targets = targetsFor(objects);
    if (targets.empty()) {
        giveUpClipboard();
        return true;
    }
    // Added after the empty check: hints alone must not turn a plain clear into content.
    if (history == ClipboardHistory::skip) addHistoryHints(targets);
    auto server = ClipboardServer::start(display_, std::move(targets), limits_);
    if (!server) {
        log::warn("clipboard: cannot own CLIPBOARD: %s", server.failure().c_str());
        giveUpClipboard();
        return false;
    }
    // The new server owns CLIPBOARD already; the old one lost it and just goes.
    server_ = server.take();
    return true;
}

// Counts reads only while our server still owns CLIPBOARD and nothing was written since
// `changeCount`; otherwise the number would belong to other content.
std::optional<std::uint64_t> X11Pasteboard::dataReadsSince(std::int64_t changeCount) {
    // Each write has a server of its own, so its count is of that item alone.
    if (!server_ || !server_->owns() || this->changeCount() != changeCount) return std::nullopt;
    return server_->dataServed();
}

bool X11Pasteboard::watch(std::string type) {
    auto started = MarkerWatch::start(display_, std::move(type), limits_);
    if (!started) log::warn("clipboard: no watch of the marker (every armed Ctrl+V then passes): %s",
                            started.failure().c_str());
    watch_ = started.take();
    return watch_ != nullptr;
}

bool X11Pasteboard::knowsWatchedType() {
    changeCount();
    return watch_ && watch_->knows(owner_);
}

// Asks the server for the owner again after each event until someone other than `ours` has
// CLIPBOARD or time is up. The destroyed window and the manager's claim both raise XFixes notices
// on this connection, so the wait ends early without polling.
X11Pasteboard::AfterHandOver X11Pasteboard::whoServesAfterHandOver(xcb_window_t ours, const Targets& kept) {
    const auto deadline = Clock::now() + limits_.managerTakeOverTimeout;
    for (;;) {
        XPtr<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(x_.get(), xcb_get_selection_owner(x_.get(), clipboard_), nullptr));
        // No reply at all means the request failed, and asking again would not help.
        if (!owner) return AfterHandOver::unowned;
        if (owner->owner != XCB_NONE && owner->owner != ours) {
            const auto offered = reader_.targets();
            if (offered && offersEveryDataTarget(kept, *offered)) return AfterHandOver::served;
            // The manager serving what it had before, or a newer copy of the user's: not ours to replace.
            return AfterHandOver::takenByAnother;
        }
        // Ours until the server has seen our window go; then nobody's until the manager takes it.
        if (Clock::now() >= deadline || x_.broken()) return AfterHandOver::unowned;
        if (auto event = x_.waitForEvent(deadline)) notice(*event);
    }
}

// Tries the clipboard manager first, then a background process, and tells which of them holds the
// content. `lost` means neither does; `nothingOwned` means CLIPBOARD was not ours, or became
// another client's during the hand-over.
KeptClipboard X11Pasteboard::keepAfterExit() {
    if (!server_ || !server_->owns()) return KeptClipboard::nothingOwned;
    if (server_->handToClipboardManager()) {
        // The manager takes CLIPBOARD over once our window is gone; whether it does is seen, not trusted.
        KeptItem item = server_->keptItem();
        // Taken, like the item, before the reset: the window's id is needed to tell our dying
        // ownership from a new one, and the targets to check the manager's offer or to serve them
        // again.
        const xcb_window_t ours = server_->window();
        server_.reset();
        switch (whoServesAfterHandOver(ours, item.targets)) {
        case AfterHandOver::served:
            log::info("clipboard: the clipboard manager keeps what we own");
            return KeptClipboard::clipboardManager;
        case AfterHandOver::takenByAnother:
            log::info("clipboard: the clipboard manager took what we owned, and CLIPBOARD is now another client's, "
                      "without all of it: theirs stays");
            return KeptClipboard::nothingOwned;
        case AfterHandOver::unowned: break;
        }
        // A fresh time: CLIPBOARD may have changed hands since it was ours, and is nobody's now.
        const auto now =
            x_.serverTime(window_, limits_.replyTimeout, [this](const xcb_generic_event_t& e) { notice(e); });
        if (now) item.ownedSince = *now;
        // Without a server time there is no valid start of ownership to give, so the background
        // owner is not tried and the content counts as lost.
        const bool kept = now && startBackgroundOwner(item, limits_.backgroundStartTimeout);
        if (kept)
            log::warn("clipboard: the clipboard manager said it saved what we owned, yet nobody served it %lld ms "
                      "later; a background process of ours serves it instead",
                      static_cast<long long>(limits_.managerTakeOverTimeout.count()));
        else
            log::warn("clipboard: what we owned is lost: the clipboard manager kept nothing, and no background process "
                      "confirmed");
        return kept ? KeptClipboard::backgroundServer : KeptClipboard::lost;
    }
    // No manager took it, so the server passes its content on itself and must still be alive here.
    // It is dropped afterwards whether or not that worked.
    const bool kept = server_->continueInBackground();
    server_.reset();
    if (kept)
        log::info("clipboard: a background process of ours serves what we own");
    else
        log::warn("clipboard: what we own goes with us: no clipboard manager, and no background process confirmed");
    return kept ? KeptClipboard::backgroundServer : KeptClipboard::lost;
}

}  // namespace pb::x11
