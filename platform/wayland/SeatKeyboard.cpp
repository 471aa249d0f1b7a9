// SPDX-License-Identifier: Apache-2.0
#include "platform/wayland/SeatKeyboard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include "input-method-unstable-v2-client-protocol.h"
#include "platform/FileDescriptor.h"
#include "platform/Log.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace pb::wayland {

namespace {

constexpr std::uint32_t xkbV1 = 1;  // wl_keyboard keymap_format.xkb_v1
// Key states as the protocol counts them, used both for what the grab reports and for what our
// virtual keyboard sends.
constexpr std::uint32_t keyPressed = 1;
constexpr std::uint32_t keyReleased = 0;
// Keymaps are text of tens of kilobytes; anything far larger is not one.
constexpr std::uint32_t keymapLimit = 16u << 20;
// How long setting up or letting go may wait for the compositor's answer.
constexpr std::chrono::milliseconds answerLimit{1000};

// One round trip, bounded: a stuck compositor costs at most `limit`. Dispatches what comes meanwhile.
bool roundTrip(wl_display* display, std::chrono::milliseconds limit) {
    // The listener writes to this local through a pointer, so the callback must not outlive the
    // function: either the listener destroys it or the end of the function does.
    bool done = false;
    wl_callback* callback = wl_display_sync(display);
    static const wl_callback_listener listener{[](void* data, wl_callback* self, std::uint32_t) {
        *static_cast<bool*>(data) = true;
        wl_callback_destroy(self);
    }};
    wl_callback_add_listener(callback, &listener, &done);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done) {
        if (wl_display_dispatch_pending(display) < 0) break;
        // The dispatch just above may have brought the answer; polling now could wait out the
        // whole limit for nothing.
        if (done) break;
        if (wl_display_flush(display) < 0 && errno != EAGAIN) break;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // Nonzero means events are queued: go round and dispatch them before sleeping.
        if (wl_display_prepare_read(display) != 0) continue;
        pollfd fd{wl_display_get_fd(display), POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (ready > 0) {
            if (wl_display_read_events(display) < 0) break;
        } else {
            // A prepared read has to be cancelled when nothing is read. A timeout ends the wait; a
            // poll cut short by a signal goes round again with the time that is left.
            wl_display_cancel_read(display);
            if (ready == 0) break;
        }
    }
    if (!done) wl_callback_destroy(callback);
    return done;
}

// The compositor reads a keymap from a file: a sealed memfd holding the text and its NUL.
FileDescriptor keymapFile(const std::string& text) {
    FileDescriptor fd(::memfd_create("keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd) return fd;
    const char* data = text.c_str();
    // The NUL is counted: a text of 5 characters writes 6 bytes, the same size useKeymap
    // announces.
    std::size_t left = text.size() + 1;
    while (left > 0) {
        // A write may take only part of the text, so the loop goes on from where it stopped. An
        // error gives back an empty descriptor, and errno is still there for the caller's message.
        const ssize_t written = ::write(fd.get(), data, left);
        if (written <= 0) return FileDescriptor();
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return fd;
}

// libwayland aborts on an event whose listener slot is null, so the events we have no use for
// still need a function.
void ignoreEvent(void*, zwp_input_method_v2*) {}
void ignoreText(void*, zwp_input_method_v2*, const char*, std::uint32_t, std::uint32_t) {}
void ignoreCause(void*, zwp_input_method_v2*, std::uint32_t) {}
void ignoreContentType(void*, zwp_input_method_v2*, std::uint32_t, std::uint32_t) {}

}  // namespace

// Every object on the connection; destroyed in order, then the connection.
struct SeatKeyboard::Globals {
    wl_display* display = nullptr;  // the seat keyboard thread's
    wl_registry* registry = nullptr;
    // Registry names by which open binds the globals; 0 stands for not offered.
    std::uint32_t seatName = 0, inputMethodName = 0, virtualKeyboardName = 0;
    wl_seat* seat = nullptr;
    zwp_input_method_manager_v2* inputMethods = nullptr;
    zwp_virtual_keyboard_manager_v1* virtualKeyboards = nullptr;
    zwp_virtual_keyboard_v1* keyboard = nullptr;
    zwp_input_method_v2* inputMethod = nullptr;
    // This and inputMethod are set together by takeGrab and cleared by letGo. Whether grab is null
    // is how run tells if we hold the keyboard.
    zwp_input_method_keyboard_grab_v2* grab = nullptr;

    // Objects go before the managers that made them, and the connection last. Null members are
    // skipped, so open can give up at any step. The flush is needed because disconnecting does not
    // send requests still in the buffer.
    ~Globals() {
        if (grab) zwp_input_method_keyboard_grab_v2_release(grab);
        if (inputMethod) zwp_input_method_v2_destroy(inputMethod);
        if (keyboard) zwp_virtual_keyboard_v1_destroy(keyboard);
        if (virtualKeyboards) zwp_virtual_keyboard_manager_v1_destroy(virtualKeyboards);
        if (inputMethods) zwp_input_method_manager_v2_destroy(inputMethods);
        if (seat) wl_seat_destroy(seat);
        if (registry) wl_registry_destroy(registry);
        if (display) {
            wl_display_flush(display);
            wl_display_disconnect(display);
        }
    }

    static void global(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t) {
        auto* globals = static_cast<Globals*>(data);
        const std::string_view offered(interface);
        // The first seat announced is kept, and a later one does not replace it.
        if (offered == wl_seat_interface.name && globals->seatName == 0) globals->seatName = name;
        if (offered == zwp_input_method_manager_v2_interface.name) globals->inputMethodName = name;
        if (offered == zwp_virtual_keyboard_manager_v1_interface.name) globals->virtualKeyboardName = name;
    }
    static void globalRemove(void*, wl_registry*, std::uint32_t) {}
};

// Sets everything up on the caller's thread and starts the keyboard thread last, so the
// thread-only members need no lock here. Each failure returns early and leaves the cleanup to the
// owner of the Globals: first the local pointer, then the SeatKeyboard.
Opened<SeatKeyboard> SeatKeyboard::open(const Options& options, Scheduler& main) {
    using Result = Opened<SeatKeyboard>;
    auto fallback = XkbKeymap::fallback();
    if (!fallback) return Result::failed("cannot compile a keymap (xkbcommon)");
    auto g = std::make_unique<Globals>();
    g->display = wl_display_connect(nullptr);
    if (!g->display)
        return Result::failed(std::string("cannot connect to the Wayland compositor: ") + std::strerror(errno));
    static const wl_registry_listener registryListener{&Globals::global, &Globals::globalRemove};
    g->registry = wl_display_get_registry(g->display);
    wl_registry_add_listener(g->registry, &registryListener, g.get());
    // The registry was asked for before this sync, so once the sync is answered the initial
    // globals have all been announced and a name still 0 means the compositor lacks it.
    if (!roundTrip(g->display, answerLimit)) return Result::failed("the compositor did not list its globals in time");
    if (g->inputMethodName == 0)
        return Result::failed("the compositor offers no input-method keyboard grab (zwp_input_method_manager_v2)");
    if (g->virtualKeyboardName == 0)
        return Result::failed("the compositor offers no virtual keyboard (zwp_virtual_keyboard_manager_v1)");
    if (g->seatName == 0) return Result::failed("the compositor has no seat");
    // Bound at version 1, where wl_seat has no release request; wl_seat_destroy is therefore the
    // right end for it.
    g->seat = static_cast<wl_seat*>(wl_registry_bind(g->registry, g->seatName, &wl_seat_interface, 1));
    g->inputMethods = static_cast<zwp_input_method_manager_v2*>(
        wl_registry_bind(g->registry, g->inputMethodName, &zwp_input_method_manager_v2_interface, 1));
    g->virtualKeyboards = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(g->registry, g->virtualKeyboardName, &zwp_virtual_keyboard_manager_v1_interface, 1));
    g->keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(g->virtualKeyboards, g->seat);

    std::unique_ptr<SeatKeyboard> seat(new SeatKeyboard(options, main, std::move(g), std::move(*fallback)));
    // The virtual keyboard protocol makes a key or modifiers sent before any keymap an error, and
    // takeGrab sends modifiers first of all, so the fallback goes in now.
    seat->useKeymap(seat->fallback_.text());
    // Only one input method per seat: the user's own may hold it. Asked now, then on each grab,
    // and every 2 s while it is held and we want nothing.
    Globals& globals = *seat->globals_;
    // Dispatches on the display, which is the keyboard thread's to do; it may happen here only
    // because that thread does not exist yet.
    const auto free = seat->inputMethodFree();
    if (!free) return Result::failed("the compositor did not answer for its input method in time");
    if (!*free) {
        log::warn("keyboard: another input method holds the seat; asking again every 2 s");
        seat->refused_ = true;
        // Not a failure: the object opens refused, and run probes again at this time.
        seat->probeAt_ = Clock::now() + options.regrabEvery;
    }
    if (wl_display_flush(globals.display) < 0 && errno != EAGAIN)
        return Result::failed(std::string("the compositor connection failed: ") + std::strerror(errno));
    try {
        // The raw pointer holds because the destructor joins the thread before any member goes
        // away.
        seat->thread_ = std::thread([raw = seat.get()] { raw->run(); });
    } catch (const std::system_error& error) {
        return Result::failed(std::string("cannot start the keyboard thread: ") + error.what());
    }
    return seat;
}

SeatKeyboard::SeatKeyboard(const Options& options, Scheduler& main, std::unique_ptr<Globals> globals,
                           XkbKeymap fallback)
    : options_(options), main_(main), globals_(std::move(globals)), fallback_(std::move(fallback)) {}

// The loop sees stop at the top of its next pass, gives the keyboard back and ends. Only after the
// join are the Globals destroyed, so no two threads touch the connection. When open failed before
// starting the thread there is nothing to join.
SeatKeyboard::~SeatKeyboard() {
    {
        std::lock_guard lock(mutex_);
        wanted_.stop = true;
    }
    wake_->signal();
    if (thread_.joinable()) thread_.join();
}

void SeatKeyboard::attach(std::shared_ptr<TapDelivery> delivery) {
    {
        std::lock_guard lock(mutex_);
        delivery_ = std::move(delivery);
    }
    // Called after the lock is released: wantChanged takes the same mutex, which is not recursive.
    deliveryChanged();
}

void SeatKeyboard::setInterest(bool pasteShortcut, bool presses) {
    {
        std::lock_guard lock(mutex_);
        wanted_.shortcut = pasteShortcut;
        wanted_.presses = presses;
    }
    wantChanged();
}

void SeatKeyboard::deliveryChanged() { wantChanged(); }

// Gives each change a number. If asked_ was 4, this change is 5, and it is in force once applied_
// reaches 5 or more. The keyboard thread reads the number together with wanted_ under the same
// lock, so it never confirms a change it has not seen.
std::uint64_t SeatKeyboard::wantChanged() {
    std::uint64_t asked;
    {
        std::lock_guard lock(mutex_);
        // A snapshot of the delivery's flags: a later change of them reaches the thread only
        // through another call here. Without a delivery this is false, and no grab is wanted
        // whatever the interest.
        wanted_.delivering = delivery_ && delivery_->enabled && delivery_->attached;
        asked = ++asked_;
    }
    wake_->signal();
    return asked;
}

void SeatKeyboard::suspend(bool on) {
    {
        std::lock_guard lock(mutex_);
        wanted_.suspended = on;
    }
    const std::uint64_t asked = wantChanged();
    std::unique_lock lock(mutex_);
    // At least, not equal: a later change may have raised the number before we wake, and it covers
    // ours. ended_ stops the wait when the thread has left its loop and will confirm nothing more.
    if (!appliedChanged_.wait_for(lock, options_.settleWithin, [&] { return applied_.load() >= asked || ended_; }))
        log::warn("keyboard: the compositor did not confirm within %lld ms that the keyboard is %s",
                  static_cast<long long>(options_.settleWithin.count()), on ? "let go" : "taken back");
}

void SeatKeyboard::sendChord(const InputEvent& down, const InputEvent& up) {
    {
        // Both halves go in under one lock, so the swap in run takes the whole chord or none of
        // it, and the two are sent in the same pass.
        std::lock_guard lock(mutex_);
        sends_.push_back(down);
        sends_.push_back(up);
    }
    wake_->signal();
}

// The thread's loop. Each pass copies what is wanted, brings the grab in line with it, sends our
// own chords, confirms the change, settles a key being decided, and then sleeps until the
// compositor, a wake or a deadline. Grab events are dispatched at the end of a pass, and also
// inside any round trip made on the way.
void SeatKeyboard::run() {
    wl_display* display = globals_->display;
    std::shared_ptr<TapDelivery> delivery;
    for (;;) {
        std::uint64_t asked;
        std::deque<InputEvent> sends;
        {
            std::lock_guard lock(mutex_);
            // The rest of the pass works from this copy, without the lock. asked is read together
            // with it and names exactly this state.
            applying_ = wanted_;
            asked = asked_.load();
            sends.swap(sends_);
        }
        if (applying_.stop) break;
        // The process is about to stop: a key being decided is not left waiting for it.
        if (applying_.suspended && outstanding_ && outstanding_->decision->claimForDeadline()) {
            forwardKey(outstanding_->key, true);
            outstanding_.reset();
            // While suspended onKey starts no new decision, so this empties the queue and the keys
            // go out in the order they were typed.
            while (!outstanding_ && !waiting_.empty()) {
                GrabEvent next = std::move(waiting_.front());
                waiting_.pop_front();
                handle(next);
            }
        }
        const auto now = Clock::now();
        const bool grabbed = globals_->grab != nullptr;
        // The grab is not changed while a key is being decided: letGo empties waiting_, and the
        // keys typed after that one would be lost.
        if (applying_.grab() != grabbed && !outstanding_) {
            if (!applying_.grab()) {
                letGo();
                regrabAt_.reset();
                refused_ = false;
            } else if (!regrabAt_ || now >= *regrabAt_) {
                const bool held = takeGrab();
                // Retried every 2 s: said when it starts, not on every try.
                if (!held && !refused_)
                    log::warn("keyboard: another input method holds the seat; trying again every 2 s");
                refused_ = !held;
                regrabAt_ = held ? std::nullopt : std::optional(now + options_.regrabEvery);
                // If the interest ends while we are refused, the probe below carries on from the
                // same time.
                probeAt_ = regrabAt_;
            }
        }
        // Whether the seat's input method came free, for the status, while nothing is wanted of it.
        if (!applying_.grab() && refused_ && probeAt_ && now >= *probeAt_) {
            const auto free = inputMethodFree();
            // No answer counts as still held, so it is asked again later.
            refused_ = !free.value_or(false);
            probeAt_ = refused_ ? std::optional(now + options_.regrabEvery) : std::nullopt;
            if (!refused_) log::info("keyboard: the seat's input method is free again");
        }
        // After the grab was settled, because sendOwn looks at whether we hold it to decide which
        // modifiers to put back.
        for (const InputEvent& event : sends) sendOwn(event);
        // A refusal counts as applied too: the grab cannot come now, and a suspend(false) would
        // otherwise wait out its whole time. While a key's decision delays letting go, the number
        // stays behind and suspend keeps waiting.
        if ((applying_.grab() == (globals_->grab != nullptr) || refused_) && applied_.load() != asked) {
            // Once the compositor has our requests, a stop leaves nothing of the keyboard with us.
            roundTrip(display, answerLimit);
            {
                // Changed under the mutex, though atomic, so that suspend cannot test it, miss the
                // notification and sleep on.
                std::lock_guard lock(mutex_);
                applied_ = asked;
            }
            appliedChanged_.notify_all();
        }
        settleOutstanding(Clock::now());

        // -1 lets poll wait without limit, which suits a decision the logic has begun: its answer
        // signals wake_. The other cases wait for the nearest time that needs us. Rounding up
        // turns 40.2 ms into 41, so poll does not return just short of the time and spin; a time
        // already past gives 0.
        int timeout = -1;
        if (outstanding_ && !outstanding_->logicDeciding) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(outstanding_->deadline - Clock::now());
            timeout = static_cast<int>(std::max<long long>(0, left.count()));
        } else if (!outstanding_ && applying_.grab() && !globals_->grab && regrabAt_) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*regrabAt_ - Clock::now());
            timeout = static_cast<int>(std::max<long long>(0, left.count()));
        } else if (!applying_.grab() && refused_ && probeAt_) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*probeAt_ - Clock::now());
            timeout = static_cast<int>(std::max<long long>(0, left.count()));
        }
        bool broken = false;
        while (!broken && wl_display_prepare_read(display) != 0) broken = wl_display_dispatch_pending(display) < 0;
        if (broken) break;
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            break;
        }
        pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {wake_->fd, POLLIN, 0}};
        ::poll(fds, 2, timeout);
        // Errors and hang-ups are read as well: the read then fails and ends the loop, where
        // cancelling would have poll return at once, over and over.
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            if (wl_display_read_events(display) < 0) break;
        } else {
            wl_display_cancel_read(display);
        }
        if (wl_display_dispatch_pending(display) < 0) break;
        // Cleared before the next pass copies wanted_. A change made in between costs one extra
        // pass; clearing after the copy could lose it.
        if (fds[1].revents & POLLIN) wake_->clear();
    }
    // On a broken connection no request gets through, so nothing is handed back and only the
    // status is set. The other branch is the ordinary stop.
    if (wl_display_get_error(display) != 0) {
        lost_ = true;
        holdsGrab_ = false;
        log::warn("keyboard: the connection to the compositor is lost");
    } else {
        // Leaving: a key being decided goes on, and the seat's keyboard is given back.
        if (outstanding_ && outstanding_->decision->claimForDeadline()) forwardKey(outstanding_->key, true);
        outstanding_.reset();
        for (const GrabEvent& event : waiting_) handle(event);
        waiting_.clear();
        letGo();
        // letGo only queues its requests; they are sent here, before ended_ lets a waiting suspend
        // return.
        wl_display_flush(display);
    }
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    appliedChanged_.notify_all();
}

