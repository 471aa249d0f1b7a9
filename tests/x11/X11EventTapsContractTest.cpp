// SPDX-License-Identifier: Apache-2.0
#include "tests/platform/TapDeliveryContract.h"
#include "tests/x11/KeyboardWorld.h"

namespace pb {
namespace {

// Runs the shared tap delivery suite on a real X display, through a factory that builds a
// KeyboardWorld or explains itself in `reason`.
INSTANTIATE_TEST_SUITE_P(X11, TapDeliveryContract,
                         testing::Values(TapDeliveryBackend{"X11", [](std::string& reason) -> std::unique_ptr<TapDeliveryWorld> {
                             return x11::test::KeyboardWorld::make(reason);
                         }}));

}  // namespace
}  // namespace pb
