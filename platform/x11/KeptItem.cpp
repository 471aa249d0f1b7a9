// SPDX-License-Identifier: Apache-2.0
#include "platform/x11/KeptItem.h"

#include "platform/SealedClipboard.h"

namespace pb::x11 {

namespace {
// The magic changes with the layout: a process of another version refuses the item.
constexpr SealedLayout layout{{'P', 'B', 'K', 'E', 'P', 'T', '1', '\n'}, true, "paste-bridge kept clipboard", "an item",
                              "target"};
}  // namespace

Opened<FileDescriptor> sealKeptItem(const KeptItem& item) {
    return sealClipboard(layout, item.display, item.ownedSince, item.targets);
}

Opened<KeptItem> openKeptItem(int fd) {
    auto opened = openSealedClipboard(layout, fd);
    if (!opened) return Opened<KeptItem>::failed(opened.failure());
    auto sealed = opened.take();
    return std::make_unique<KeptItem>(KeptItem{std::move(sealed->display), sealed->time, std::move(sealed->formats)});
}

}  // namespace pb::x11