// Creates an input method and sees whether the compositor answers with unavailable, which would
// arrive before the round trip ends. We must hold none ourselves at the time, or our own would
// make the probe be refused.
std::optional<bool> SeatKeyboard::inputMethodFree() {
    Globals& g = *globals_;
    unavailable_ = false;
    zwp_input_method_v2* probe = zwp_input_method_manager_v2_get_input_method(g.inputMethods, g.seat);
    static const zwp_input_method_v2_listener listener{&ignoreEvent,       &ignoreEvent, &ignoreText, &ignoreCause,
                                                       &ignoreContentType, &ignoreEvent, &SeatKeyboard::unavailable};
    zwp_input_method_v2_add_listener(probe, &listener, this);
    const bool answered = roundTrip(g.display, answerLimit);
    // Destroyed whatever the answer: a probe that was accepted would itself keep the seat from
    // others.
    zwp_input_method_v2_destroy(probe);
    if (!answered) return std::nullopt;
    return !unavailable_;
}

// Asks for the input method and its grab in one go, then learns from one round trip whether they
// were refused. That round trip can already bring the grab's keymap, modifiers and keys, so the
// handlers may run before this returns.
bool SeatKeyboard::takeGrab() {
    Globals& g = *globals_;
    // sway 1.7 ends the whole session when the seat has no active keyboard at the grab (the
    // last one went away: a tool's virtual keyboard, say). A change of modifiers on ours
    // makes it the active one; Shift pressed and let go, no key, no text.
    const XkbKeymap& shown = keymap_ && virtualKeymap_ == keymap_->text() ? *keymap_ : fallback_;
    // The locked modifiers are sent along unchanged, so Caps Lock does not flip for the moment the
    // Shift is shown.
    zwp_virtual_keyboard_v1_modifiers(g.keyboard, shown.mask(event_flag::shift), 0, modifiers_.locked,
                                      modifiers_.group);
    zwp_virtual_keyboard_v1_modifiers(g.keyboard, 0, 0, modifiers_.locked, modifiers_.group);
    // Keeps our record equal to what was just sent.
    modifiers_.depressed = modifiers_.latched = 0;

    unavailable_ = false;
    g.inputMethod = zwp_input_method_manager_v2_get_input_method(g.inputMethods, g.seat);
    static const zwp_input_method_v2_listener methodListener{&ignoreEvent, &ignoreEvent, &ignoreText,
                                                             &ignoreCause, &ignoreContentType, &ignoreEvent,
                                                             &SeatKeyboard::unavailable};
    zwp_input_method_v2_add_listener(g.inputMethod, &methodListener, this);
    g.grab = zwp_input_method_v2_grab_keyboard(g.inputMethod);
    static const zwp_input_method_keyboard_grab_v2_listener grabListener{
        &SeatKeyboard::grabKeymap, &SeatKeyboard::grabKey, &SeatKeyboard::grabModifiers, &SeatKeyboard::grabRepeatInfo};
    zwp_input_method_keyboard_grab_v2_add_listener(g.grab, &grabListener, this);
    roundTrip(g.display, answerLimit);
    if (unavailable_) {
        // Both objects exist even when refused. Removing them leaves grab null, which is what
        // makes run try again.
        letGo();
        return false;
    }
    holdsGrab_ = true;
    log::debug("keyboard: the seat's keyboard grabbed");
    return true;
}

