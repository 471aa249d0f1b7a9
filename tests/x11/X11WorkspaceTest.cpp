// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "platform/x11/X11Workspace.h"
#include "tests/x11/X11Fixture.h"

namespace pb::x11::test {
namespace {

using namespace std::string_view_literals;

// What X11 alone asks of the workspace: the contract (X11WorkspaceContractTest.cpp) covers
// the active window. A top-level window of ours stands for an application's.
class X11Frontmost : public X11Test {
protected:
    void SetUp() override {
        X11Test::SetUp();
        // A skip raised in the base SetUp only returns from that function, so this one has to stop
        // by itself before it uses x.
        if (IsSkipped()) return;
        window = xcb_generate_id(x->get());
        xcb_create_window(x->get(), XCB_COPY_FROM_PARENT, window, x->root(), 0, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        // X refuses the input focus to a window that is not viewable, so focus() depends on this
        // mapping.
        xcb_map_window(x->get(), window);
        x->sync();
    }
    void TearDown() override {
        // TearDown runs even after a skipped SetUp, when there may be no connection to clean up
        // with.
        if (x) {
            // The property sits on the root window and would outlive this test, hiding the focus
            // fall-back from the next one.
            xcb_delete_property(x->get(), x->root(), x->atom("_NET_ACTIVE_WINDOW"));
            xcb_destroy_window(x->get(), window);
            x->sync();
        }
    }
    void set(xcb_window_t on, const char* name, xcb_atom_t type, std::uint8_t format, std::string_view value) {
        // The length counts units of the format, not bytes: 22 bytes at format 8 are 22 units, 4
        // bytes at format 32 are one.
        xcb_change_property(x->get(), XCB_PROP_MODE_REPLACE, on, x->atom(name), type, format,
                            static_cast<std::uint32_t>(value.size() / (format / 8)), value.data());
        x->sync();
    }
    void focus(xcb_window_t on) {
        xcb_set_input_focus(x->get(), XCB_INPUT_FOCUS_POINTER_ROOT, on, XCB_CURRENT_TIME);
        x->sync();
    }
    static std::string card32(std::uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); }

    xcb_window_t window = XCB_NONE;
};

// The sv literal keeps the inner null that separates instance from class; a plain C string would
// end after "Navigator".
TEST_F(X11Frontmost, WithoutAWindowManagerTheFocusedWindowCounts) {
    set(window, "WM_CLASS", XCB_ATOM_STRING, 8, "Navigator\0firefox-esr\0"sv);
    set(window, "_NET_WM_PID", XCB_ATOM_CARDINAL, 32, card32(77));
    focus(window);
    EXPECT_EQ(desktop->workspace().frontmostApplication(), (RunningApplication{77, "org.mozilla.firefox"}));
}

TEST_F(X11Frontmost, WithoutAPidPropertyTheClientsProcessIsAskedOfTheServer) {
    set(window, "WM_CLASS", XCB_ATOM_STRING, 8, "xterm\0XTerm\0"sv);
    set(x->root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, 32, card32(window));
    // An unknown class empties only the identifier; the process is still reported.
    EXPECT_EQ(desktop->workspace().frontmostApplication(), (RunningApplication{getpid(), std::nullopt}))
        << "the window is this test's, and XTerm is no known application";
}

TEST_F(X11Frontmost, WithoutAWindowManagerOrAFocusedWindowNoApplication) {
    // The window stays mapped, so being on screen alone must not make it frontmost.
    focus(XCB_NONE);
    EXPECT_EQ(desktop->workspace().frontmostApplication(), std::nullopt);
}

}  // namespace
}  // namespace pb::x11::test
