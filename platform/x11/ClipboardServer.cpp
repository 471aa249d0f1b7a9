// SPDX-License-Identifier: Apache-2.0
#include "platform/x11/ClipboardServer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/x11/BackgroundOwner.h"

namespace pb::x11 {

namespace {
// Upper bound for the bytes put into a property at once. The constructor lowers it further when
// the X server accepts only smaller requests, and anything longer than the result goes out as an
// INCR transfer.
constexpr std::size_t largestChunk = 256 * 1024;
}  // namespace

// Common to `start` and `takeOver`: connects, builds the server and claims CLIPBOARD, but starts
// no serving. If the claim fails, the server is destroyed on return and its window with it.
Opened<ClipboardServer> ClipboardServer::own(const std::string& display, Targets targets,
                                             const ClipboardLimits& limits, std::optional<xcb_timestamp_t> since) {
    using Result = Opened<ClipboardServer>;
    auto x = XConnection::open(display);
    if (!x) return Result::failed(x.failure());
    std::unique_ptr<ClipboardServer> server(new ClipboardServer(x.take(), display, std::move(targets), limits));
    if (auto refused = server->takeOwnership(since); !refused.empty()) return Result::failed(refused);
    return server;
}

Opened<ClipboardServer> ClipboardServer::takeOver(const std::string& display, Targets targets,
                                                  const ClipboardLimits& limits, xcb_timestamp_t ownedSince) {
    return own(display, std::move(targets), limits, ownedSince);
}

// Ownership comes first, then the pipe, then the thread, since `serve` reads `wake_` from its
// first round. A failure after the claim destroys the server, and CLIPBOARD is given up with its
// window.
Opened<ClipboardServer> ClipboardServer::start(const std::string& display, Targets targets,
                                               const ClipboardLimits& limits) {
    using Result = Opened<ClipboardServer>;
    auto owned = own(display, std::move(targets), limits, std::nullopt);
    if (!owned) return owned;
    auto server = owned.take();
    // Non-blocking, so that the loop draining it in `serve` ends when the pipe is empty instead of
    // hanging there.
    auto wake = Pipe::make(O_CLOEXEC | O_NONBLOCK);
    if (!wake) return Result::failed(std::string("cannot make the wake-up pipe: ") + std::strerror(errno));
    server->wake_ = std::move(*wake);
    try {
        // The thread keeps a plain pointer. That holds because moving the unique_ptr does not move
        // the object, and the destructor joins the thread before any member goes.
        server->thread_ = std::thread([s = server.get()] { s->serve(); });
    } catch (const std::system_error& error) {
        return Result::failed(std::string("cannot start the serving thread: ") + error.what());
    }
    return server;
}

ClipboardServer::ClipboardServer(std::unique_ptr<XConnection> x, std::string display, Targets targets,
                                 const ClipboardLimits& limits)
    : x_(std::move(x)), display_(std::move(display)), targets_(std::move(targets)), limits_(limits) {
    // Every atom the serving thread needs is interned here: the cache is not shared.
    atoms_ = {x_->atom("CLIPBOARD"),         x_->atom("TARGETS"),      x_->atom("TIMESTAMP"),
              x_->atom("MULTIPLE"),          x_->atom("INCR"),         x_->atom("ATOM_PAIR"),
              x_->atom("CLIPBOARD_MANAGER"), x_->atom("SAVE_TARGETS"), x_->atom("PB_SAVE_TARGETS"),
              x_->atom("_NET_WM_PID")};
    // `offeredInOrder_` is what TARGETS lists, `offered_` what requests are looked up in. If a
    // name occurs twice, emplace keeps the first index, so the first one's data is served.
    for (std::size_t i = 0; i < targets_.size(); ++i) {
        offeredInOrder_.push_back(x_->atom(targets_[i].name));
        offered_.emplace(offeredInOrder_.back(), i);
    }
    // Kept below the server's largest request so that a full chunk still fits together with the
    // request's own header.
    chunkBytes_ = std::min(x_->maxRequestBytes() - 1024, largestChunk);
}

ClipboardServer::~ClipboardServer() {
    // The thread must be gone before the window is destroyed, as it uses the same connection and
    // window. Destroying the window also gives up CLIPBOARD if we still own it.
    stopThread();
    if (window_ != XCB_NONE) x_->destroyWindow(window_);
}

// The process serving the clipboard, for anyone who looks at the owner window.
void ClipboardServer::nameProcess() {
    const auto pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(x_->get(), XCB_PROP_MODE_REPLACE, window_, atoms_.wmPid, XCB_ATOM_CARDINAL, 32, 1, &pid);
}

std::string ClipboardServer::takeOwnership(std::optional<xcb_timestamp_t> since) {
    window_ = x_->createWindow(XCB_EVENT_MASK_PROPERTY_CHANGE);
    nameProcess();
    // A real server time rather than XCB_CURRENT_TIME, because `answerRequest` compares requests
    // with it and a background owner later claims CLIPBOARD with it.
    if (!since) since = x_->serverTime(window_, limits_.replyTimeout, [](const xcb_generic_event_t&) {});
    if (!since) return "the server gave no timestamp in time";
    ownedSince_ = *since;
    xcb_set_selection_owner(x_->get(), window_, atoms_.clipboard, ownedSince_);
    // Setting the owner has no reply, and the server silently ignores a claim older than the
    // present owner's. Asking who owns the selection is the only way to learn whether it worked.
    XPtr<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(x_->get(), xcb_get_selection_owner(x_->get(), atoms_.clipboard), nullptr));
    if (!owner) return "the server did not say who owns CLIPBOARD";
    if (owner->owner != window_) return "another client took CLIPBOARD at once";
    return {};
}