// Ends the grab and forgets the key state that went with it. It also serves after a refusal and at
// the end of the thread, so each part copes with having nothing to do.
void SeatKeyboard::letGo() {
    Globals& g = *globals_;
    // Keys we pressed for the user are let go by us: the grab's end would leave them down.
    for (std::uint32_t key : forwarded_) zwp_virtual_keyboard_v1_key(g.keyboard, now(), key, keyReleased);
    forwarded_.clear();
    // Once the grab is gone their releases no longer come to us.
    swallowed_.clear();
    waiting_.clear();
    if (g.grab) {
        zwp_input_method_keyboard_grab_v2_release(g.grab);
        g.grab = nullptr;
        log::debug("keyboard: the seat's keyboard let go");
    }
    if (g.inputMethod) {
        zwp_input_method_v2_destroy(g.inputMethod);
        g.inputMethod = nullptr;
    }
    holdsGrab_ = false;
}

// Ends the wait for a key in one of three ways: the logic's answer passes or drops it, or the
// deadline passes it. claimForDeadline and claimForLogic compete, and only the winner decides.
// With 100 ms allowed, a logic that begins at 30 and answers at 150 makes the claim at 100 fail;
// the key then waits for that answer without a further deadline.
void SeatKeyboard::settleOutstanding(Clock::time_point now) {
    if (!outstanding_) return;
    if (auto pass = outstanding_->decision->passes()) {
        if (*pass) {
            forwardKey(outstanding_->key, true);
        } else {
            // Remembered so that onKey keeps the release from the window, which never saw the
            // press.
            swallowed_.insert(outstanding_->key);
        }
        outstanding_.reset();
    } else if (!outstanding_->logicDeciding && now >= outstanding_->deadline) {
        if (outstanding_->decision->claimForDeadline()) {
            forwardKey(outstanding_->key, true);
            outstanding_.reset();
        } else {
            outstanding_->logicDeciding = true;  // started in time: its answer wakes us
        }
    }
    // What came while the key was decided follows it, in order, until a key is decided again.
    while (!outstanding_ && !waiting_.empty()) {
        GrabEvent next = std::move(waiting_.front());
        waiting_.pop_front();
        handle(next);
    }
}

