// SPDX-License-Identifier: Apache-2.0
#include "platform/x11/KeySynthesizer.h"

#include <xcb/xtest.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "platform/x11/KeyboardMap.h"

namespace pb::x11 {

// What the key down did, for the key up to undo.
struct KeySynthesizer::Chord {
    xcb_keycode_t v = 0;
    std::vector<xcb_keycode_t> pressed;   // modifiers the flags wanted and the user did not hold
    std::vector<xcb_keycode_t> released;  // modifiers the user held and the flags did not want
};

namespace {

bool isDown(const xcb_query_keymap_reply_t& keymap, xcb_keycode_t keycode) {
    return (keymap.keys[keycode / 8] >> (keycode % 8)) & 1;
}

void fake(xcb_connection_t* c, std::uint8_t type, xcb_keycode_t keycode) {
    xcb_test_fake_input(c, type, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

// The key down, decided against the keyboard as it is when it is sent: the user may
// have let go of modifiers while it waited.
void sendKeyDown(XConnection& x, OwnKeystrokes& own, std::uint16_t wanted, KeySynthesizer::Chord& chord) {
    const auto map = KeyboardMap::read(x.get());
    XPtr<xcb_query_keymap_reply_t> keymap(xcb_query_keymap_reply(x.get(), xcb_query_keymap(x.get()), nullptr));
    if (!map || map->vKeys.empty() || !keymap) return;
    for (std::size_t modifier = 0; modifier < map->modifierKeys.size(); ++modifier) {
        const auto mask = static_cast<std::uint16_t>(1u << modifier);
        // Locks are states, not held keys: the grab and the applications ignore them.
        if (mask == XCB_MOD_MASK_LOCK || mask == map->numLockMask) continue;
        const auto& keys = map->modifierKeys[modifier];
        if (keys.empty()) continue;
        const bool held = std::any_of(keys.begin(), keys.end(), [&](xcb_keycode_t k) { return isDown(*keymap, k); });
        if (wanted & mask) {
            if (!held) chord.pressed.push_back(keys.front());
        } else {
            for (xcb_keycode_t k : keys)
                if (isDown(*keymap, k) && std::find(chord.released.begin(), chord.released.end(), k) == chord.released.end())
                    chord.released.push_back(k);
        }
    }
    chord.v = map->vKeys.front();
    for (xcb_keycode_t k : chord.released) fake(x.get(), XCB_KEY_RELEASE, k);
    // Modifier presses are never taken for input: only V is expected back, and only
    // Control (locks aside) meets the grab of the paste shortcut.
    for (xcb_keycode_t k : chord.pressed) fake(x.get(), XCB_KEY_PRESS, k);
    own.expect(chord.v, wanted == XCB_MOD_MASK_CONTROL);
    fake(x.get(), XCB_KEY_PRESS, chord.v);
    xcb_flush(x.get());
}

void sendKeyUp(XConnection& x, const KeySynthesizer::Chord& chord) {
    if (chord.v == 0) return;  // the down could not be sent
    fake(x.get(), XCB_KEY_RELEASE, chord.v);
    for (auto k = chord.pressed.rbegin(); k != chord.pressed.rend(); ++k) fake(x.get(), XCB_KEY_RELEASE, *k);
    // What the user still holds is held again, as before the chord.
    for (xcb_keycode_t k : chord.released) fake(x.get(), XCB_KEY_PRESS, k);
    xcb_flush(x.get());
}

}  // namespace

Opened<KeySynthesizer> KeySynthesizer::open(const std::string& display, std::shared_ptr<OwnKeystrokes> own) {
    auto opened = XConnection::open(display);
    if (!opened) return Opened<KeySynthesizer>::failed(opened.failure(), opened.code());
    auto x = opened.take();
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(x->get(), &xcb_test_id);
    if (!extension || !extension->present) return Opened<KeySynthesizer>::failed("the X server has no XTest extension");
    std::unique_ptr<KeySynthesizer> synthesizer(new KeySynthesizer(std::move(x), std::move(own)));
    try {
        synthesizer->thread_ = std::thread([s = synthesizer.get()] { s->run(); });
    } catch (const std::system_error& error) {
        return Opened<KeySynthesizer>::failed(std::string("cannot start the synthesizer's thread: ") + error.what());
    }
    return synthesizer;
}

KeySynthesizer::KeySynthesizer(std::unique_ptr<XConnection> x, std::shared_ptr<OwnKeystrokes> own)
    : x_(std::move(x)), windows_(*x_), own_(std::move(own)) {
    own_->onRelease([weak = std::weak_ptr<Mailbox>(mailbox_)] {
        if (auto mailbox = weak.lock()) {
            // Under the lock: the thread is either before its check of the key or waiting.
            std::lock_guard lock(mailbox->mutex);
            mailbox->changed.notify_all();
        }
    });
}

KeySynthesizer::~KeySynthesizer() {
    {
        std::lock_guard lock(mailbox_->mutex);
        mailbox_->stop = true;
    }
    mailbox_->changed.notify_all();
    if (thread_.joinable()) thread_.join();
}

void KeySynthesizer::post(ProcessId pid, const InputEvent& event) {
    if (event.key != Key::v || lost()) return;
    Request request{};
    if (event.type == event_type::keyDown) {
        if (chord_) post(pid, InputEvent{event_type::keyUp, event.flags, Key::v, 0, 0});  // never leave one open
        chord_ = std::make_shared<Chord>();
        request = {true, pid, static_cast<std::uint16_t>(stateFromFlags(event.flags) & ~XCB_MOD_MASK_LOCK), chord_};
    } else if (event.type == event_type::keyUp && chord_) {
        request = {false, pid, 0, std::move(chord_)};
        chord_.reset();
    } else {
        return;
    }
    std::unique_lock lock(mailbox_->mutex);
    mailbox_->asked.push_back(std::move(request));
    const std::uint64_t ticket = ++mailbox_->posted;
    mailbox_->changed.notify_all();
    // In order with what the logic does next (its next check, a user's key in a test).
    mailbox_->changed.wait_for(lock, answerWithin, [&] { return mailbox_->handled >= ticket; });
}

void KeySynthesizer::run() {
    for (;;) {
        std::deque<Request> asked;
        std::uint64_t upTo = 0;
        bool stopping = false;
        {
            std::unique_lock lock(mailbox_->mutex);
            mailbox_->changed.wait(lock, [&] {
                return mailbox_->stop || !mailbox_->asked.empty() || (!waiting_.empty() && !own_->holdsSwallowedKey());
            });
            asked.swap(mailbox_->asked);
            upTo = mailbox_->posted;
            stopping = mailbox_->stop;
        }
        for (const Request& request : asked) handle(request);
        sendWhatMay(stopping);
        if (x_->broken()) lost_ = true;
        {
            std::lock_guard lock(mailbox_->mutex);
            mailbox_->handled = upTo;
        }
        mailbox_->changed.notify_all();
        if (stopping) return;
    }
}

void KeySynthesizer::handle(const Request& request) {
    if (x_->broken()) return;
    // The focus is checked when asked, even for keys that then wait for the user's release.
    if (request.down && !focusBelongsTo(request.pid)) return;
    waiting_.push_back(request);
}

void KeySynthesizer::sendWhatMay(bool stopping) {
    while (!waiting_.empty()) {
        if (!stopping && own_->holdsSwallowedKey()) return;
        const Request request = std::move(waiting_.front());
        waiting_.pop_front();
        if (x_->broken()) continue;
        if (request.down) {
            // Going away: no new chord is started, but every one already down is let go.
            if (!stopping) sendKeyDown(*x_, *own_, request.wanted, *request.chord);
        } else {
            sendKeyUp(*x_, *request.chord);
        }
    }
}

bool KeySynthesizer::focusBelongsTo(ProcessId pid) {
    XPtr<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(x_->get(), xcb_get_input_focus(x_->get()), nullptr));
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT) return false;
    const auto owner = windows_.processOf(focus->focus);
    return owner && *owner == pid;
}

}  // namespace pb::x11
