// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/x11/X11Desktop.h"
#include "platform/x11/XConnection.h"
#include "tests/support/ChildProcess.h"

namespace pb::x11::test {

// Skips, saying why, where there is no X display to test against.
inline std::unique_ptr<X11Desktop> connectOrSkipReason(std::string& reason, const ClipboardLimits& limits = {}) {
    if (!std::getenv("DISPLAY")) {
        reason = "no X display (DISPLAY unset): run tests/x11/run.sh";
        return nullptr;
    }
    // The X server resets, dropping connections being made, whenever its last client
    // leaves: one connection kept for the whole run keeps it from doing so between tests.
    static const auto keepsTheServerUp = XConnection::open();
    auto desktop = X11Desktop::connect({{}, limits});
    if (!desktop) reason = desktop.failure();
    return desktop.take();
}

class X11Test : public testing::Test {
protected:
    virtual ClipboardLimits limits() const { return {}; }

    void SetUp() override {
        std::string reason;
        desktop = connectOrSkipReason(reason, limits());
        if (!desktop) GTEST_SKIP() << reason;
        if (testing_support::runChild({"xclip", "-version"}).exit.code != 0)
            GTEST_SKIP() << "xclip is not installed: run scripts/setup.sh";
        auto opened = XConnection::open();
        ASSERT_TRUE(opened) << opened.failure();
        x = opened.take();
    }

    Pasteboard& board() { return desktop->pasteboard(); }

    // What xclip reads from CLIPBOARD under `target`; nothing when it fails.
    static std::optional<std::string> xclipRead(const std::string& target) {
        auto result = testing_support::runChild({"xclip", "-selection", "clipboard", "-t", target, "-o"});
        if (result.exit.code != 0) return std::nullopt;
        return result.out;
    }

    // Another client copies `text`, the way xclip does: it owns CLIPBOARD until someone else takes it.
    static Opened<testing_support::ChildProcess> copyWithXclip(const std::string& text) {
        auto xclip = testing_support::ChildProcess::start({"xclip", "-quiet", "-selection", "clipboard", "-i"},
                                                          {.input = true});
        if (xclip && !xclip->send(text)) return Opened<testing_support::ChildProcess>::failed("xclip took no input");
        if (xclip) xclip->closeInput();
        return xclip;
    }

    static std::vector<std::string> xclipTargets() {
        std::vector<std::string> targets;
        auto list = xclipRead("TARGETS").value_or("");
        for (std::size_t start = 0; start < list.size();) {
            const auto end = list.find('\n', start);
            targets.push_back(list.substr(start, end - start));
            start = end == std::string::npos ? list.size() : end + 1;
        }
        return targets;
    }

    xcb_window_t clipboardOwner() {
        XPtr<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
            x->get(), xcb_get_selection_owner(x->get(), x->atom("CLIPBOARD")), nullptr));
        return reply ? reply->owner : XCB_NONE;
    }

    std::unique_ptr<X11Desktop> desktop;
    std::unique_ptr<XConnection> x;  // a bystander's view of the display
};

}  // namespace pb::x11::test
