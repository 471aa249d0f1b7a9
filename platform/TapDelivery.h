// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "platform/EventTaps.h"

namespace pb {

// A tap's callback as the main thread calls it, for taps whose events come from a thread
// of their own: every event is posted to the main thread and meets this there. Alive as
// long as any posted event is queued, so a destroyed tap's events find it dead.
struct TapDelivery {
    std::uint64_t mask = 0;
    TapCallback callback;
    // Main thread only.
    bool enabled = false;
    bool attached = false;
    bool alive = true;

    bool wants(std::uint32_t type) const {
        return alive && enabled && attached && type < 64 && ((mask >> type) & 1u) != 0;
    }
    // The callback's answer; pass when the event is not for it.
    bool call(std::uint32_t type, const InputEvent& event) {
        if (!wants(type)) return true;
        return callback(type, event);
    }
};

// A tap's place in the main loop: its delivery is attached while this exists. `changed`
// tells the tap's thread, which takes hold of input only for a tap that delivers.
class AttachedTapSource : public EventTapSource {
public:
    AttachedTapSource(std::shared_ptr<TapDelivery> delivery, std::function<void()> changed)
        : delivery_(std::move(delivery)), changed_(std::move(changed)) {
        delivery_->attached = true;
        changed_();
    }
    ~AttachedTapSource() override {
        delivery_->attached = false;
        changed_();
    }

private:
    std::shared_ptr<TapDelivery> delivery_;
    std::function<void()> changed_;
};

}  // namespace pb
