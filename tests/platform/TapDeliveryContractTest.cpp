// SPDX-License-Identifier: Apache-2.0
#include <memory>

#include "platform/sim/SimDesktop.h"
#include "platform/sim/SimEventTaps.h"
#include "tests/platform/TapDeliveryContract.h"

namespace pb {
namespace {

// The simulated desktop: the tap's callback runs on the caller's thread, which is
// the main thread here; key events land at once.
class SimWorld {
public:
    static std::unique_ptr<SimWorld> make(std::string&) { return std::make_unique<SimWorld>(); }
    SimWorld() {
        desktop.launch(pid, "com.example.editor");
        desktop.bringToFront(pid);
    }
    EventTaps& taps() { return taps_; }
    void onMain(const std::function<void()>& task) { task(); }
    void userTypes(Key key, std::uint64_t flags) {
        desktop.keyDown(key, flags);
        desktop.keyUp(key, flags);
    }
    ProcessId focusedPid() const { return pid; }
    void waitForTap(EventTap&) {}
    std::vector<InputEvent> focusedReceived() {
        const auto& all = desktop.application(pid)->deliveredEvents;
        std::vector<InputEvent> fresh(all.begin() + static_cast<std::ptrdiff_t>(handedOut), all.end());
        handedOut = all.size();
        return fresh;
    }

private:
    static constexpr ProcessId pid = 4242;
    sim::SimDesktop desktop;
    sim::SimEventTaps taps_{desktop};
    std::size_t handedOut = 0;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Sim, TapDeliveryContract, SimWorld);

}  // namespace
}  // namespace pb
