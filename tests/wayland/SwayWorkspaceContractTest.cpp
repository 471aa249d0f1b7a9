// SPDX-License-Identifier: Apache-2.0
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sway/SwayWorkspace.h"
#include "tests/platform/WorkspaceContract.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HelperProgram.h"
#include "tests/support/TempFiles.h"
#include "tests/support/WaitUntil.h"

namespace pb::wayland::test {
namespace {

// A sway session: the applications are native windows of ours with the class as
// their app_id, and the user's hands are sway's own commands (swaymsg), which
// focus a window or switch to a workspace with none.
class SwayWorkspaceWorld : public WorkspaceWorld {
public:
    static std::unique_ptr<WorkspaceWorld> make(std::string& skipReason) {
        auto ipc = sway::SwayIpc::fromEnvironment();
        if (!ipc || !std::getenv("WAYLAND_DISPLAY")) {
            skipReason = "no sway session (SWAYSOCK or WAYLAND_DISPLAY unset): run tests/wayland/run-clipboard.sh";
            return nullptr;
        }
        if (testing_support::runChild({"swaymsg", "-t", "get_version"}).exit.code != 0) {
            skipReason = "swaymsg does not reach the session: run scripts/setup.sh";
            return nullptr;
        }
        return std::unique_ptr<WorkspaceWorld>(new SwayWorkspaceWorld(std::move(*ipc)));
    }
    ~SwayWorkspaceWorld() override {
        applications_.clear();
        // The next test's windows open where the user last was, which is empty now.
        if (awayFromWindows_) swaymsg("workspace back_and_forth");
    }

    Workspace& workspace() override { return workspace_; }

    std::optional<ProcessId> launch(const std::string& applicationClass) override {
        const auto file = files_.path("keys-" + std::to_string(applications_.size()));
        auto started = testing_support::ChildProcess::start(
            {testing_support::helperProgram("wayland_key_recorder"), file, applicationClass});
        if (!started) return std::nullopt;
        const ProcessId pid = started->pid();
        applications_.push_back(std::move(started));
        // Shown once sway knows it: it focuses a new window.
        if (!testing_support::waitUntil([&] {
                auto front = workspace_.frontmostApplication();
                return front && front->pid == pid;
            }))
            return std::nullopt;
        return pid;
    }

    void bringToFront(ProcessId pid) override { swaymsg("[pid=" + std::to_string(pid) + "] focus"); }

    bool bringNothingToFront(std::string& whyNot) override {
        if (!swaymsg("workspace pb-nothing-here")) {
            whyNot = "sway did not switch to an empty workspace";
            return false;
        }
        awayFromWindows_ = true;
        return true;
    }

private:
    explicit SwayWorkspaceWorld(sway::SwayIpc ipc) : workspace_(std::move(ipc)) {}

    static bool swaymsg(const std::string& command) { return testing_support::runChild({"swaymsg", command}).exit.code == 0; }

    testing_support::TempFiles files_;
    sway::SwayWorkspace workspace_;
    std::vector<Opened<testing_support::ChildProcess>> applications_;
    bool awayFromWindows_ = false;
};

INSTANTIATE_TEST_SUITE_P(Sway, WorkspaceContract,
                         testing::Values(WorkspaceBackend{"Sway", &SwayWorkspaceWorld::make}));

}  // namespace
}  // namespace pb::wayland::test
