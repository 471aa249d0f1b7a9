// SPDX-License-Identifier: Apache-2.0
#include "platform/gnome/GnomeTap.h"

#include <glib.h>

#include <algorithm>

#include "platform/Log.h"
#include "platform/TapDecision.h"

namespace pb::gnome {

struct GnomeTap::Delivery {
    std::uint64_t mask = 0;
    TapCallback callback;
    // Main thread only.
    bool enabled = false;
    bool attached = false;
    bool alive = true;
    bool shortcut = false;
    bool presses = false;
    bool suspended = false;
    bool present = true;  // the extension is on the bus and greeted us
    // What the extension was last asked for.
    bool armed = false;
    bool watching = false;

    bool delivering() const { return alive && enabled && attached && !suspended; }
    bool wants(std::uint32_t type) const { return delivering() && type < 64 && ((mask >> type) & 1u) != 0; }
    bool call(std::uint32_t type, const InputEvent& event) { return wants(type) ? callback(type, event) : true; }
};

namespace {

class TapSource : public EventTapSource {
public:
    TapSource(std::shared_ptr<GnomeTap::Delivery> delivery, std::function<void()> changed)
        : delivery_(std::move(delivery)), changed_(std::move(changed)) {
        delivery_->attached = true;
        changed_();
    }
    ~TapSource() override {
        delivery_->attached = false;
        changed_();
    }

private:
    std::shared_ptr<GnomeTap::Delivery> delivery_;
    std::function<void()> changed_;
};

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
    : connection_(std::move(connection)), main_(main), options_(options), delivery_(std::make_shared<Delivery>()) {
    delivery_->mask = mask;
    delivery_->callback = std::move(callback);
    delivery_->present = connection_->extensionPresent();
    std::weak_ptr<ShellKeysConnection> weak = connection_;
    Scheduler& scheduler = main_;
    const auto answerWithin = options_.answerWithin;
    std::shared_ptr<Delivery> delivery = delivery_;
    ShellKeysConnection::Handlers handlers;
    // On the connection's thread: one claim per press, as the X11 tap's.
    handlers.pressed = [weak, &scheduler, delivery, answerWithin](const ShellPress& press) {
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
        scheduler.postToMain([weak, delivery, decision, press] {
            if (!decision->claimForLogic()) return;
            auto live = weak.lock();
            const bool pass = delivery->call(event_type::keyDown, pasteKey(event_type::keyDown));
            decision->decide(pass);
            if (live) live->answer(press.serial, pass);
            // V's release went to the window; the logic still hears of it, after its press.
            delivery->call(event_type::keyUp, pasteKey(event_type::keyUp));
        });
    };
    handlers.input = [&scheduler, delivery](const std::string& kind) {
        scheduler.postToMain([delivery, kind] {
            InputEvent event;
            // A key on the Shell's stage is a key press; a click there or focus moving (most often a
            // click into another window) is a button press.
            event.type = kind == "key" ? event_type::keyDown : event_type::leftMouseDown;
            event.key = Key::other;
            delivery->call(event.type, event);
        });
    };
    GnomeTap* self = this;
    handlers.extensionPresent = [&scheduler, delivery, self](bool present) {
        scheduler.postToMain([delivery, self, present] {
            if (!delivery->alive) return;
            delivery->present = present;
            // Back again, it holds nothing for us: asked afresh.
            delivery->armed = false;
            delivery->watching = false;
            self->apply();
        });
    };
    connection_->setHandlers(std::move(handlers));
}

GnomeTap::~GnomeTap() {
    delivery_->alive = false;
    connection_->setHandlers({});
    if (delivery_->armed) connection_->arm(false);
    if (delivery_->watching) connection_->watchInput(false);
}

void GnomeTap::apply() {
    Delivery& d = *delivery_;
    const bool arm = d.present && d.shortcut && d.delivering();
    const bool watch = d.present && d.presses && d.delivering();
    if (arm != d.armed) connection_->arm(arm);
    if (watch != d.watching) connection_->watchInput(watch);
    d.armed = arm;
    d.watching = watch;
}

void GnomeTap::enable(bool on) {
    delivery_->enabled = on;
    apply();
}

bool GnomeTap::isEnabled() {
    return delivery_->enabled && delivery_->present && !connection_->refusal();
}

StatusReason GnomeTap::disabledReason() {
    if (const auto refused = connection_->refusal()) return *refused;
    return delivery_->present ? StatusReason::noKeyboardTap : StatusReason::gnomeExtensionDisabled;
}

std::unique_ptr<EventTapSource> GnomeTap::addToMainLoop() {
    // A source that outlives its tap changes nothing.
    return std::make_unique<TapSource>(delivery_, [this, delivery = delivery_] {
        if (delivery->alive) apply();
    });
}

void GnomeTap::setInterest(bool pasteShortcut, bool presses) {
    delivery_->shortcut = pasteShortcut;
    delivery_->presses = presses;
    apply();
}

void GnomeTap::suspend(bool on) {
    delivery_->suspended = on;
    if (on && delivery_->armed) {
        // Let go before the process stops, whatever the logic wants; a press already taken and
        // not answered is passed by the extension itself.
        connection_->disarmNow();
        delivery_->armed = false;
    }
    apply();
}

}  // namespace pb::gnome