// Applies one grab event to our state and passes it on through the virtual keyboard. It runs
// either straight from arrive or later from waiting_, in the order of arrival both times.
void SeatKeyboard::handle(const GrabEvent& event) {
    switch (event.kind) {
    case GrabEvent::Kind::keymap:
        if (!keymap_ || keymap_->text() != event.keymap) {
            // Compiling is skipped when the text is unchanged. When it fails keymap_ is empty, but
            // the text still goes to our virtual keyboard, so typing goes on.
            keymap_ = XkbKeymap::compile(event.keymap);
            if (!keymap_) log::warn("keyboard: the seat's keymap does not compile; no key of it is a paste shortcut");
        }
        useKeymap(event.keymap);
        break;
    case GrabEvent::Kind::key: onKey(event.key, event.pressed); break;
    case GrabEvent::Kind::modifiers:
        // Kept for two readers: onKey works out a key's flags from it, and sendOwn shows it again
        // after a chord.
        modifiers_ = {event.depressed, event.latched, event.locked, event.group};
        zwp_virtual_keyboard_v1_modifiers(globals_->keyboard, event.depressed, event.latched, event.locked,
                                          event.group);
        break;
    }
}

// Sends a key one of three ways: a release follows its press, dropped or forwarded; a paste
// shortcut the logic wants is held back for a decision; any other press is forwarded at once,
// after a copy to the logic if it asked for presses.
void SeatKeyboard::onKey(std::uint32_t key, bool pressed) {
    InputEvent input;
    input.type = pressed ? event_type::keyDown : event_type::keyUp;
    // Without a compiled keymap each key is other with no flags, so none can be the shortcut.
    input.key = keymap_ && keymap_->isV(key) ? Key::v : Key::other;
    input.flags = keymap_ ? keymap_->flags(modifiers_.depressed | modifiers_.latched | modifiers_.locked) : 0;
    if (!pressed) {
        if (swallowed_.erase(key) > 0) {
            deliver(event_type::keyUp, input);  // the release of a dropped key: the logic's, like its press
            return;
        }
        forwardKey(key, false);
        return;
    }
    // Exactly command out of these four: command with V matches, command and shift with V does
    // not, and a flag outside the four makes no difference.
    constexpr std::uint64_t chord = event_flag::shift | event_flag::option | event_flag::control | event_flag::command;
    const bool shortcut = input.key == Key::v && (input.flags & chord) == event_flag::command;
    if (shortcut && applying_.shortcut && applying_.delivering && !applying_.suspended) {
        auto decision = std::make_shared<TapDecision>();
        // From here on arrive queues what follows, so nothing overtakes this key.
        outstanding_ = Outstanding{decision, key, Clock::now() + options_.answerWithin};
        std::shared_ptr<TapDelivery> delivery;
        {
            std::lock_guard lock(mutex_);
            delivery = delivery_;
        }
        // Captures no this: the task may run after the SeatKeyboard is gone, and the shared
        // pointers keep all it uses alive.
        main_.postToMain([delivery, wake = wake_, decision, input] {
            if (!decision->claimForLogic()) return;  // passed at the deadline: never the logic's
            decision->decide(delivery->call(event_type::keyDown, input));
            wake->signal();
        });
        return;
    }
    // A modifier alone changes flags; it is no press of a key.
    if (applying_.presses && !(keymap_ && keymap_->isModifier(key))) deliver(event_type::keyDown, input);
    forwardKey(key, true);
}