void ClipboardServer::stopThread() {
    // Makes a second call harmless, as when the destructor runs after `continueInBackground`, and
    // covers servers that never had a thread.
    if (!thread_.joinable()) return;
    // Set before the byte is written, so the thread sees it when it wakes. If the thread is not
    // yet in poll, the byte stays in the pipe and poll returns at once.
    stop_ = true;
    const char wake = 1;
    [[maybe_unused]] auto written = ::write(wake_.write.get(), &wake, 1);
    thread_.join();
}

void ClipboardServer::serve() {
    // Events xcb has already read into its queue no longer make the descriptor readable, so each
    // round empties the queue before it sleeps.
    while (!stop_) {
        while (auto event = x_->pollEvent()) handle(*event);
        if (x_->broken()) break;
        expireStalledTransfers();
        // Losing CLIPBOARD stops new answers, but requestors in the middle of an INCR transfer are
        // still served until they finish, vanish or stall.
        if (lost_ && transfers_.empty()) break;
        xcb_flush(x_->get());
        // Without a thread of its own (serveUntilLost) there is no wake-up pipe: poll skips it.
        pollfd fds[2] = {{x_->fd(), POLLIN, 0}, {wake_.read.get(), POLLIN, 0}};
        // With transfers under way the loop wakes at least every 500 ms to look for stalled ones:
        // with a limit of 10 s, one is dropped about 10 to 10.5 s after its last step. Otherwise
        // only an event or the pipe wakes it.
        const int timeout = transfers_.empty() ? -1 : 500;
        ::poll(fds, 2, timeout);
        // A wake-up means either stop or a hand-over to send. The pipe is drained before the
        // hand-over flag is read, so one asked for after that leaves a new byte and is not missed.
        if (fds[1].revents & POLLIN) {
            char drained[16];
            while (::read(wake_.read.get(), drained, sizeof drained) > 0) {
            }
            askClipboardManager();
        }
    }
    xcb_flush(x_->get());
    {
        // Changed under the lock so that `awaitServingEnd` cannot check the flag, miss the
        // notification and then sleep out its whole time.
        std::lock_guard lock(endMutex_);
        ended_ = true;
    }
    servingEnded_.notify_all();
    // Nobody is left to hear the manager: whoever waits for it is told now.
    {
        std::lock_guard lock(managerMutex_);
        servingOver_ = true;
        if (managerAsked_ && !managerSaved_) managerSaved_ = false;
    }
    managerAnswered_.notify_all();
}

