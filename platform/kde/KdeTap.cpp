// SPDX-License-Identifier: Apache-2.0
#include "platform/kde/KdeTap.h"

#include <glib.h>

#include "platform/Log.h"
#include "platform/kde/KdeKeys.h"

namespace pb::kde {

namespace {

InputEvent controlV(std::uint32_t type, bool repeat) {
    InputEvent event;
    event.type = type;
    event.key = Key::v;
    event.flags = event_flag::command;
    event.autorepeat = repeat ? 1 : 0;
    return event;
}

// Once after `delay` on `context`.
void after(GMainContext* context, std::chrono::milliseconds delay, std::function<void()> task) {
    auto* owned = new std::function<void()>(std::move(task));
    GSource* source = g_timeout_source_new(static_cast<guint>(delay.count()));
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, context);
    g_source_unref(source);
}

}  // namespace

KdeTap::KdeTap(KdeSession& session, Scheduler& main, Options options, std::uint64_t mask, TapCallback callback)
    : session_(session), main_(main), options_(options), delivery_(std::make_shared<TapDelivery>()) {
    delivery_->mask = mask;
    delivery_->callback = std::move(callback);
    session_.call([this, alive = alive_] {
        session_.onShortcut([this, alive](bool down) {
            if (!*alive) return;
            if (down)
                pressed();
            else
                released();
        });
    });
}

KdeTap::~KdeTap() {
    delivery_->alive = false;
    session_.call([this] {
        *alive_ = false;
        session_.onShortcut(nullptr);
        // A press nobody answered yet is not lost with us.
        if (outstanding_ && outstanding_->claimForDeadline()) passAgain();
        outstanding_.reset();
        session_.holdShortcut(false);
    });
}

void KdeTap::enable(bool on) {
    delivery_->enabled = on;
    wantChanged();
}

bool KdeTap::isEnabled() {
    if (!delivery_->enabled) return false;
    return !session_.shortcutUnavailable();
}

StatusReason KdeTap::disabledReason() {
    return session_.shortcutUnavailable().value_or(StatusReason::noKeyboardTap);
}

std::unique_ptr<EventTapSource> KdeTap::addToMainLoop() {
    return std::make_unique<AttachedTapSource>(delivery_, [this] { wantChanged(); });
}

void KdeTap::setInterest(bool pasteShortcut, bool presses) {
    (void)presses;  // nothing but our shortcut can be seen here
    {
        std::lock_guard lock(mutex_);
        wanted_.shortcut = pasteShortcut;
    }
    wantChanged();
}

void KdeTap::suspend(bool on) {
    {
        std::lock_guard lock(mutex_);
        wanted_.suspended = on;
    }
    // Waits: the process stops only once nothing of the user's keyboard is ours.
    session_.call([this, on] {
        if (on && outstanding_ && outstanding_->claimForDeadline()) {
            passAgain();
            outstanding_.reset();
        }
        apply();
    });
}

void KdeTap::wantChanged() {
    {
        std::lock_guard lock(mutex_);
        wanted_.delivering = delivery_->enabled && delivery_->attached;
    }
    session_.post([this, alive = alive_] {
        if (*alive) apply();
    });
}

void KdeTap::apply() {
    bool hold;
    {
        std::lock_guard lock(mutex_);
        hold = wanted_.hold();
    }
    if (hold == session_.holdsShortcut()) return;
    if (session_.holdShortcut(hold)) {
        log::debug("keyboard: Ctrl+V %s", hold ? "is our global shortcut" : "let go");
    } else if (!retryPending_) {
        // Refused (another component has it, or kglobalaccel did not answer): asked again while wanted.
        retryPending_ = true;
        after(session_.context(), options_.retryEvery, [this, alive = alive_] {
            if (!*alive) return;
            retryPending_ = false;
            apply();
        });
    }
    if (!hold) vDown_ = false;
}

void KdeTap::pressed() {
    if (!session_.holdsShortcut()) return;
    const bool repeat = vDown_;
    vDown_ = true;
    if (outstanding_) {
        // A repeat while the first press is still being decided: the logic sees it in order.
        main_.postToMain([delivery = delivery_, event = controlV(event_type::keyDown, true)] {
            delivery->call(event_type::keyDown, event);
        });
        return;
    }
    auto decision = std::make_shared<TapDecision>();
    outstanding_ = decision;
    // Runs on the main thread, maybe after the tap is gone: it reaches the tap only through the session thread,
    // where `alive` says whether it still exists.
    main_.postToMain([this, session = &session_, alive = alive_, delivery = delivery_, decision,
                      event = controlV(event_type::keyDown, repeat)] {
        if (!decision->claimForLogic()) return;  // passed at the deadline: never the logic's
        decision->decide(delivery->call(event_type::keyDown, event));
        session->post([this, alive, decision] {
            if (*alive) settle(decision);
        });
    });
    after(session_.context(), options_.answerWithin, [this, alive = alive_, decision] {
        if (!*alive || outstanding_ != decision) return;
        if (decision->claimForDeadline()) {
            log::info("keyboard: Ctrl+V not claimed within %lld ms: it goes on to the application",
                      static_cast<long long>(options_.answerWithin.count()));
            passAgain();
            outstanding_.reset();
        }
        // Otherwise the logic is deciding: its answer is moments away.
    });
}

void KdeTap::released() {
    vDown_ = false;
    main_.postToMain([delivery = delivery_, event = controlV(event_type::keyUp, false)] {
        delivery->call(event_type::keyUp, event);
    });
}

void KdeTap::settle(const std::shared_ptr<TapDecision>& decision) {
    if (outstanding_ != decision) return;
    outstanding_.reset();
    if (decision->passes().value_or(true)) passAgain();
}

void KdeTap::passAgain() {
    // kglobalaccel swallowed the V: the application gets a Ctrl+V of ours instead.
    session_.type({{evdevLeftControl, true}, {evdevV, true}, {evdevV, false}, {evdevLeftControl, false}});
}

}  // namespace pb::kde
