// SPDX-License-Identifier: Apache-2.0
#include "platform/x11/X11EventTaps.h"

#include "platform/Log.h"

namespace pb::x11 {

X11EventTaps::X11EventTaps(X11Tap::Options options, Scheduler& main) : options_(std::move(options)), main_(main) {}

std::unique_ptr<EventTap> X11EventTaps::createTap(std::uint64_t mask, TapCallback callback) {
    return X11Tap::create(options_, main_, own_, mask, std::move(callback), &refused_);
}

std::optional<InputEvent> X11EventTaps::createKeyboardEvent(Key key, bool keyDown) {
    // A lost connection is opened again on the next paste.
    if (!synthesizer_ || synthesizer_->lost()) {
        auto opened = KeySynthesizer::open(options_.display, own_);
        synthesizer_ = opened.take();
        // Said once, and again only when the cause changes: this is asked on every paste.
        if (opened.failure() != synthesizerFailure_ && !opened.failure().empty())
            log::warn("keyboard: no synthesized keys: %s", opened.failure().c_str());
        synthesizerFailure_ = opened.failure();
    }
    if (!synthesizer_) return std::nullopt;
    InputEvent event;
    event.type = keyDown ? event_type::keyDown : event_type::keyUp;
    event.key = key;
    return event;
}

void X11EventTaps::postToPid(ProcessId pid, const InputEvent& event) {
    if (synthesizer_) synthesizer_->post(pid, event);
}

}  // namespace pb::x11
