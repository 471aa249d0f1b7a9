// SPDX-License-Identifier: Apache-2.0
#include <memory>

#include "platform/x11/X11Desktop.h"
#include "platform/x11/X11Pasteboard.h"
#include "tests/platform/PasteboardContract.h"

namespace pb {
namespace {

// Exposes the desktop's pasteboard as an owned one for the contract suite.
class OwnedX11Pasteboard : public Pasteboard {
public:
    explicit OwnedX11Pasteboard(std::unique_ptr<x11::X11Desktop> desktop) : desktop_(std::move(desktop)) {
        // As bridge mode does once it watches the keyboard.
        dynamic_cast<x11::X11Pasteboard&>(board()).watch(std::string(markerType));
    }
    std::int64_t changeCount() override { return board().changeCount(); }
    std::optional<std::string> string(std::string_view type) override { return board().string(type); }
    std::optional<Bytes> data(std::string_view type) override { return board().data(type); }
    std::vector<PasteboardItem> items() override { return board().items(); }
    bool clearAndWrite(const std::vector<PasteboardObject>& objects, ClipboardHistory history) override {
        return board().clearAndWrite(objects, history);
    }
    std::optional<std::uint64_t> dataReadsSince(std::int64_t changeCount) override {
        return board().dataReadsSince(changeCount);
    }
    std::optional<std::string> markerNow() override { return board().markerNow(); }

private:
    Pasteboard& board() { return desktop_->pasteboard(); }
    std::unique_ptr<x11::X11Desktop> desktop_;
};

std::unique_ptr<Pasteboard> x11Pasteboard() {
    if (!std::getenv("DISPLAY")) return nullptr;  // the suite skips, saying so
    auto desktop = x11::X11Desktop::connect();
    if (!desktop) return nullptr;
    return std::make_unique<OwnedX11Pasteboard>(desktop.take());
}

INSTANTIATE_TEST_SUITE_P(X11, PasteboardContract, testing::Values(PasteboardBackend{
                             "X11", x11Pasteboard, false,
                             // Our own conversion, through the X server to the serving thread like anyone's.
                             [](Pasteboard& board) { board.data(pasteboard_type::plainText); }}));

}  // namespace
}  // namespace pb
