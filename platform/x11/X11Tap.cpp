// SPDX-License-Identifier: Apache-2.0
#include "platform/x11/X11Tap.h"

#include <poll.h>
#include <unistd.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <cstring>

#include "platform/Log.h"
#include "platform/x11/DetectableAutoRepeat.h"

namespace pb::x11 {

namespace {

// Presses kept to match raw events against; a few are plenty (one frozen key at a time).
constexpr std::size_t recentCoreLimit = 64;

}  // namespace

std::unique_ptr<X11Tap> X11Tap::create(const Options& options, Scheduler& main, std::shared_ptr<OwnKeystrokes> own,
                                       std::uint64_t mask, TapCallback callback, StatusReason* refused) {
    StatusReason ignored;
    StatusReason& why = refused ? *refused : ignored;
    why = StatusReason::noKeyboardTap;
    auto opened = XConnection::open(options.display);
    if (!opened) return why = StatusReason::noDisplay, nullptr;
    auto x = opened.take();
    const xcb_query_extension_reply_t* xinput = xcb_get_extension_data(x->get(), &xcb_input_id);
    if (!xinput || !xinput->present) return nullptr;
    XPtr<xcb_input_xi_query_version_reply_t> version(
        xcb_input_xi_query_version_reply(x->get(), xcb_input_xi_query_version(x->get(), 2, 0), nullptr));
    if (!version || version->major_version < 2) return nullptr;
    makeRepeatsDetectable(x->get());
    auto map = KeyboardMap::read(x->get());
    if (!map) return nullptr;
    auto delivery = std::make_shared<TapDelivery>();
    delivery->mask = mask;
    delivery->callback = std::move(callback);
    std::unique_ptr<X11Tap> tap(
        new X11Tap(options, std::move(x), std::move(*map), xinput->major_opcode, main, std::move(own), delivery));
    // No tap where the shortcut is someone else's: find out now, then hold nothing until wanted.
    if (!tap->grab(true)) return why = StatusReason::shortcutTaken, nullptr;
    tap->grab(false);
    tap->thread_ = std::thread([raw = tap.get()] { raw->run(); });
    return tap;
}

X11Tap::X11Tap(const Options& options, std::unique_ptr<XConnection> x, KeyboardMap map, std::uint8_t xinputOpcode,
               Scheduler& main, std::shared_ptr<OwnKeystrokes> own, std::shared_ptr<TapDelivery> delivery)
    : options_(options),
      x_(std::move(x)),
      map_(std::move(map)),
      xinputOpcode_(xinputOpcode),
      main_(main),
      own_(std::move(own)),
      delivery_(std::move(delivery)),
      wake_(std::make_shared<WakeFd>()) {}

X11Tap::~X11Tap() {
    delivery_->alive = false;
    {
        std::lock_guard lock(mutex_);
        wanted_.stop = true;
    }
    wake_->signal();
    if (thread_.joinable()) thread_.join();
}

void X11Tap::enable(bool on) {
    delivery_->enabled = on;
    wantChanged();
}

bool X11Tap::isEnabled() {
    return delivery_->enabled && !lost_.load() && !grabRefused_.load();
}

StatusReason X11Tap::disabledReason() {
    if (grabRefused_.load()) return StatusReason::shortcutTaken;
    return lost_.load() ? StatusReason::noDisplay : StatusReason::noKeyboardTap;
}

std::unique_ptr<EventTapSource> X11Tap::addToMainLoop() {
    return std::make_unique<AttachedTapSource>(delivery_, [this] { wantChanged(); });
}

void X11Tap::setInterest(bool pasteShortcut, bool presses) {
    {
        std::lock_guard lock(mutex_);
        wanted_.shortcut = pasteShortcut;
        wanted_.presses = presses;
    }
    wantChanged();  // counts the change
}

void X11Tap::suspend(bool on) {
    {
        std::lock_guard lock(mutex_);
        wanted_.suspended = on;
    }
    const std::uint64_t asked = wantChanged();
    std::unique_lock lock(mutex_);
    if (!appliedChanged_.wait_for(lock, options_.settleWithin, [&] { return applied_.load() >= asked || ended_; }))
        log::warn("keyboard: the X server did not confirm within %lld ms that the shortcut is %s",
                  static_cast<long long>(options_.settleWithin.count()), on ? "let go" : "taken back");
}

std::uint64_t X11Tap::wantChanged() {
    // Nothing is grabbed or watched for a tap that delivers nowhere.
    std::uint64_t asked;
    {
        std::lock_guard lock(mutex_);
        wanted_.delivering = delivery_->enabled && delivery_->attached;
        asked = ++asked_;
    }
    wake_->signal();
    return asked;
}

void X11Tap::applied(std::uint64_t asked) {
    {
        std::lock_guard lock(mutex_);
        applied_ = asked;
    }
    appliedChanged_.notify_all();
}

bool X11Tap::grab(bool on) {
    xcb_connection_t* c = x_->get();
    const auto combinations = map_.lockCombinations();
    if (!on) {
        for (xcb_keycode_t key : map_.vKeys)
            for (std::uint16_t locks : combinations)
                xcb_ungrab_key(c, key, x_->root(), static_cast<std::uint16_t>(XCB_MOD_MASK_CONTROL | locks));
        xcb_flush(c);
        grabbed_ = false;
        holdsGrab_ = false;
        own_->grabbing(false);
        return true;
    }
    std::vector<xcb_void_cookie_t> cookies;
    for (xcb_keycode_t key : map_.vKeys)
        for (std::uint16_t locks : combinations)
            cookies.push_back(xcb_grab_key_checked(c, 0, x_->root(),
                                                   static_cast<std::uint16_t>(XCB_MOD_MASK_CONTROL | locks), key,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC));
    bool refused = cookies.empty();
    for (const auto& cookie : cookies)
        if (XPtr<xcb_generic_error_t> error(xcb_request_check(c, cookie)); error) refused = true;
    if (refused) {
        grab(false);
        return false;
    }
    grabbed_ = true;
    holdsGrab_ = true;
    own_->grabbing(true);
    return true;
}

void X11Tap::watch(bool on) {
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
           on ? std::uint32_t{XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS} : 0u};
    xcb_input_xi_select_events(x_->get(), x_->root(), 1, &mask.head);
    // Once the server has it, every press from now on is reported: only then can ours be expected.
    x_->sync();
    watched_ = on;
    watching_ = on;
    own_->watching(on);
    if (!on) heldRaw_.clear();
}

