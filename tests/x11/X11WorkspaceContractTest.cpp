// SPDX-License-Identifier: Apache-2.0
#include <xcb/xcb.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/platform/WorkspaceContract.h"
#include "tests/x11/X11Fixture.h"

namespace pb::x11::test {
namespace {

// A bare display: the applications are top-level windows of ours, each naming a
// process of its own in _NET_WM_PID, and the user's bringing one to front is the
// window manager's _NET_ACTIVE_WINDOW alone (X11WorkspaceTest has the input focus
// for a desktop without a window manager).
class X11WorkspaceWorld : public WorkspaceWorld {
public:
    static std::unique_ptr<WorkspaceWorld> make(std::string& skipReason) {
        std::unique_ptr<X11WorkspaceWorld> world(new X11WorkspaceWorld);
        world->desktop_ = connectOrSkipReason(skipReason);
        if (!world->desktop_) return nullptr;
        auto opened = XConnection::open();
        if (!opened) {
            skipReason = opened.failure();
            return nullptr;
        }
        world->x_ = opened.take();
        return world;
    }
    ~X11WorkspaceWorld() override {
        if (!x_) return;
        xcb_delete_property(x_->get(), x_->root(), x_->atom("_NET_ACTIVE_WINDOW"));
        for (const auto& [pid, window] : windows_) xcb_destroy_window(x_->get(), window);
        x_->sync();
    }

    Workspace& workspace() override { return desktop_->workspace(); }

    std::optional<ProcessId> launch(const std::string& applicationClass) override {
        const xcb_window_t window = xcb_generate_id(x_->get());
        xcb_create_window(x_->get(), XCB_COPY_FROM_PARENT, window, x_->root(), 0, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        // The instance differs from the class, as a browser's does: the class names the application.
        set(window, "WM_CLASS", XCB_ATOM_STRING, 8, std::string("pb-fixture (/tmp/profile)\0", 26) + applicationClass + '\0');
        const ProcessId pid = nextPid_++;
        set(window, "_NET_WM_PID", XCB_ATOM_CARDINAL, 32, card32(static_cast<std::uint32_t>(pid)));
        xcb_map_window(x_->get(), window);
        x_->sync();
        windows_.emplace_back(pid, window);
        return pid;
    }

    void bringToFront(ProcessId pid) override {
        for (const auto& [owner, window] : windows_)
            if (owner == pid) set(x_->root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, 32, card32(window));
    }

    // As a window manager says it, and with no focus left for the fall-back to find.
    bool bringNothingToFront(std::string&) override {
        set(x_->root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, 32, card32(XCB_NONE));
        xcb_set_input_focus(x_->get(), XCB_INPUT_FOCUS_POINTER_ROOT, XCB_NONE, XCB_CURRENT_TIME);
        x_->sync();
        return true;
    }

private:
    X11WorkspaceWorld() = default;

    void set(xcb_window_t on, const char* name, xcb_atom_t type, std::uint8_t format, const std::string& value) {
        xcb_change_property(x_->get(), XCB_PROP_MODE_REPLACE, on, x_->atom(name), type, format,
                            static_cast<std::uint32_t>(value.size() / (format / 8)), value.data());
        x_->sync();
    }
    static std::string card32(std::uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); }

    std::unique_ptr<X11Desktop> desktop_;
    std::unique_ptr<XConnection> x_;  // the window manager's and the applications' side of the display
    std::vector<std::pair<ProcessId, xcb_window_t>> windows_;
    ProcessId nextPid_ = 4242;
};

INSTANTIATE_TEST_SUITE_P(X11, WorkspaceContract,
                         testing::Values(WorkspaceBackend{"X11", &X11WorkspaceWorld::make}));

}  // namespace
}  // namespace pb::x11::test
