// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/EventTaps.h"
#include "platform/Scheduler.h"
#include "platform/x11/KeySynthesizer.h"
#include "platform/x11/OwnKeystrokes.h"
#include "platform/x11/X11Tap.h"

namespace pb::x11 {

// Event taps and synthesized keys on X11. Taps are X11Tap; keys go out through
// XTest (KeySynthesizer), and the tap knows them as ours by count.
class X11EventTaps : public EventTaps {
public:
    X11EventTaps(X11Tap::Options options, Scheduler& main);

    std::unique_ptr<EventTap> createTap(std::uint64_t mask, TapCallback callback) override;
    StatusReason noTapReason() override { return refused_; }
    // Nothing when XTest cannot be reached.
    std::optional<InputEvent> createKeyboardEvent(Key key, bool keyDown) override;
    // Sent only when the focused window belongs to `pid`; otherwise nothing is delivered.
    void postToPid(ProcessId pid, const InputEvent& event) override;

    const OwnKeystrokes& ownKeystrokes() const { return *own_; }

private:
    X11Tap::Options options_;
    Scheduler& main_;
    std::shared_ptr<OwnKeystrokes> own_ = std::make_shared<OwnKeystrokes>();
    std::unique_ptr<KeySynthesizer> synthesizer_;
    std::string synthesizerFailure_;  // the last open's, empty once one opened
    StatusReason refused_ = StatusReason::noKeyboardTap;  // by the last createTap that gave nothing
};

}  // namespace pb::x11