void X11Tap::run() {
    for (;;) {
        Wanted want;
        std::uint64_t asked;
        {
            std::lock_guard lock(mutex_);
            want = wanted_;
            asked = asked_.load();
        }
        if (want.stop || x_->broken()) break;
        suspended_ = want.suspended;
        // The process is about to stop: a frozen key is not left waiting for it.
        if (suspended_ && outstanding_ && outstanding_->decision->claimForDeadline()) {
            answer(true, outstanding_->time);
            outstanding_.reset();
        }
        const auto now = Clock::now();
        // The grab changes once no key is being answered or held, except before a stop: letting go
        // of the passive grab leaves the active one of a held V alone, and the server ends that at
        // its release whether we run or not.
        if (want.grab() != grabbed_ && !outstanding_ && (!activeAfterDrop_ || suspended_)) {
            if (!want.grab()) {
                grab(false);
                log::debug("keyboard: Ctrl+V let go");
                regrabAt_.reset();
                grabRefused_ = false;
            } else if (!regrabAt_ || now >= *regrabAt_) {
                const bool held = grab(true);
                if (held) log::debug("keyboard: Ctrl+V grabbed");
                // Retried every 2 s: said when it starts, not on every try.
                if (!held && !grabRefused_) log::warn("keyboard: another client holds Ctrl+V; trying again every 2 s");
                grabRefused_ = !held;
                regrabAt_ = held ? std::nullopt : std::optional(now + options_.regrabEvery);
            }
        }
        if (want.watch() != watched_) watch(want.watch());
        // A grab waits for the key being answered or held; a refused one is as settled as it gets.
        if ((want.grab() == grabbed_ || grabRefused_) && want.watch() == watched_ && applied_.load() != asked) {
            if (suspended_) {
                // Once the server has let go, every key it froze for us before is here: answered now.
                x_->sync();
                drainEvents();
            }
            applied(asked);
        }

        drainEvents();
        settleOutstanding(Clock::now());
        reportHeldRawPresses();
        if (x_->broken()) break;

        int timeout = -1;
        if (outstanding_ && !outstanding_->logicDeciding) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(outstanding_->deadline - Clock::now());
            timeout = static_cast<int>(std::max<long long>(0, left.count()));
        } else if (!outstanding_ && want.grab() && !grabbed_ && regrabAt_) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*regrabAt_ - Clock::now());
            timeout = static_cast<int>(std::max<long long>(0, left.count()));
        }
        // xcb may hold events read with a reply: only an empty queue may wait on the socket.
        if (auto early = x_->pollEvent()) {
            handle(*early);
            continue;
        }
        pollfd fds[2] = {{x_->fd(), POLLIN, 0}, {wake_->fd, POLLIN, 0}};
        ::poll(fds, 2, timeout);
        if (fds[1].revents & POLLIN) wake_->clear();
        if (fds[0].revents & (POLLERR | POLLHUP)) x_->sync();  // lets xcb notice the loss
    }
    // Nothing of ours waits for a key this tap will no longer see released.
    own_->userHoldsSwallowedKey(false);
    if (x_->broken()) {
        lost_ = true;
        holdsGrab_ = false;
        watching_ = false;
    } else {
        // Leaving: a frozen keyboard is given back, and nothing stays grabbed or watched.
        if (outstanding_ && outstanding_->decision->claimForDeadline()) answer(true, outstanding_->time);
        if (grabbed_) grab(false);
        if (watched_) watch(false);
        xcb_flush(x_->get());
    }
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    appliedChanged_.notify_all();
}

