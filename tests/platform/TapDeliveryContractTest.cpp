// SPDX-License-Identifier: Apache-2.0
#include <memory>

#include "platform/sim/SimDesktop.h"
#include "platform/sim/SimEventTaps.h"
#include "tests/platform/TapDeliveryContract.h"

namespace pb {
namespace {

// The simulated desktop: the tap's callback runs on the caller's thread, which is
// the main thread here; key events land at once.
class SimWorld : public TapDeliveryWorld {
public:
    // The application is launched before it is brought to front, and focusedReceived later relies
    // on its being there when it looks it up by `pid`.
    SimWorld() {
        desktop.launch(pid, "com.example.editor");
        desktop.bringToFront(pid);
    }
    EventTaps& taps() override { return taps_; }
    // Running the task in place meets the contract that it is done on return.
    void onMain(std::function<void()> task) override { task(); }
    void userTypes(Key key, std::uint64_t flags) override {
        desktop.keyDown(key, flags);
        desktop.keyUp(key, flags);
    }
    ProcessId focusedPid() const override { return pid; }
    void waitForTap(EventTap&) override {}
    std::vector<InputEvent> focusedReceived() override {
        const auto& all = desktop.application(pid)->deliveredEvents;
        // Copies only the events past `handedOut`. If the first call finds 2 events, it returns
        // both and stores 2, and the next call starts at index 2.
        std::vector<InputEvent> fresh(all.begin() + static_cast<std::ptrdiff_t>(handedOut), all.end());
        handedOut = all.size();
        return fresh;
    }

private:
    static constexpr ProcessId pid = 4242;
    // Must stay above `taps_`, which is built from it and is destroyed first.
    sim::SimDesktop desktop;
    sim::SimEventTaps taps_{desktop};
    std::size_t handedOut = 0;
};

INSTANTIATE_TEST_SUITE_P(Sim, TapDeliveryContract,
                         testing::Values(TapDeliveryBackend{"Sim", [](std::string&) -> std::unique_ptr<TapDeliveryWorld> {
                             return std::make_unique<SimWorld>();
                         }}));

}  // namespace
}  // namespace pb
