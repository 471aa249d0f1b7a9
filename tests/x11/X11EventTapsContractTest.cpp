// SPDX-License-Identifier: Apache-2.0
#include "tests/platform/TapDeliveryContract.h"
#include "tests/x11/KeyboardWorld.h"

namespace pb {
namespace {

INSTANTIATE_TYPED_TEST_SUITE_P(X11, TapDeliveryContract, x11::test::KeyboardWorld);

}  // namespace
}  // namespace pb