void X11Tap::drainEvents() {
    while (auto event = x_->pollEvent()) handle(*event);
}

void X11Tap::handle(const xcb_generic_event_t& event) {
    switch (eventType(event)) {
        case XCB_KEY_PRESS:
            onKeyPress(reinterpret_cast<const xcb_key_press_event_t&>(event));
            break;
        case XCB_KEY_RELEASE:
            onKeyRelease(reinterpret_cast<const xcb_key_release_event_t&>(event));
            break;
        case XCB_GE_GENERIC:
            onRawEvent(event);
            break;
        case XCB_MAPPING_NOTIFY:
            onMappingChanged();
            break;
        default:
            break;
    }
}

void X11Tap::onKeyPress(const xcb_key_press_event_t& event) {
    recentCore_.push_back({event.time, event.detail});
    if (recentCore_.size() > recentCoreLimit) recentCore_.pop_front();
    const bool isV = map_.isV(event.detail);
    InputEvent input;
    input.type = event_type::keyDown;
    input.flags = flagsFromState(event.state);
    input.key = isV ? Key::v : Key::other;

    if (activeAfterDrop_ || outstanding_) {
        // The grab is active and the keyboard thawed: this key is ours already, there
        // is nothing to answer. The logic still sees it (a repeat, or a press to count).
        input.autorepeat = isV && vHeld_ ? 1 : 0;
        deliver(event_type::keyDown, input);
        return;
    }
    // A press that activated the grab: the keyboard is frozen until we answer. Ours, or
    // one that came before the grab was let go for a stop, passes at once.
    if (own_->takeGrabbed() || suspended_) {
        answer(true, event.time);
        return;
    }
    auto decision = std::make_shared<TapDecision>();
    outstanding_ = Outstanding{decision, event.time, Clock::now() + options_.answerWithin};
    main_.postToMain([delivery = delivery_, wake = wake_, own = own_, decision, input] {
        if (!decision->claimForLogic()) return;  // passed at the deadline: never the logic's
        const bool pass = delivery->call(event_type::keyDown, input);
        // Before anything the logic does next can send keys: ours must wait for the release.
        if (!pass) own->userHoldsSwallowedKey(true);
        decision->decide(pass);
        wake->signal();
    });
}