// Returns on time-out as well and does not say which it was, so the caller must still stop the
// thread.
void ClipboardServer::awaitServingEnd(std::chrono::milliseconds timeout) {
    std::unique_lock lock(endMutex_);
    servingEnded_.wait_for(lock, timeout, [&] { return ended_; });
}

void ClipboardServer::handle(const xcb_generic_event_t& event) {
    switch (eventType(event)) {
    case XCB_SELECTION_REQUEST:
        answerRequest(reinterpret_cast<const xcb_selection_request_event_t&>(event));
        break;
    case XCB_SELECTION_CLEAR: {
        const auto& clear = reinterpret_cast<const xcb_selection_clear_event_t&>(event);
        // From here on `answerRequest` refuses everything, and `serve` ends once no transfer is
        // left.
        if (clear.selection == atoms_.clipboard && clear.owner == window_) lost_ = true;
        break;
    }
    case XCB_PROPERTY_NOTIFY:
        continueTransfer(reinterpret_cast<const xcb_property_notify_event_t&>(event));
        break;
    case XCB_DESTROY_NOTIFY:
        // A destroyed window will delete no more properties, so its transfers could only stall and
        // hold up the end of serving.
        dropTransfersTo(reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window);
        break;
    case XCB_SELECTION_NOTIFY: {
        const auto& notify = reinterpret_cast<const xcb_selection_notify_event_t&>(event);
        if (notify.selection == atoms_.clipboardManager && notify.target == atoms_.saveTargets)
            answerClipboardManagerAsk(notify.property != XCB_NONE);
        break;
    }
    default:
        break;  // errors about requestors that went away, and the like
    }
}

// Each request gets a SelectionNotify, even a refused one, so that the requestor is not left
// waiting. A property of XCB_NONE in it means refusal.
void ClipboardServer::answerRequest(const xcb_selection_request_event_t& request) {
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = XCB_NONE;
    // Obsolete requestors name no property: the target then serves as one.
    const xcb_atom_t property = request.property != XCB_NONE ? request.property : request.target;
    // A request dated before we took CLIPBOARD was meant for an earlier owner: owned since 5000,
    // one from 4990 is refused. XCB_CURRENT_TIME carries no date and is accepted.
    const bool current = request.time == XCB_CURRENT_TIME || request.time >= ownedSince_;
    if (request.selection == atoms_.clipboard && request.owner == window_ && current && !lost_ &&
        request.requestor != XCB_NONE && answer(request.requestor, request.target, property, false))
        notify.property = property;
    // Sent after `answer` has written the property on the same connection, so the requestor finds
    // the data, or the INCR marker, already there.
    xcb_send_event(x_->get(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    xcb_flush(x_->get());
}

// Writes the converted target to the requestor's property, or starts a transfer there. False means
// that nothing was written for this target, and the caller reports the refusal. `nested` marks
// calls made from `answerMultiple`.
bool ClipboardServer::answer(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property, bool nested) {
    xcb_connection_t* c = x_->get();
    if (target == atoms_.targets) {
        std::vector<xcb_atom_t> list{atoms_.targets, atoms_.timestamp, atoms_.multiple};
        list.insert(list.end(), offeredInOrder_.begin(), offeredInOrder_.end());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                            static_cast<std::uint32_t>(list.size()), list.data());
        return true;
    }
    if (target == atoms_.timestamp) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1, &ownedSince_);
        return true;
    }
    // A MULTIPLE inside a MULTIPLE is refused, which bounds the recursion to one level.
    if (target == atoms_.multiple) return !nested && answerMultiple(requestor, property);
    const auto found = offered_.find(target);
    if (found == offered_.end()) return false;
    const Bytes& data = targets_[found->second].data;
    const bool isData = !isHistoryHint(targets_[found->second].name);
    // With a chunk size of 262144, data of exactly that size is written at once and 262145 bytes
    // go incrementally. The latter are counted in `dataServed_` only when the last chunk is
    // written.
    if (data.size() > chunkBytes_) {
        beginTransfer(requestor, property, target, data, isData);
        return true;
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, target, 8,
                        static_cast<std::uint32_t>(data.size()), piece(data, 0, data.size()));
    if (isData) ++dataServed_;
    return true;
}

