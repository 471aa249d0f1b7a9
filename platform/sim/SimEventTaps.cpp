// SPDX-License-Identifier: Apache-2.0
#include "platform/sim/SimEventTaps.h"

namespace pb::sim {
namespace {

// Creates simulated taps, builds key events and posts them to applications. A tap registers itself
// with the desktop when built, sees ordinary input once it is enabled and has a source, and
// unregisters when destroyed. The source writes through a reference into its tap, so it must not
// outlive it.
class SimTapSource : public EventTapSource {
public:
    explicit SimTapSource(bool& attached) : attached_(attached) { attached_ = true; }
    ~SimTapSource() override { attached_ = false; }

private:
    bool& attached_;
};

}  // namespace

SimTap::SimTap(SimDesktop& desktop, std::uint64_t mask, TapCallback callback)
    : desktop_(desktop), mask_(mask), callback_(std::move(callback)) {
    std::lock_guard lock(desktop_.mutex_);
    desktop_.tap_ = this;
}

SimTap::~SimTap() {
    std::lock_guard lock(desktop_.mutex_);
    // A newer tap may have taken the slot; destroying the older one must leave it.
    if (desktop_.tap_ == this) desktop_.tap_ = nullptr;
}

void SimTap::enable(bool on) {
    std::lock_guard lock(desktop_.mutex_);
    enabled_ = on;
}

bool SimTap::isEnabled() {
    std::lock_guard lock(desktop_.mutex_);
    return enabled_;
}

std::unique_ptr<EventTapSource> SimTap::addToMainLoop() { return std::make_unique<SimTapSource>(hasSource_); }

void SimTap::suspend(bool on) {
    std::lock_guard lock(desktop_.mutex_);
    suspended_ = on;
}

std::unique_ptr<EventTap> SimEventTaps::createTap(std::uint64_t mask, TapCallback callback) {
    {
        // Locked only for this check: SimTap's constructor takes the same mutex and would
        // deadlock.
        std::lock_guard lock(desktop_.mutex_);
        if (!desktop_.trusted_) return nullptr;
    }
    return std::make_unique<SimTap>(desktop_, mask, std::move(callback));
}

std::optional<InputEvent> SimEventTaps::createKeyboardEvent(Key key, bool keyDown) {
    std::lock_guard lock(desktop_.mutex_);
    if (desktop_.refusesKeyEvents_) return std::nullopt;
    InputEvent event;
    event.type = keyDown ? event_type::keyDown : event_type::keyUp;
    event.key = key;
    // A fresh source still carries modifiers of its own; the caller must replace them.
    event.flags = event_flag::capsLock;
    return event;
}

void SimEventTaps::postToPid(ProcessId pid, const InputEvent& event) {
    std::lock_guard lock(desktop_.mutex_);
    const auto time = desktop_.activeScheduler_ ? desktop_.activeScheduler_->now() : Scheduler::TimePoint{};
    // Recorded even when no application has this pid; the event goes straight to the pid and does
    // not pass the tap.
    desktop_.posted_.push_back({pid, event, time});
    auto app = desktop_.applications_.find(pid);
    if (app != desktop_.applications_.end()) desktop_.landPaste(app->second, event);
}

}  // namespace pb::sim
