// SPDX-License-Identifier: Apache-2.0
#include "platform/x11/MarkerWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xfixes.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/Log.h"
#include "platform/x11/ClipboardTargets.h"
#include "platform/x11/SelectionReader.h"

namespace pb::x11 {

// Follows the clipboard's owner on a connection and thread of its own and remembers one marker
// type's value for the latest owner. MarkerWatch::start subscribes to owner changes, seeds `next_`
// with the present owner and then launches run. run reads the marker for `next_`, which notice
// refills on each change, and publishes owner and value under the mutex, where valueOf and knows
// find them without asking the server. This query learns no acquisition time, so it reports 0,
// which sameOwner treats as unknown.
std::optional<ClipboardOwner> currentClipboardOwner(XConnection& x) {
    XPtr<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(x.get(), xcb_get_selection_owner(x.get(), x.atom("CLIPBOARD")), nullptr));
    if (!reply) return std::nullopt;
    return ClipboardOwner{reply->owner, 0};
}

Opened<MarkerWatch> MarkerWatch::start(const std::string& display, std::string type, const ClipboardLimits& limits) {
    using Result = Opened<MarkerWatch>;
    auto opened = XConnection::open(display);
    if (!opened) return Result::failed(opened.failure(), opened.code());
    auto x = opened.take();
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(x->get(), &xcb_xfixes_id);
    if (!extension || !extension->present) return Result::failed("the X server has no XFixes extension");
    // A client must state its version before using XFixes. Selection events exist since version 1,
    // so that is enough although 5 is asked for.
    XPtr<xcb_xfixes_query_version_reply_t> version(
        xcb_xfixes_query_version_reply(x->get(), xcb_xfixes_query_version(x->get(), 5, 0), nullptr));
    if (!version || version->major_version < 1) return Result::failed("the X server's XFixes is older than 1.0");
    // The server assigns extension event numbers at run time, so the code to compare with is the
    // extension's base plus the offset.
    std::unique_ptr<MarkerWatch> watch(new MarkerWatch(std::move(x), std::move(type), limits,
                                                       extension->first_event + XCB_XFIXES_SELECTION_NOTIFY));
    if (::pipe2(watch->wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        return Result::failed(std::string("cannot make its wake-up pipe: ") + std::strerror(errno));
    // Asked after the constructor has subscribed: a change in between shows up in this reply or as
    // an event, and cannot slip through. The thread does not run yet, so `next_` needs no lock;
    // from then on only the thread touches it.
    watch->next_ = currentClipboardOwner(*watch->x_);
    if (!watch->next_) return Result::failed("the X server did not name the clipboard's owner");
    try {
        watch->thread_ = std::thread([raw = watch.get()] { raw->run(); });
    } catch (const std::system_error& error) {
        return Result::failed(std::string("cannot start its thread: ") + error.what());
    }
    return watch;
}

MarkerWatch::MarkerWatch(std::unique_ptr<XConnection> x, std::string type, const ClipboardLimits& limits,
                         std::uint8_t selectionNotifyEvent)
    : x_(std::move(x)), type_(std::move(type)), limits_(limits), selectionNotifyEvent_(selectionNotifyEvent) {
    window_ = x_->createWindow(XCB_EVENT_MASK_PROPERTY_CHANGE);
    clipboard_ = x_->atom("CLIPBOARD");
    // The last two masks report an owner that vanished without a successor, so a value does not
    // stay current after its owner is gone.
    xcb_xfixes_select_selection_input(x_->get(), window_, clipboard_,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    x_->sync();
}

MarkerWatch::~MarkerWatch() {
    stop_ = true;
    // Written after `stop_` is set, so the woken thread sees it. The byte is never read back, so a
    // poll that starts later returns at once as well.
    if (wake_[1] >= 0) [[maybe_unused]] auto ignored = ::write(wake_[1], "x", 1);
    // A read waiting on a hung owner ends with the connection.
    if (thread_.joinable()) {
        ::shutdown(x_->fd(), SHUT_RDWR);
        thread_.join();
    }
    // Closed only after the join, because run polls the read end.
    for (int fd : wake_)
        if (fd >= 0) ::close(fd);
}

// A time of 0 matches any time: window 7 at 0 equals window 7 at 500. Window 7 at 500 and at 900
// differ, since the same window took the clipboard again. The relation is therefore not
// transitive.
bool sameOwner(const ClipboardOwner& a, const ClipboardOwner& b) {
    return a.window == b.window && (a.since == b.since || a.since == 0 || b.since == 0);
}

// Nothing means either that this owner has not been read yet or that it has no marker; knows tells
// the two apart.
std::optional<std::string> MarkerWatch::valueOf(const ClipboardOwner& owner) const {
    std::lock_guard lock(mutex_);
    if (!known_ || !sameOwner(*known_, owner)) return std::nullopt;
    return value_;
}

bool MarkerWatch::knows(const ClipboardOwner& owner) const {
    std::lock_guard lock(mutex_);
    return known_ && sameOwner(*known_, owner);
}

void MarkerWatch::notice(const xcb_generic_event_t& event) {
    if (event.response_type != selectionNotifyEvent_) return;
    const auto& notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
    // Overwrites an owner still waiting to be read, since only the latest one matters.
    if (notify.selection == clipboard_) next_ = ClipboardOwner{notify.owner, notify.selection_timestamp};
}

std::optional<std::string> MarkerWatch::read() {
    // Owner changes met while waiting for a conversion go to notice, so run can tell that the
    // answer has gone stale.
    SelectionReader reader(*x_, limits_, [this](const xcb_generic_event_t& event) { notice(event); });
    for (const auto& target : targetsHolding(type_)) {
        auto conversion = reader.convert(target, 64 * 1024);
        // An owner that stays silent ends the search, as asking it for further targets could mean
        // waiting again for each. Any other failure just moves on to the next target.
        if (conversion.outcome == SelectionReader::Outcome::unanswered) return std::nullopt;
        if (conversion.outcome == SelectionReader::Outcome::converted && conversion.format == 8)
            if (auto value = typeValue(type_, target, conversion.data)) return std::string(value->view());
    }
    return std::nullopt;
}

void MarkerWatch::run() {
    while (!stop_ && !x_->broken()) {
        if (next_) {
            const ClipboardOwner owner = *next_;
            // Cleared before the read, so that a value found here afterwards can only be a newer
            // owner.
            next_.reset();
            std::optional<std::string> value;
            // With no owner there is nothing to ask; the empty value is still published, and knows
            // then answers true for it.
            if (owner.window != XCB_NONE) value = read();
            // Notices already here belong to the read; an owner change met meanwhile
            // leaves this answer stale, and its own read comes next.
            xcb_flush(x_->get());
            while (auto event = x_->pollEvent()) notice(*event);
            if (!next_) {
                log::debug("clipboard: the new owner's %s read: %s", type_.c_str(), value ? "present" : "none");
                // Both fields change under one lock, so valueOf cannot pair the new owner with the
                // old value.
                std::lock_guard lock(mutex_);
                known_ = owner;
                value_ = std::move(value);
            }
            continue;
        }
        xcb_flush(x_->get());
        // xcb may already hold events in memory, for which the socket no longer turns readable.
        // The queue must be empty before the poll, or they would wait for unrelated traffic.
        if (auto event = x_->pollEvent()) {
            notice(*event);
            continue;
        }
        pollfd fds[2] = {{x_->fd(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        ::poll(fds, 2, -1);
        if (fds[0].revents & (POLLERR | POLLHUP)) x_->sync();
    }
}

}  // namespace pb::x11
