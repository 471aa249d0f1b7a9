// SPDX-License-Identifier: Apache-2.0
#include "platform/wayland/SelectionLoop.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-client-protocol.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/Log.h"

namespace pb::wayland {

// Connects to the compositor and runs one thread that owns the connection, follows the selection
// and serves what we put there. Other threads reach it through call() or post(), which queue a
// task and wake the poll in run(). Compositor events come in as static handlers dispatched by
// run(), so they and the tasks share offers_, current_ and ours_ without a lock; only replaced_
// and transfersIdle_ go through stateMutex_ for the waiting methods. Start-up needs its order:
// globals listed, then bind(), then a second round trip that brings the first selection.
Opened<SelectionLoop> SelectionLoop::start(const char* display, const DataControlLimits& limits) {
    using Result = Opened<SelectionLoop>;
    wl_display* connection = wl_display_connect(display);
    if (!connection) {
        const char* named = display ? display : std::getenv("WAYLAND_DISPLAY");
        return Result::failed(std::string("cannot connect to the Wayland compositor") +
                              (named ? std::string(" at ") + named : std::string(" (WAYLAND_DISPLAY is not set)")) +
                              ": " + std::strerror(errno));
    }
    // From here on a failed return destroys the loop, and its destructor disconnects and frees
    // whatever was made so far.
    std::unique_ptr<SelectionLoop> loop(new SelectionLoop(connection, limits));
    auto wake = Pipe::make(O_CLOEXEC | O_NONBLOCK);
    if (!wake) return Result::failed(std::string("cannot make the wake-up pipe: ") + std::strerror(errno));
    loop->wake_ = std::move(*wake);
    static const wl_registry_listener listener{&SelectionLoop::global, &SelectionLoop::globalRemove};
    loop->registry_ = wl_display_get_registry(connection);
    // Set before the thread exists: events are dispatched in run(), so no global can arrive
    // without a listener.
    wl_registry_add_listener(loop->registry_, &listener, loop.get());
    try {
        loop->thread_ = std::thread([l = loop.get()] { l->run(); });
    } catch (const std::system_error& error) {
        return Result::failed(std::string("cannot start the clipboard thread: ") + error.what());
    }
    // The globals, then our device's first selection event: each a round trip.
    if (!loop->roundTrip()) return Result::failed("the compositor did not list its globals in time");
    // Bound on the loop thread, which by now owns the connection and may be reading from it.
    if (const std::string refused = loop->call([&] { return loop->bind(); }); !refused.empty())
        return Result::failed(refused);
    if (!loop->roundTrip()) return Result::failed("the compositor did not answer the data-control device in time");
    return loop;
}

SelectionLoop::SelectionLoop(wl_display* display, const DataControlLimits& limits)
    : limits_(limits), display_(display), transfers_(limits.stalledReaderTimeout) {}

// Also reached when start() fails, so each member may still be null and the thread may never have
// been started. Joining comes first because the loop thread uses all the state freed below.
SelectionLoop::~SelectionLoop() {
    if (thread_.joinable()) {
        // Set before the byte is written, so the turn that the byte wakes finds it at the loop's
        // next check. Without the byte, a poll with no time-out could sleep on.
        stop_ = true;
        const char wake = 1;
        [[maybe_unused]] auto written = ::write(wake_.write.get(), &wake, 1);
        thread_.join();
    }
    // The thread is gone: everything is ours again.
    for (auto& [callback, done] : syncs_) {
        wl_callback_destroy(callback);
        done->set_value(false);
    }
    if (ours_.proxy) destroySource(ours_.proxy);
    for (auto& [offer, types] : offers_) destroyOffer(offer);
    if (device_) destroyDevice(device_);
    if (manager_) destroyManager(manager_);
    if (seat_) wl_proxy_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    // The destroy requests above are only buffered; disconnecting closes the socket without
    // sending them.
    wl_display_flush(display_);
    wl_display_disconnect(display_);
}

// Only takes notes: binding waits for bind(), when every global is known and the choice between
// the two protocols can be final.
void SelectionLoop::global(void* data, wl_registry*, std::uint32_t name, const char* interface,
                           std::uint32_t version) {
    auto* loop = static_cast<SelectionLoop*>(data);
    const std::string_view offered(interface);
    if (const auto* protocol = DataControlProtocol::forGlobal(offered)) {
        // The newer protocol wins whichever comes first.
        if (!loop->protocol_ || protocol == &DataControlProtocol::preferred()) {
            loop->protocol_ = protocol;
            loop->managerName_ = name;
            // Binding above either side's version is a protocol error. With 3 announced and 2 in
            // our table, 2 is bound.
            loop->managerVersion_ = std::min(version, protocol->version);
        }
    } else if (offered == wl_seat_interface.name && loop->seatName_ == 0) {
        loop->seatName_ = name;
    }
}

void SelectionLoop::globalRemove(void*, wl_registry*, std::uint32_t) {}

// Runs once on the loop thread, after the first round trip has filled in the names. The device and
// its listener are made in one task, so no device event can be dispatched between the two.
std::string SelectionLoop::bind() {
    if (broken_) return "the connection to the compositor is lost";
    if (!protocol_)
        return "the compositor offers no data-control (neither ext_data_control_manager_v1 nor "
               "zwlr_data_control_manager_v1)";
    if (seatName_ == 0) return "the compositor has no seat";
    manager_ = static_cast<wl_proxy*>(wl_registry_bind(registry_, managerName_, protocol_->manager, managerVersion_));
    // Version 1 of wl_seat has no release request, which is why the destructor merely destroys the
    // proxy.
    seat_ = static_cast<wl_proxy*>(wl_registry_bind(registry_, seatName_, &wl_seat_interface, 1));
    device_ = protocol_->getDevice(manager_, seat_);
    static const DeviceListener listener{&dataOffer, &selectionEvent, &finished, &primarySelection};
    listen(device_, listener, this);
    log::info("clipboard: Wayland selection through %.*s", static_cast<int>(protocol_->managerName.size()),
              protocol_->managerName.data());
    return {};
}

// A new offer is announced before its types and before the event that says what it is for. The
// empty entry made here is what offerEvent() fills, and it stays until a later event frees the
// offer.
void SelectionLoop::dataOffer(void* data, wl_proxy*, wl_proxy* offer) {
    auto* loop = static_cast<SelectionLoop*>(data);
    static const OfferListener listener{&offerEvent};
    listen(offer, listener, loop);
    loop->offers_[offer];
}

// Keeps the order in which the source lists its types and drops repeats: a, b, a is stored as a,
// b.
void SelectionLoop::offerEvent(void* data, wl_proxy* offer, const char* mimeType) {
    auto* loop = static_cast<SelectionLoop*>(data);
    auto found = loop->offers_.find(offer);
    if (found != loop->offers_.end() && std::find(found->second.begin(), found->second.end(), mimeType) == found->second.end())
        found->second.emplace_back(mimeType);
}

// Makes `offer` the selection; null means the clipboard is now empty. The former offer is
// forgotten and freed, unless the same one is announced again. Our own writes come back through
// here too, so they also raise both counters.
void SelectionLoop::selectionEvent(void* data, wl_proxy*, wl_proxy* offer) {
    auto* loop = static_cast<SelectionLoop*>(data);
    if (loop->current_ && loop->current_ != offer) {
        loop->offers_.erase(loop->current_);
        destroyOffer(loop->current_);
    }
    loop->current_ = offer;
    ++loop->generation_;
    ++loop->changes_;
    loop->readWatchedType();
}

// Starts a read of the watched type from the current selection, called for each selection event
// and once from watch(). With no offer, a lost connection or the type missing, it passes false,
// and the value is known absent at once instead of pending.
void SelectionLoop::readWatchedType() {
    if (!watched_) return;
    const auto& offered = current_ ? offers_[current_] : std::vector<std::string>{};
    const bool offers = std::find(offered.begin(), offered.end(), watched_->type()) != offered.end();
    watched_->selectionChanged(generation_, offers && !broken_, [this](int fd) {
        // Sent with the loop's next flush; the request carries its own copy of `fd`.
        wayland::receive(current_, watched_->type().c_str(), fd);
        return true;
    });
}

void SelectionLoop::primarySelection(void* data, wl_proxy*, wl_proxy* offer) {
    // Left alone: only its offer is ours to free.
    auto* loop = static_cast<SelectionLoop*>(data);
    if (offer && offer != loop->current_) {
        loop->offers_.erase(offer);
        destroyOffer(offer);
    }
}

void SelectionLoop::finished(void* data, wl_proxy*) {
    static_cast<SelectionLoop*>(data)->markBroken("the compositor ended our data-control device");
}

void SelectionLoop::send(void* data, wl_proxy* source, const char* mimeType, std::int32_t fd) {
    auto* loop = static_cast<SelectionLoop*>(data);
    // Owns the descriptor from here, so both early returns close it and the reader sees end of
    // file.
    FileDescriptor reader(fd);
    if (source != loop->ours_.proxy) return;
    const auto& offered = loop->ours_.offered;
    const auto found = std::find_if(offered.begin(), offered.end(), [&](const Offered& o) { return o.name == mimeType; });
    if (found == offered.end()) return;  // closed at once: nothing under a type we never offered
    // History hints are served like any type but not counted, so `served` tells only of data being
    // read.
    const bool isData = !isHistoryHint(found->name);
    const std::uint64_t serial = loop->ours_.serial;
    // The callback may run many turns later, when ours_ already holds another write. Serials start
    // at 1 and an empty Source has 0, so an old transfer's serial matches neither a newer source
    // nor an empty one.
    loop->transfers_.start(std::move(reader), found->data, [loop, serial, isData] {
        // A reader cut off midway has read nothing; one of an earlier write reads no current one.
        if (isData && loop->ours_.serial == serial) ++loop->ours_.served;
    });
}

void SelectionLoop::cancelled(void* data, wl_proxy* source) {
    // Another client's selection replaced ours: transfers under way go on, nothing new is served.
    auto* loop = static_cast<SelectionLoop*>(data);
    if (source == loop->ours_.proxy) {
        // Nulling the proxy is what makes ownedSelection() and dataServedSince() answer none from
        // now on, and keeps setSelection() and the destructor from destroying it a second time.
        loop->ours_.proxy = nullptr;
        std::lock_guard lock(loop->stateMutex_);
        loop->replaced_ = true;
    }
    destroySource(source);
}

// Completes a roundTrip(). The caller may have timed out already; the promise is shared, so
// setting it then does no harm.
void SelectionLoop::syncDone(void* data, wl_callback* callback, std::uint32_t) {
    auto* loop = static_cast<SelectionLoop*>(data);
    auto found = loop->syncs_.find(callback);
    if (found != loop->syncs_.end()) {
        found->second->set_value(true);
        loop->syncs_.erase(found);
    }
    wl_callback_destroy(callback);
}

// One-way: broken_ is never cleared, and repeated calls do nothing. Pending round trips are
// answered false now instead of running into their time-out, and replaced_ is set so that
// serveUntilReplaced() can end. Proxies stay until the destructor.
void SelectionLoop::markBroken(const char* why) {
    if (broken_) return;
    broken_ = true;
    const int error = wl_display_get_error(display_);
    log::warn("clipboard: the Wayland connection is lost: %s%s%s", why, error ? ": " : "",
              error ? std::strerror(error) : "");
    for (auto& [callback, done] : syncs_) {
        wl_callback_destroy(callback);
        done->set_value(false);
    }
    syncs_.clear();
    std::lock_guard lock(stateMutex_);
    replaced_ = true;
}

void SelectionLoop::post(std::function<void()> task) {
    // Queued before the byte is written: if the loop has just run its tasks, the byte ends the
    // coming poll and the next turn finds this one. A full pipe fails the write, but then it
    // already holds bytes that wake the loop.
    tasks_.push(std::move(task));
    const char wake = 1;
    [[maybe_unused]] auto written = ::write(wake_.write.get(), &wake, 1);
}

template <class F>
auto SelectionLoop::call(F task) -> decltype(task()) {
    std::packaged_task<decltype(task())()> packaged(std::move(task));
    auto result = packaged.get_future();
    post([&packaged] { packaged(); });
    return result.get();
}

void SelectionLoop::run() {
    // A reader that closes its end while we write costs an EPIPE, never the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    std::vector<pollfd> entries;
    while (!stop_) {
        // Before the flush below, so requests made by tasks go out in this same turn.
        tasks_.runAll();
        bool reading = false;
        bool flushPending = false;
        if (!broken_) {
            // Fails while events are still queued, so they are dispatched until the queue is
            // empty. Polling with events queued could sleep on work already received. Once it
            // succeeds, the read must be either done or cancelled, as each path below does.
            while (wl_display_prepare_read(display_) != 0) {
                if (wl_display_dispatch_pending(display_) < 0) {
                    markBroken("cannot dispatch its events");
                    break;
                }
            }
            if (!broken_) {
                reading = true;
                if (wl_display_flush(display_) < 0) {
                    if (errno == EAGAIN) {
                        // The socket is full: the rest stays buffered, and POLLOUT below wakes the
                        // loop to send it.
                        flushPending = true;
                    } else {
                        wl_display_cancel_read(display_);
                        reading = false;
                        markBroken("cannot send to it");
                    }
                }
            }
        }
        entries.clear();
        entries.push_back({wake_.read.get(), POLLIN, 0});
        if (reading) entries.push_back({wl_display_get_fd(display_), static_cast<short>(POLLIN | (flushPending ? POLLOUT : 0)), 0});
        const std::size_t firstTransfer = entries.size();
        transfers_.addPollEntries(entries);
        // Half a second at most while transfers are open or output is stuck, so that advance()
        // gets to run even if no descriptor stirs; otherwise sleep until woken.
        int timeout = entries.size() > firstTransfer || flushPending ? 500 : -1;
        if (watched_) {
            watched_->addPollEntry(entries);
            if (const auto deadline = watched_->deadline()) {
                // Rounded up so the poll does not end just short of the deadline: 120.3 ms left
                // gives 121, and a deadline already past gives 0. With transfers open too, the
                // smaller of 500 and 121 is used.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - WatchedType::Clock::now()).count();
                const int wait = static_cast<int>(std::clamp<long long>(left, 0, 500));
                timeout = timeout < 0 ? wait : std::min(timeout, wait);
            }
        }
        const int ready = ::poll(entries.data(), entries.size(), timeout);
        if (reading) {
            // The display is entry 1 whenever `reading` is set. POLLOUT alone brings nothing to
            // read, so the prepared read is cancelled.
            if (ready > 0 && (entries[1].revents & (POLLIN | POLLERR | POLLHUP))) {
                if (wl_display_read_events(display_) < 0) markBroken("cannot read from it");
            } else {
                wl_display_cancel_read(display_);
            }
        }
        if (entries[0].revents & POLLIN) {
            char drained[64];
            // Many posts may have left many bytes; one pass over the queue serves them all. The
            // pipe is non-blocking, so this ends once it is empty.
            while (::read(wake_.read.get(), drained, sizeof drained) > 0) {
            }
        }
        if (!broken_ && wl_display_dispatch_pending(display_) < 0) markBroken("cannot dispatch its events");
        transfers_.advance();
        if (watched_) watched_->advance();
        {
            std::lock_guard lock(stateMutex_);
            transfersIdle_ = transfers_.empty();
        }
        stateChanged_.notify_all();
    }
}

// The compositor answers requests in order, so the sync's reply shows that all earlier ones were
// handled and their events dispatched. The promise is shared with syncs_ because a caller that
// times out leaves while the callback is still pending.
bool SelectionLoop::roundTrip() {
    auto done = std::make_shared<std::promise<bool>>();
    auto answered = done->get_future();
    post([this, done] {
        if (broken_) {
            done->set_value(false);
            return;
        }
        static const wl_callback_listener listener{&SelectionLoop::syncDone};
        wl_callback* callback = wl_display_sync(display_);
        wl_callback_add_listener(callback, &listener, this);
        syncs_.emplace(callback, done);
    });
    if (answered.wait_for(limits_.replyTimeout) != std::future_status::ready) return false;
    return answered.get();
}

std::int64_t SelectionLoop::changes() {
    return call([this] { return changes_; });
}

bool SelectionLoop::broken() {
    return call([this] { return broken_; });
}

SelectionLoop::Selection SelectionLoop::selection() {
    return call([this] {
        Selection now;
        now.generation = generation_;
        if (current_ && !broken_) {
            now.present = true;
            now.mimeTypes = offers_[current_];
        }
        return now;
    });
}

std::optional<FileDescriptor> SelectionLoop::receive(std::uint64_t generation, const std::string& mimeType) {
    return call([&]() -> std::optional<FileDescriptor> {
        // Checked on the loop thread in the same task as the request, so the selection cannot
        // change in between and hand over another one's bytes.
        if (broken_ || !current_ || generation != generation_) return std::nullopt;
        auto pipe = Pipe::make(O_CLOEXEC);
        if (!pipe) return std::nullopt;
        // The request carries a copy of the write end; ours closes here, so the
        // source's close is the reader's end of file.
        wayland::receive(current_, mimeType.c_str(), pipe->write.get());
        // EAGAIN is no failure: the request stays buffered and run() sends it later.
        if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
            markBroken("cannot send to it");
            return std::nullopt;
        }
        return std::move(pipe->read);
    });
}

