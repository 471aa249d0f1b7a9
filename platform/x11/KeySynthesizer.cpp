#include "platform/x11/KeySynthesizer.h"

#include <xcb/xtest.h>

#include <algorithm>

#include "platform/x11/KeyboardMap.h"

namespace pb::x11 {

namespace {

bool isDown(const xcb_query_keymap_reply_t& keymap, xcb_keycode_t keycode) {
    return (keymap.keys[keycode / 8] >> (keycode % 8)) & 1;
}

}  // namespace

std::unique_ptr<KeySynthesizer> KeySynthesizer::open(const std::string& display, std::shared_ptr<OwnKeystrokes> own) {
    auto x = XConnection::open(display);
    if (!x) return nullptr;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(x->get(), &xcb_test_id);
    if (!extension || !extension->present) return nullptr;
    return std::unique_ptr<KeySynthesizer>(new KeySynthesizer(std::move(x), std::move(own)));
}

KeySynthesizer::KeySynthesizer(std::unique_ptr<XConnection> x, std::shared_ptr<OwnKeystrokes> own)
    : x_(std::move(x)), own_(std::move(own)), windows_(*x_) {}

bool KeySynthesizer::focusBelongsTo(ProcessId pid) {
    XPtr<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(x_->get(), xcb_get_input_focus(x_->get()), nullptr));
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT) return false;
    const auto owner = windows_.processOf(focus->focus);
    return owner && *owner == pid;
}

void KeySynthesizer::fake(std::uint8_t type, xcb_keycode_t keycode) {
    xcb_test_fake_input(x_->get(), type, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

void KeySynthesizer::post(ProcessId pid, const InputEvent& event) {
    if (event.key != Key::v || x_->broken()) return;
    if (event.type == event_type::keyDown) {
        if (downSent_) keyUp();  // a chord left open would leave its modifiers down
        if (focusBelongsTo(pid)) keyDown(event);
    } else if (event.type == event_type::keyUp) {
        if (downSent_) keyUp();
    }
}

void KeySynthesizer::keyDown(const InputEvent& event) {
    const auto map = KeyboardMap::read(x_->get());
    XPtr<xcb_query_keymap_reply_t> keymap(xcb_query_keymap_reply(x_->get(), xcb_query_keymap(x_->get()), nullptr));
    if (!map || map->vKeys.empty() || !keymap) return;

    const std::uint16_t wanted = stateFromFlags(event.flags);
    pressedForChord_.clear();
    releasedForChord_.clear();
    for (std::size_t modifier = 0; modifier < map->modifierKeys.size(); ++modifier) {
        const auto mask = static_cast<std::uint16_t>(1u << modifier);
        // Locks are states, not held keys: the grab and the applications ignore them.
        if (mask == XCB_MOD_MASK_LOCK || mask == map->numLockMask) continue;
        const auto& keys = map->modifierKeys[modifier];
        if (keys.empty()) continue;
        const bool held = std::any_of(keys.begin(), keys.end(), [&](xcb_keycode_t k) { return isDown(*keymap, k); });
        if (wanted & mask) {
            if (!held) pressedForChord_.push_back(keys.front());
        } else {
            for (xcb_keycode_t k : keys)
                if (isDown(*keymap, k) &&
                    std::find(releasedForChord_.begin(), releasedForChord_.end(), k) == releasedForChord_.end())
                    releasedForChord_.push_back(k);
        }
    }
    vKey_ = map->vKeys.front();
    for (xcb_keycode_t k : releasedForChord_) fake(XCB_KEY_RELEASE, k);
    // Modifier presses are never taken for input: only V is expected back.
    for (xcb_keycode_t k : pressedForChord_) fake(XCB_KEY_PRESS, k);
    // Only Control (locks aside) meets the grab of the paste shortcut.
    own_->expect(vKey_, wanted == XCB_MOD_MASK_CONTROL);
    fake(XCB_KEY_PRESS, vKey_);
    xcb_flush(x_->get());
    downSent_ = true;
}

void KeySynthesizer::keyUp() {
    downSent_ = false;
    fake(XCB_KEY_RELEASE, vKey_);
    for (auto k = pressedForChord_.rbegin(); k != pressedForChord_.rend(); ++k) fake(XCB_KEY_RELEASE, *k);
    // What the user still holds is held again, as before the chord.
    for (xcb_keycode_t k : releasedForChord_) fake(XCB_KEY_PRESS, k);
    xcb_flush(x_->get());
    pressedForChord_.clear();
    releasedForChord_.clear();
}

}  // namespace pb::x11
