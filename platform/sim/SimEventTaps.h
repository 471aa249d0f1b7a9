// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/EventTaps.h"
#include "platform/sim/SimDesktop.h"

namespace pb::sim {

// Declares the tap and the tap service through which simulated input is observed and keystrokes
// are posted. SimDesktop keeps a bare pointer to the current SimTap and reads its private fields,
// while the tap locks the desktop's mutex even in its destructor, so it must not outlive the
// desktop.
class SimTap : public EventTap {
public:
    SimTap(SimDesktop& desktop, std::uint64_t mask, TapCallback callback);
    ~SimTap() override;

    void enable(bool on) override;
    bool isEnabled() override;
    std::unique_ptr<EventTapSource> addToMainLoop() override;
    void suspend(bool on) override;

private:
    friend class SimDesktop;
    SimDesktop& desktop_;
    std::uint64_t mask_;
    TapCallback callback_;
    // Starts off, so input passes the tap by until enable(true).
    bool enabled_ = false;
    bool hasSource_ = false;
    bool suspended_ = false;
};

class SimEventTaps : public EventTaps {
public:
    explicit SimEventTaps(SimDesktop& desktop) : desktop_(desktop) {}

    std::unique_ptr<EventTap> createTap(std::uint64_t mask, TapCallback callback) override;
    std::optional<InputEvent> createKeyboardEvent(Key key, bool keyDown) override;
    void postToPid(ProcessId pid, const InputEvent& event) override;

private:
    SimDesktop& desktop_;
};

}  // namespace pb::sim
