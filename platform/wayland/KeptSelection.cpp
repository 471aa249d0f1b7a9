// SPDX-License-Identifier: Apache-2.0
#include "platform/wayland/KeptSelection.h"

#include "platform/SealedClipboard.h"

namespace pb::wayland {

namespace {
// The magic changes with the layout: a process of another version refuses the selection.
constexpr SealedLayout layout{{'P', 'B', 'W', 'L', 'S', 'E', 'L', '1'}, false, "paste-bridge kept selection",
                              "a selection", "type"};
}  // namespace

Opened<FileDescriptor> sealKeptSelection(const KeptSelection& kept) {
    return sealClipboard(layout, kept.display, 0, kept.offered);
}

Opened<KeptSelection> openKeptSelection(int fd) {
    auto opened = openSealedClipboard(layout, fd);
    if (!opened) return Opened<KeptSelection>::failed(opened.failure());
    auto sealed = opened.take();
    return std::make_unique<KeptSelection>(KeptSelection{std::move(sealed->display), std::move(sealed->formats)});
}

}  // namespace pb::wayland
