// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <memory>

#include "platform/EventTaps.h"
#include "platform/Scheduler.h"
#include "platform/TapDelivery.h"
#include "platform/gnome/ShellKeysConnection.h"

namespace pb::gnome {

// The event tap on GNOME Shell, through our extension: while the logic wants the shortcut the
// extension grabs Ctrl+V (every window, native or XWayland) and each press comes here as a
// claim, as on X11: if the logic has not claimed it within `answerWithin` the press is passed
// (the extension sends the Ctrl+V it took, with its binding out of the way); once claimed, the
// logic's answer goes back as Take or Pass. The extension passes on its own a press nobody
// answers, so a stopped or vanished bridge never eats the user's Ctrl+V.
//
// V's release is not grabbed: it reaches the window, and the logic is told of it right after its
// press is decided. While a paste runs, the input watch reports what the Shell can see: the focus
// window changing and presses on the Shell's own stage (see platform/README.md, GNOME).
class GnomeTap : public EventTap {
public:
    struct Options {
        std::chrono::milliseconds answerWithin{100};
    };

    GnomeTap(std::shared_ptr<ShellKeysConnection> connection, Scheduler& main, std::uint64_t mask,
             TapCallback callback, Options options);
    ~GnomeTap() override;

    void enable(bool on) override;
    // False while the extension is gone or refused to arm.
    bool isEnabled() override;
    StatusReason disabledReason() override;
    std::unique_ptr<EventTapSource> addToMainLoop() override;
    void setInterest(bool pasteShortcut, bool presses) override;
    void suspend(bool on) override;

    // What the logic wants of the extension and what it was last asked; main thread only,
    // alive as long as any posted delivery.
    struct Extension;

private:
    void apply();

    std::shared_ptr<ShellKeysConnection> connection_;
    Scheduler& main_;
    Options options_;
    std::shared_ptr<TapDelivery> delivery_;
    std::shared_ptr<Extension> extension_;
};

}  // namespace pb::gnome
