// SPDX-License-Identifier: Apache-2.0
#include <cstdlib>
#include <memory>

#include "platform/wayland/DataControlPasteboard.h"
#include "tests/platform/PasteboardContract.h"
#include "tests/support/ChildProcess.h"

namespace pb {
namespace {

std::unique_ptr<Pasteboard> dataControlPasteboard() {
    if (!std::getenv("WAYLAND_DISPLAY")) return nullptr;  // the suite skips, saying so
    auto board = wayland::openDataControlPasteboard();
    if (!board) return nullptr;
    board->watch(std::string(markerType));  // as bridge mode does once it watches the keyboard
    return board.take();
}

INSTANTIATE_TEST_SUITE_P(WaylandDataControl, PasteboardContract,
                         testing::Values(PasteboardBackend{
                             "WaylandDataControl", dataControlPasteboard, false,
                             // Another client's paste: wl-paste, through the compositor to our serving thread.
                             [](Pasteboard&) {
                                 testing_support::runChild({"wl-paste", "--no-newline", "--type", "text/plain;charset=utf-8"});
                             }}));

}  // namespace
}  // namespace pb