void SeatKeyboard::forwardKey(std::uint32_t key, bool pressed) {
    zwp_virtual_keyboard_v1_key(globals_->keyboard, now(), key, pressed ? keyPressed : keyReleased);
    // forwarded_ is what letGo releases, so a press must go through here. The release of a key
    // pressed before the grab goes out too, and erases nothing.
    if (pressed) {
        forwarded_.insert(key);
    } else {
        forwarded_.erase(key);
    }
}

void SeatKeyboard::useKeymap(const std::string& text) {
    // The compositor sends the grab the active keyboard's keymap, which is ours once we
    // type: given again only when it changed, or the two would echo it for ever.
    if (text == virtualKeymap_) return;
    FileDescriptor file = keymapFile(text);
    if (!file) {
        log::warn("keyboard: cannot hand our keyboard a keymap: %s", std::strerror(errno));
        return;
    }
    // libwayland duplicates the descriptor when it queues the request, so ours may close on
    // return. The size includes the NUL.
    zwp_virtual_keyboard_v1_keymap(globals_->keyboard, xkbV1, file.get(), static_cast<std::uint32_t>(text.size() + 1));
    // Recorded only once it was handed over: after a failure the next call with the same text
    // tries again.
    virtualKeymap_ = text;
}

// Plays one half of our chord on the virtual keyboard. The down half picks a keymap and sets the
// modifiers before the key; the up half undoes this in reverse, key first, so V is released while
// its modifiers are still down.
void SeatKeyboard::sendOwn(const InputEvent& event) {
    zwp_virtual_keyboard_v1* keyboard = globals_->keyboard;
    const bool grabbed = globals_->grab != nullptr;
    if (event.type == event_type::keyDown) {
        // The user's keymap where it has a V (as a real keyboard's has); a tool's that lacks one
        // (a virtual keyboard that typed a few letters) gives way to ours for the chord.
        const XkbKeymap* map = keymap_ && virtualKeymap_ == keymap_->text() && keymap_->vKey() ? &*keymap_ : nullptr;
        if (!map) {
            useKeymap(fallback_.text());
            map = &fallback_;
        }
        // Kept for the up half, which must release the same key code even though keymaps place V
        // differently.
        ownV_ = *map->vKey();
        // Exactly the chord's modifiers: any the user holds are let go for it, and come back after.
        zwp_virtual_keyboard_v1_modifiers(keyboard, map->mask(event.flags), 0, modifiers_.locked, modifiers_.group);
        zwp_virtual_keyboard_v1_key(keyboard, now(), ownV_, keyPressed);
    } else {
        zwp_virtual_keyboard_v1_key(keyboard, now(), ownV_, keyReleased);
        // Without the grab the user's modifiers are not known to us: none is left held in their name.
        zwp_virtual_keyboard_v1_modifiers(keyboard, grabbed ? modifiers_.depressed : 0, grabbed ? modifiers_.latched : 0,
                                          modifiers_.locked, modifiers_.group);
        // Puts the user's keymap back if the fallback had replaced it; otherwise useKeymap finds
        // the same text and sends nothing.
        if (keymap_) useKeymap(keymap_->text());
    }
}

