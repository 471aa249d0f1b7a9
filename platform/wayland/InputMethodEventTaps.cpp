// SPDX-License-Identifier: Apache-2.0
#include "platform/wayland/InputMethodEventTaps.h"

#include <utility>

#include "platform/TapDelivery.h"

namespace pb::wayland {

namespace {

// Turns one seat keyboard into event taps and a way to post a paste chord. A tap and its main-loop
// source share a TapDelivery, which the tap also attaches to the seat; switching the tap on or off
// changes that record and then tells the seat. Posting goes past the tap: a V down is kept until
// its up arrives, and the two go to the seat as one chord.
class InputMethodTap : public EventTap {
public:
    InputMethodTap(std::shared_ptr<SeatKeyboard> seat, std::shared_ptr<TapDelivery> delivery)
        : seat_(std::move(seat)), delivery_(std::move(delivery)) {
        seat_->attach(delivery_);
    }
    // The source from addToMainLoop shares the delivery and may outlive the tap, hence the `alive`
    // mark. Detaching names no particular delivery, so an old tap has to be gone before the next
    // one is created.
    ~InputMethodTap() override {
        delivery_->alive = false;
        seat_->setInterest(false, false);
        seat_->attach(nullptr);
    }

    void enable(bool on) override {
        delivery_->enabled = on;
        seat_->deliveryChanged();
    }
    // The switch alone is not enough: a tap left on still reads as disabled once the seat is lost
    // or refused.
    bool isEnabled() override { return delivery_->enabled && !seat_->lost() && !seat_->refused(); }
    StatusReason disabledReason() override {
        return seat_->refused() ? StatusReason::inputMethodBusy : StatusReason::noKeyboardTap;
    }
    std::unique_ptr<EventTapSource> addToMainLoop() override {
        return std::make_unique<AttachedTapSource>(delivery_, [seat = seat_] { seat->deliveryChanged(); });
    }
    void setInterest(bool pasteShortcut, bool presses) override { seat_->setInterest(pasteShortcut, presses); }
    void suspend(bool on) override { seat_->suspend(on); }

private:
    std::shared_ptr<SeatKeyboard> seat_;
    std::shared_ptr<TapDelivery> delivery_;
};

}  // namespace

InputMethodEventTaps::InputMethodEventTaps(std::unique_ptr<SeatKeyboard> seat, FrontProcess frontProcess)
    : seat_(std::move(seat)), frontProcess_(std::move(frontProcess)) {}

// Null only for a lost seat. A refused one still gets a tap, which reports itself disabled with
// inputMethodBusy.
std::unique_ptr<EventTap> InputMethodEventTaps::createTap(std::uint64_t mask, TapCallback callback) {
    if (seat_->lost()) return nullptr;
    auto delivery = std::make_shared<TapDelivery>();
    delivery->mask = mask;
    delivery->callback = std::move(callback);
    return std::make_unique<InputMethodTap>(seat_, std::move(delivery));
}

StatusReason InputMethodEventTaps::noTapReason() {
    return seat_->refused() ? StatusReason::inputMethodBusy : StatusReason::noKeyboardTap;
}

std::optional<InputEvent> InputMethodEventTaps::createKeyboardEvent(Key key, bool keyDown) {
    if (seat_->lost()) return std::nullopt;
    InputEvent event;
    event.type = keyDown ? event_type::keyDown : event_type::keyUp;
    event.key = key;
    return event;
}

// A down for a process that is not in front, or when no front process is known, leaves `down_`
// empty, so the up that follows sends nothing.
void InputMethodEventTaps::postToPid(ProcessId pid, const InputEvent& event) {
    if (event.key != Key::v) return;
    if (event.type == event_type::keyDown) {
        down_.reset();
        if (frontProcess_() != pid) return;  // the logic's next check sees the front change and stops
        // Held back for its up (the logic posts both at once): a key the user types between the
        // two would reach the window with our Control held.
        down_ = event;
    } else if (down_) {
        seat_->sendChord(*down_, event);
        down_.reset();
    }
}

}  // namespace pb::wayland
