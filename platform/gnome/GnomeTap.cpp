// SPDX-License-Identifier: Apache-2.0
#include "platform/gnome/GnomeTap.h"

#include <glib.h>

#include <algorithm>

#include "platform/Log.h"
#include "platform/TapDecision.h"

namespace pb::gnome {

struct GnomeTap::Extension {
    bool shortcut = false;
    bool presses = false;
    bool suspended = false;
    bool present = true;  // the extension is on the bus and greeted us
    // What the extension was last asked for.
    bool armed = false;
    bool watching = false;
};

namespace {

bool delivering(const TapDelivery& delivery, const GnomeTap::Extension& extension) {
    return delivery.alive && delivery.enabled && delivery.attached && !extension.suspended;
}

// As TapDelivery::call, but nothing reaches the logic while the process is about to stop.
bool deliver(TapDelivery& delivery, const GnomeTap::Extension& extension, std::uint32_t type, const InputEvent& event) {
    return extension.suspended ? true : delivery.call(type, event);
}

// The shortcut as the logic names it: the extension grabs exactly Ctrl+V.
InputEvent pasteKey(std::uint32_t type) {
    InputEvent event;
    event.type = type;
    event.flags = event_flag::command;
    event.key = Key::v;
    return event;
}

}  // namespace

GnomeTap::GnomeTap(std::shared_ptr<ShellKeysConnection> connection, Scheduler& main, std::uint64_t mask,
                   TapCallback callback, Options options)
    : connection_(std::move(connection)),
      main_(main),
      options_(options),
      delivery_(std::make_shared<TapDelivery>()),
      extension_(std::make_shared<Extension>()) {
    delivery_->mask = mask;
    delivery_->callback = std::move(callback);
    extension_->present = connection_->extensionPresent();
    std::weak_ptr<ShellKeysConnection> weak = connection_;
    Scheduler& scheduler = main_;
    const auto answerWithin = options_.answerWithin;
    std::shared_ptr<TapDelivery> delivery = delivery_;
    std::shared_ptr<Extension> extension = extension_;
    ShellKeysConnection::Handlers handlers;
    // On the connection's thread: one claim per press, as the X11 tap's.
    handlers.pressed = [weak, &scheduler, delivery, extension, answerWithin](const ShellPress& press) {
        auto connection = weak.lock();
        if (!connection) return;
        auto decision = std::make_shared<TapDecision>();
        const auto waited = std::chrono::microseconds(std::max<std::int64_t>(0, g_get_monotonic_time() - press.timeMicros));
        const auto left = std::max(std::chrono::milliseconds(0),
                                   answerWithin - std::chrono::duration_cast<std::chrono::milliseconds>(waited));
        connection->after(left, [weak, decision, serial = press.serial] {
            if (!decision->claimForDeadline()) return;
            log::info("keyboard: Ctrl+V not claimed within the time allowed: it passes");
            if (auto live = weak.lock()) live->answer(serial, true);
        });
        scheduler.postToMain([weak, delivery, extension, decision, press] {
            if (!decision->claimForLogic()) return;
            auto live = weak.lock();
            const bool pass = deliver(*delivery, *extension, event_type::keyDown, pasteKey(event_type::keyDown));
            decision->decide(pass);
            if (live) live->answer(press.serial, pass);
            // V's release went to the window; the logic still hears of it, after its press.
            deliver(*delivery, *extension, event_type::keyUp, pasteKey(event_type::keyUp));
        });
    };
    handlers.input = [&scheduler, delivery, extension](const std::string& kind) {
        scheduler.postToMain([delivery, extension, kind] {
            InputEvent event;
            // A key on the Shell's stage is a key press; a click there or focus moving (most often a
            // click into another window) is a button press.
            event.type = kind == "key" ? event_type::keyDown : event_type::leftMouseDown;
            event.key = Key::other;
            deliver(*delivery, *extension, event.type, event);
        });
    };
    GnomeTap* self = this;
    handlers.extensionPresent = [&scheduler, delivery, extension, self](bool present) {
        scheduler.postToMain([delivery, extension, self, present] {
            if (!delivery->alive) return;
            extension->present = present;
            // Back again, it holds nothing for us: asked afresh.
            extension->armed = false;
            extension->watching = false;
            self->apply();
        });
    };
    connection_->setHandlers(std::move(handlers));
}

GnomeTap::~GnomeTap() {
    delivery_->alive = false;
    connection_->setHandlers({});
    if (extension_->armed) connection_->arm(false);
    if (extension_->watching) connection_->watchInput(false);
}

void GnomeTap::apply() {
    Extension& e = *extension_;
    const bool arm = e.present && e.shortcut && delivering(*delivery_, e);
    const bool watch = e.present && e.presses && delivering(*delivery_, e);
    if (arm != e.armed) connection_->arm(arm);
    if (watch != e.watching) connection_->watchInput(watch);
    e.armed = arm;
    e.watching = watch;
}

void GnomeTap::enable(bool on) {
    delivery_->enabled = on;
    apply();
}

bool GnomeTap::isEnabled() {
    return delivery_->enabled && extension_->present && !connection_->refusal();
}

StatusReason GnomeTap::disabledReason() {
    if (const auto refused = connection_->refusal()) return *refused;
    return extension_->present ? StatusReason::noKeyboardTap : StatusReason::gnomeExtensionDisabled;
}

std::unique_ptr<EventTapSource> GnomeTap::addToMainLoop() {
    // A source that outlives its tap changes nothing.
    return std::make_unique<AttachedTapSource>(delivery_, [this, delivery = delivery_] {
        if (delivery->alive) apply();
    });
}

void GnomeTap::setInterest(bool pasteShortcut, bool presses) {
    extension_->shortcut = pasteShortcut;
    extension_->presses = presses;
    apply();
}

void GnomeTap::suspend(bool on) {
    extension_->suspended = on;
    if (on && extension_->armed) {
        // Let go before the process stops, whatever the logic wants; a press already taken and
        // not answered is passed by the extension itself.
        connection_->disarmNow();
        extension_->armed = false;
    }
    apply();
}

}  // namespace pb::gnome