void X11Tap::onKeyRelease(const xcb_key_release_event_t& event) {
    InputEvent input;
    input.type = event_type::keyUp;
    input.flags = flagsFromState(event.state);
    input.key = map_.isV(event.detail) ? Key::v : Key::other;
    deliver(event_type::keyUp, input);
    if (input.key == Key::v && activeAfterDrop_) {
        // Releasing the key that activated the grab ends it: our own keys may go now.
        vHeld_ = false;
        activeAfterDrop_ = false;
        own_->userHoldsSwallowedKey(false);
    }
}

void X11Tap::onRawEvent(const xcb_generic_event_t& event) {
    const auto& generic = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
    if (generic.extension != xinputOpcode_ || !watched_) return;
    const auto& raw = reinterpret_cast<const xcb_input_raw_key_press_event_t&>(event);
    if (generic.event_type == XCB_INPUT_RAW_KEY_PRESS) {
        const auto keycode = static_cast<xcb_keycode_t>(raw.detail);
        if (own_->takeRaw(keycode)) return;
        // A modifier alone changes flags; it is no press of a key.
        if (map_.isModifier(keycode)) return;
        const Press press{raw.time, keycode};
        // Its core event may still be on its way to our grab: decide once it can no longer come.
        if (!reachedUsAsCore(press)) heldRaw_.push_back(press);
    } else if (generic.event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
        InputEvent input;
        switch (raw.detail) {
            case 1: input.type = event_type::leftMouseDown; break;
            case 3: input.type = event_type::rightMouseDown; break;
            case 0:
            case 4:
            case 5:
            case 6:
            case 7: return;  // wheel steps are not presses
            default: input.type = event_type::otherMouseDown; break;
        }
        deliver(input.type, input);
    }
}

void X11Tap::onMappingChanged() {
    const bool wasGrabbed = grabbed_;
    if (wasGrabbed) grab(false);
    if (auto map = KeyboardMap::read(x_->get())) map_ = std::move(*map);
    if (wasGrabbed) grabRefused_ = !grab(true);
}

bool X11Tap::reachedUsAsCore(const Press& press) const {
    return std::any_of(recentCore_.begin(), recentCore_.end(), [&](const Press& core) {
        return core.time == press.time && core.keycode == press.keycode;
    });
}

void X11Tap::reportHeldRawPresses() {
    // While a key is frozen the server holds its core events back: wait for the answer.
    if (heldRaw_.empty() || outstanding_) return;
    const std::size_t held = heldRaw_.size();
    // After a round trip every core event the server sent before it has arrived.
    x_->sync();
    drainEvents();
    if (outstanding_) return;
    std::vector<Press> settled(heldRaw_.begin(), heldRaw_.begin() + static_cast<std::ptrdiff_t>(held));
    heldRaw_.erase(heldRaw_.begin(), heldRaw_.begin() + static_cast<std::ptrdiff_t>(held));
    for (const Press& press : settled) {
        if (reachedUsAsCore(press)) continue;
        InputEvent input;
        input.type = event_type::keyDown;
        input.key = map_.isV(press.keycode) ? Key::v : Key::other;
        deliver(event_type::keyDown, input);
    }
}

void X11Tap::settleOutstanding(Clock::time_point now) {
    if (!outstanding_) return;
    if (auto pass = outstanding_->decision->passes()) {
        answer(*pass, outstanding_->time);
        if (!*pass) {
            activeAfterDrop_ = true;
            vHeld_ = true;
        }
        outstanding_.reset();
    } else if (!outstanding_->logicDeciding && now >= outstanding_->deadline) {
        if (outstanding_->decision->claimForDeadline()) {
            answer(true, outstanding_->time);
            outstanding_.reset();
        } else {
            // Started in time: its answer is moments away and wakes us.
            outstanding_->logicDeciding = true;
        }
    }
}

void X11Tap::answer(bool pass, xcb_timestamp_t time) {
    xcb_allow_events(x_->get(), pass ? XCB_ALLOW_REPLAY_KEYBOARD : XCB_ALLOW_ASYNC_KEYBOARD, time);
    xcb_flush(x_->get());
}

void X11Tap::deliver(std::uint32_t type, const InputEvent& event) {
    // Nothing to answer: the logic sees it in order, whenever the main thread gets to it.
    main_.postToMain([delivery = delivery_, type, event] { delivery->call(type, event); });
}

}  // namespace pb::x11
