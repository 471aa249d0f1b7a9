// SPDX-License-Identifier: Apache-2.0
#include "tests/platform/TapDeliveryContract.h"
#include "tests/wayland/SeatKeyboardWorld.h"

namespace pb {
namespace {

INSTANTIATE_TYPED_TEST_SUITE_P(Sway, TapDeliveryContract, wayland::test::SeatKeyboardWorld);

}  // namespace
}  // namespace pb
