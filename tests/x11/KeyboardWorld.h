// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/EventTaps.h"
#include "platform/asio/AsioScheduler.h"
#include "platform/x11/X11EventTaps.h"
#include "platform/x11/XConnection.h"
#include "tests/platform/TapDeliveryWorld.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFiles.h"
#include "tests/support/WaitUntil.h"

namespace pb::x11::test {

// What the recording window received: one key event.
struct Received {
    bool press = false;
    std::uint32_t keysym = 0;  // of the key's first column: "v" whatever the modifiers
    std::uint16_t state = 0;
};

// The X display as a user sees it: a window manager, our recording window in
// front with the input focus, xdotool as the user's hands, and the logic's main
// thread (a real scheduler) with X11 event taps on it.
class KeyboardWorld : public TapDeliveryWorld {
public:
    // Null, saying why, without a display, a window manager or xdotool.
    // The recording window's WM_CLASS class is `windowClass`.
    static std::unique_ptr<KeyboardWorld> make(std::string& skipReason, const std::string& windowClass = "KeyRecorder");
    ~KeyboardWorld() override;

    EventTaps& taps() override { return *taps_; }
    X11EventTaps& x11Taps() { return *taps_; }
    Scheduler& main() { return scheduler_; }
    // Runs `task` on the main thread and returns when it is done.
    void onMain(std::function<void()> task) override;
    // Posts `task` to the main thread without waiting.
    void postToMain(std::function<void()> task) { scheduler_.postToMain(std::move(task)); }

    // The user, through xdotool: "key ctrl+v", "keydown shift", "type abc", "click 1".
    void user(const std::vector<std::string>& xdotoolArguments);
    void userTypes(Key key, std::uint64_t flags) override;
    ProcessId focusedPid() const override { return recorderPid_; }
    // Until the tap's grab (or its absence) is what it was last asked for.
    void waitForTap(EventTap& tap) override;
    // The window's key events since the last call, once everything typed has landed.
    std::vector<InputEvent> focusedReceived() override;

    // Types the sentinel key and waits until the window has it: everything typed
    // before has landed. The window's events before the sentinel, sentinels left out.
    std::vector<Received> settle();
    // Everything the window has received so far, sentinels left out.
    std::vector<Received> received();
    // True when another client could grab Control+V right now (so nobody holds it).
    bool controlVIsFree();

private:
    KeyboardWorld() = default;
    std::vector<std::string> lines();

    testing_support::TempFiles files_;
    std::unique_ptr<XConnection> x_;
    AsioScheduler scheduler_;
    std::thread mainThread_;
    std::unique_ptr<X11EventTaps> taps_;
    std::unique_ptr<testing_support::ChildProcess> recorder_;
    ProcessId recorderPid_ = 0;
    std::uint32_t window_ = 0;
    std::size_t sentinels_ = 0;
    std::size_t handedOut_ = 0;  // events focusedReceived has already returned
};

inline constexpr std::uint32_t keysymV = 0x76;

// The keysyms of the presses among `received`, modifier keys left out: what was typed, in order.
inline std::vector<std::uint32_t> typedKeys(const std::vector<Received>& received) {
    constexpr std::uint32_t firstModifier = 0xffe1, lastModifier = 0xffee;  // XK_Shift_L .. XK_Hyper_R
    std::vector<std::uint32_t> keys;
    for (const auto& r : received)
        if (r.press && !(r.keysym >= firstModifier && r.keysym <= lastModifier)) keys.push_back(r.keysym);
    return keys;
}

}  // namespace pb::x11::test