void SeatKeyboard::deliver(std::uint32_t type, const InputEvent& event) {
    std::shared_ptr<TapDelivery> delivery;
    {
        std::lock_guard lock(mutex_);
        // The task holds its own reference, so a later attach does not redirect an event already
        // posted.
        delivery = delivery_;
    }
    if (!delivery) return;
    // Nothing to answer: the logic sees it in order, whenever the main thread gets to it.
    main_.postToMain([delivery, type, event] { delivery->call(type, event); });
}

// Milliseconds cut to 32 bits, as the protocol has them. They wrap about every 49.7 days, so only
// differences between them mean anything.
std::uint32_t SeatKeyboard::now() const {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch());
    return static_cast<std::uint32_t>(since.count());
}

void SeatKeyboard::grabKeymap(void* data, zwp_input_method_keyboard_grab_v2*, std::uint32_t format, std::int32_t fd,
                              std::uint32_t size) {
    auto* self = static_cast<SeatKeyboard*>(data);
    // Takes the descriptor before any check, so each early return closes it.
    FileDescriptor file(fd);
    if (format != xkbV1 || size == 0 || size > keymapLimit) return;
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
    if (mapped == MAP_FAILED) return;
    // Copied by length, since a closing NUL is not certain. Trailing NULs are then cut off: 6
    // bytes for a text of 5 become 5 again and compare equal to the text in virtualKeymap_, which
    // is what stops the echo.
    std::string text(static_cast<const char*>(mapped), size);
    ::munmap(mapped, size);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    GrabEvent event;
    event.kind = GrabEvent::Kind::keymap;
    event.keymap = std::move(text);
    self->arrive(std::move(event));
}