bool SelectionLoop::setSelection(OfferedTypes offered) {
    return call([&] {
        if (broken_) return false;
        // The new selection first: ending the old source first would empty the
        // clipboard for a moment, which clipboard managers see and act on.
        wl_proxy* replaced = ours_.proxy;
        // Resets `served` to 0 and `writtenAt` to -1, so the new write starts with no count from
        // the old one.
        ours_ = Source{};
        {
            std::lock_guard lock(stateMutex_);
            // With nothing offered there is nothing to serve, so serveUntilReplaced() waits only
            // for transfers.
            replaced_ = offered.empty();
        }
        if (!offered.empty()) {
            ours_.proxy = protocol_->createSource(manager_);
            ours_.serial = nextSerial_++;
            static const SourceListener listener{&SelectionLoop::send, &SelectionLoop::cancelled};
            listen(ours_.proxy, listener, this);
            // Every type has to be named before the source becomes the selection; the data-control
            // protocols make a later offer an error.
            for (const auto& type : offered) offerType(ours_.proxy, type.name.c_str());
            ours_.offered = std::move(offered);
        }
        wayland::setSelection(device_, ours_.proxy);
        // Its readers under way keep their bytes.
        if (replaced) destroySource(replaced);
        return true;
    });
}

void SelectionLoop::watch(std::string type) {
    call([&] {
        // Longer than any marker: a value past this is nobody's marker.
        constexpr std::size_t longest = 64 * 1024;
        watched_.emplace(std::move(type), limits_.replyTimeout, longest);
        // The present selection came before the watch, so no event would start its read.
        readWatchedType();
    });
}

