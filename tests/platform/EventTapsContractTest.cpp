// SPDX-License-Identifier: Apache-2.0
#include <memory>

#include "platform/sim/SimDesktop.h"
#include "tests/platform/EventTapsContract.h"

namespace pb {
namespace {

// Runs the event tap contract against the simulated desktop. The user's keys and clicks go into
// desktop_, while the tests reach the taps through the Platform that desktop_ hands out. Process 7
// is launched and brought to the front before a test starts, so it can stand as the target for
// posted keys.
class SimTapDesktop : public TapDesktop {
public:
    SimTapDesktop() {
        desktop_.launch(7, "com.example.editor");
        desktop_.bringToFront(7);
    }
    EventTaps& taps() override { return platform_.eventTaps; }
    ProcessId target() override { return 7; }
    void userTypes(Key key, std::uint64_t flags) override {
        desktop_.keyDown(key, flags);
        desktop_.keyUp(key, flags);
    }
    void userClicks() override { desktop_.click(); }
    // Runs what the scheduler has ready on the calling thread, so the tests need no waiting.
    void settle() override { desktop_.scheduler().runReady(); }

private:
    sim::SimDesktop desktop_;
    // Must stay declared after desktop_: members are initialized in declaration order, and this
    // one is made by calling it.
    Platform platform_ = desktop_.platform();
};

INSTANTIATE_TEST_SUITE_P(Sim, EventTapsContract,
                         testing::Values(EventTapsBackend{"Sim", [] { return std::make_unique<SimTapDesktop>(); }}));

}  // namespace
}  // namespace pb