void SeatKeyboard::grabKey(void* data, zwp_input_method_keyboard_grab_v2*, std::uint32_t, std::uint32_t,
                           std::uint32_t key, std::uint32_t state) {
    // The event's own time is not kept: forwardKey stamps the moment a key goes out, which for a
    // queued key is later.
    GrabEvent event;
    event.kind = GrabEvent::Kind::key;
    event.key = key;
    event.pressed = state == keyPressed;
    static_cast<SeatKeyboard*>(data)->arrive(std::move(event));
}

void SeatKeyboard::grabModifiers(void* data, zwp_input_method_keyboard_grab_v2*, std::uint32_t,
                                 std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
                                 std::uint32_t group) {
    // Modifiers queue like keys. Otherwise a Ctrl let go while its V is being decided would reach
    // the window before the V.
    GrabEvent event;
    event.kind = GrabEvent::Kind::modifiers;
    event.depressed = depressed;
    event.latched = latched;
    event.locked = locked;
    event.group = group;
    static_cast<SeatKeyboard*>(data)->arrive(std::move(event));
}

// Called from within the round trip of inputMethodFree or takeGrab; both clear the flag before
// asking and read it afterwards.
void SeatKeyboard::unavailable(void* data, zwp_input_method_v2*) { static_cast<SeatKeyboard*>(data)->unavailable_ = true; }

// The one way in for the grab's keymaps, keys and modifiers. As long as a key is being decided
// they wait behind it, and settleOutstanding hands them on.
void SeatKeyboard::arrive(GrabEvent event) {
    if (outstanding_) {
        waiting_.push_back(std::move(event));
    } else {
        handle(event);
    }
}

}  // namespace pb::wayland