WatchedType::Value SelectionLoop::watchedValue() {
    return call([this] { return watched_ ? watched_->valueFor(generation_) : WatchedType::Value{}; });
}

std::optional<OfferedTypes> SelectionLoop::ownedSelection() {
    return call([this]() -> std::optional<OfferedTypes> {
        if (broken_ || !ours_.proxy) return std::nullopt;
        return ours_.offered;
    });
}

void SelectionLoop::serveUntilReplaced() {
    std::unique_lock lock(stateMutex_);
    // Both are needed: after another client takes over, a reader of ours may still be midway
    // through its data.
    stateChanged_.wait(lock, [this] { return replaced_ && transfersIdle_; });
}

bool SelectionLoop::awaitTransfersEnd(std::chrono::milliseconds limit) {
    std::unique_lock lock(stateMutex_);
    return stateChanged_.wait_for(lock, limit, [this] { return transfersIdle_; });
}

// With our source already replaced it stores -1, which no count from changes() equals, as that
// starts at 0 and only grows.
void SelectionLoop::markWritten(std::int64_t changes) {
    call([&] { ours_.writtenAt = ours_.proxy ? changes : -1; });
}

std::optional<std::uint64_t> SelectionLoop::dataServedSince(std::int64_t changes) {
    return call([&]() -> std::optional<std::uint64_t> {
        // Both counts must match. Written at 5 and still at 5, the reads are returned; one more
        // selection event makes it 6, and asking about 5 gives none.
        if (broken_ || !ours_.proxy || ours_.writtenAt != changes || changes_ != changes) return std::nullopt;
        return ours_.served;
    });
}

}  // namespace pb::wayland