// The requestor's property holds pairs of target and destination property. Each pair is answered
// as a request of its own, and large ones may start several transfers to the same window.
bool ClipboardServer::answerMultiple(xcb_window_t requestor, xcb_atom_t property) {
    xcb_connection_t* c = x_->get();
    XPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
    if (!reply || reply->format != 32) return false;
    // The length is in bytes and an atom takes four. An odd atom at the end has no partner and is
    // dropped: 20 bytes are 5 atoms, of which 4 are used.
    const auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4;
    std::vector<xcb_atom_t> pairs(count - count % 2);
    std::memcpy(pairs.data(), xcb_get_property_value(reply.get()), pairs.size() * 4);
    for (std::size_t i = 0; i < pairs.size(); i += 2)
        if (pairs[i + 1] == XCB_NONE || !answer(requestor, pairs[i], pairs[i + 1], true)) pairs[i + 1] = XCB_NONE;
    // The list goes back with XCB_NONE as the property of each pair that failed, which is how the
    // requestor tells them from the ones that succeeded.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, atoms_.atomPair, 32,
                        static_cast<std::uint32_t>(pairs.size()), pairs.data());
    return true;
}

// Property changes report the deletions that drive a transfer, structure changes the window's
// destruction. An event mask belongs to one client, so the requestor's own choice of events is
// untouched.
void ClipboardServer::listenTo(xcb_window_t requestor, bool listen) {
    const std::uint32_t mask = listen ? XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY : 0;
    xcb_change_window_attributes(x_->get(), requestor, XCB_CW_EVENT_MASK, &mask);
}

void ClipboardServer::beginTransfer(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type, const Bytes& data,
                                    bool isData) {
    // Listen first: the requestor may delete the INCR property as soon as it appears.
    listenTo(requestor, true);
    // The INCR value is a lower bound on the size, so capping it at what 32 bits hold is still a
    // valid claim.
    const auto claimed = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), UINT32_MAX));
    xcb_change_property(x_->get(), XCB_PROP_MODE_REPLACE, requestor, property, atoms_.incr, 32, 1, &claimed);
    transfers_[{requestor, property}] = Transfer{requestor, property, type, data, 0, false, isData, Clock::now()};
}

// Each deletion by the requestor asks for the next chunk. With chunks of 262144, 600000 bytes go
// out as 262144, 262144, 75712 and 0; the deletion of the empty one then removes the transfer.
void ClipboardServer::continueTransfer(const xcb_property_notify_event_t& notify) {
    // Our own writes raise a notification too. Acting on those would overwrite a chunk the
    // requestor has not read yet.
    if (notify.state != XCB_PROPERTY_DELETE) return;
    const auto found = transfers_.find({notify.window, notify.atom});
    if (found == transfers_.end()) return;
    Transfer& transfer = found->second;
    if (transfer.ended) {
        transfers_.erase(found);
        // Other transfers to this window still depend on its events, so listening stops only with
        // the last one.
        const bool more = std::any_of(transfers_.begin(), transfers_.end(),
                                      [&](const auto& t) { return t.first.first == notify.window; });
        if (!more) listenTo(notify.window, false);
        return;
    }
    const std::size_t size = std::min(chunkBytes_, transfer.data.size() - transfer.offset);
    xcb_change_property(x_->get(), XCB_PROP_MODE_REPLACE, transfer.requestor, transfer.property, transfer.type, 8,
                        static_cast<std::uint32_t>(size), piece(transfer.data, transfer.offset, size));
    transfer.offset += size;
    transfer.ended = size == 0;  // the zero-length chunk that ends it has just been written
    // A reader cut off mid-transfer (the next stage replaces this server) has read nothing.
    if (transfer.ended && transfer.isData) ++dataServed_;
    transfer.lastActivity = Clock::now();
}

