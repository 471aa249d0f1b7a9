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
#include "platform/wayland/InputMethodEventTaps.h"
#include "tests/platform/TapDeliveryWorld.h"
#include "tests/support/TempFiles.h"
#include "tests/wayland/VirtualUser.h"
#include "tests/support/ChildProcess.h"

namespace pb::wayland::test {

// A sway session as a user sees it: our native recording window in front, a virtual
// keyboard as the user's hands, and the logic's main thread (a real scheduler) with
// the seat keyboard's taps on it.
class SeatKeyboardWorld : public TapDeliveryWorld {
public:
    // Null, saying why, outside a sway session or without the recorder.
    static std::unique_ptr<SeatKeyboardWorld> make(std::string& skipReason);
    ~SeatKeyboardWorld() override;

    EventTaps& taps() override { return *taps_; }
    SeatKeyboard& seat() { return taps_->seat(); }
    void onMain(std::function<void()> task) override;
    void postToMain(std::function<void()> task) { scheduler_.postToMain(std::move(task)); }
    Scheduler& main() { return scheduler_; }
    void userTypes(Key key, std::uint64_t flags) override;
    VirtualUser& user() { return *user_; }
    ProcessId focusedPid() const override { return recorderPid_; }
    // Until the grab (or its absence) is what it was last asked for.
    void waitForTap(EventTap& tap) override;
    // The window's key events since the last call, once everything typed has landed;
    // modifier keys' own events left out.
    std::vector<InputEvent> focusedReceived() override;

private:
    SeatKeyboardWorld() = default;
    std::vector<std::string> lines() const;

    testing_support::TempFiles files_;
    AsioScheduler scheduler_;
    std::thread mainThread_;
    std::unique_ptr<VirtualUser> user_;
    std::unique_ptr<InputMethodEventTaps> taps_;
    std::unique_ptr<testing_support::ChildProcess> recorder_;
    ProcessId recorderPid_ = 0;
    std::size_t sentinels_ = 0;
    std::size_t handedOut_ = 0;
};

}  // namespace pb::wayland::test
