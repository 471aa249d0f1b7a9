// SPDX-License-Identifier: Apache-2.0
#include "tests/platform/TapDeliveryContract.h"
#include "tests/wayland/SeatKeyboardWorld.h"

namespace pb {
namespace {

// Runs the shared tap delivery contract against the sway seat keyboard; the factory gives null and
// a reason when the session cannot be set up.
INSTANTIATE_TEST_SUITE_P(Sway, TapDeliveryContract,
                         testing::Values(TapDeliveryBackend{"Sway", [](std::string& reason) -> std::unique_ptr<TapDeliveryWorld> {
                             return wayland::test::SeatKeyboardWorld::make(reason);
                         }}));

}  // namespace
}  // namespace pb