const std::uint8_t* ClipboardServer::piece(const Bytes& data, std::size_t offset, std::size_t size) {
    // Generated bytes are made a chunk at a time, never whole.
    if (!data.isGenerated()) return data.data() + offset;
    // The buffer is reused by the next call. That is enough here, because xcb has taken the bytes
    // over by the time its request call returns.
    piece_.resize(size);
    data.copyTo(offset, piece_);
    return piece_.data();
}

void ClipboardServer::dropTransfersTo(xcb_window_t requestor) {
    if (requestor == XCB_NONE) return;
    std::erase_if(transfers_, [&](const auto& t) { return t.first.first == requestor; });
}

void ClipboardServer::expireStalledTransfers() {
    const auto now = Clock::now();
    for (auto it = transfers_.begin(); it != transfers_.end();) {
        if (now - it->second.lastActivity > limits_.stalledRequestorTimeout) {
            listenTo(it->second.requestor, false);
            it = transfers_.erase(it);
        } else {
            ++it;
        }
    }
}

// For a thread other than the serving one, which has to stay free: the manager fetches the targets
// from us by ordinary requests while this waits.
bool ClipboardServer::handToClipboardManager() {
    if (lost_ || !thread_.joinable()) return false;
    {
        std::lock_guard lock(managerMutex_);
        // `serve` sets this under the same lock, so a caller is either turned away here or is
        // already registered and gets its answer when serving ends.
        if (servingOver_) return false;
        managerAsked_ = true;
        managerToSend_ = true;
        // Clears the answer to an earlier hand-over, which would otherwise end the wait at once.
        managerSaved_.reset();
    }
    const char wake = 1;
    [[maybe_unused]] auto written = ::write(wake_.write.get(), &wake, 1);
    // The serving thread asks on its connection; its answer comes back here.
    std::unique_lock lock(managerMutex_);
    managerAnswered_.wait_for(lock, limits_.clipboardManagerTimeout, [&] { return managerSaved_.has_value(); });
    // Tells `answerClipboardManagerAsk` to discard an answer that comes after the time-out.
    managerAsked_ = false;
    return managerSaved_.value_or(false);
}

void ClipboardServer::askClipboardManager() {
    {
        std::lock_guard lock(managerMutex_);
        if (!managerToSend_) return;
        managerToSend_ = false;
    }
    xcb_connection_t* c = x_->get();
    XPtr<xcb_get_selection_owner_reply_t> manager(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atoms_.clipboardManager), nullptr));
    // Without a manager the waiting caller is answered right away instead of sitting out its
    // time-out.
    if (!manager || manager->owner == XCB_NONE) {
        answerClipboardManagerAsk(false);
        return;
    }
    const auto& list = offeredInOrder_;
    // The property on our window names the targets to save. The manager's verdict arrives later as
    // a SelectionNotify in `handle`, so this returns to the loop rather than waiting.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, atoms_.saveProperty, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(list.size()), list.data());
    xcb_convert_selection(c, window_, atoms_.clipboardManager, atoms_.saveTargets, atoms_.saveProperty,
                          XCB_CURRENT_TIME);
    xcb_flush(c);
}

void ClipboardServer::answerClipboardManagerAsk(bool saved) {
    {
        std::lock_guard lock(managerMutex_);
        if (!managerAsked_) return;  // nobody waits: a late answer
        managerSaved_ = saved;
    }
    managerAnswered_.notify_all();
}

bool ClipboardServer::continueInBackground() {
    if (lost_ || x_->broken() || !thread_.joinable()) return false;
    // On failure nothing has changed on our side, and this server goes on serving.
    if (!startBackgroundOwner({display_, ownedSince_, targets_}, limits_.backgroundStartTimeout)) return false;
    // CLIPBOARD is the new owner's; requests sent to us before it took over are answered here.
    awaitServingEnd(limits_.backgroundStartTimeout);
    // By now the thread has usually ended by itself after losing CLIPBOARD; if transfers outlasted
    // the wait, this cuts them off.
    stopThread();
    // Makes `owns` false even if the thread was stopped before it handled the SelectionClear.
    lost_ = true;
    return true;
}

}  // namespace pb::x11
