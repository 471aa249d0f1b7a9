// SPDX-License-Identifier: Apache-2.0
#include <memory>

#include "platform/ApplicationIdentity.h"
#include "platform/sim/SimDesktop.h"
#include "tests/platform/WorkspaceContract.h"

namespace pb {
namespace {

// The simulated desktop knows applications by identifier: a class is named as a
// real desktop's workspace would name it.
class SimWorld : public WorkspaceWorld {
public:
    Workspace& workspace() override { return platform_.workspace; }
    std::optional<ProcessId> launch(const std::string& applicationClass) override {
        std::optional<std::string> identifier;
        // An unknown class leaves the identifier empty, and the application still starts, as the
        // contract's fixture editor expects.
        if (auto known = bundleIdentifierForApplicationClass(applicationClass)) identifier = std::string(*known);
        // Counting up before use makes the first process 4242 and gives each launch a new number.
        // The contract requires two running applications to differ.
        desktop_.launch(++lastPid_, identifier);
        return lastPid_;
    }
    void bringToFront(ProcessId pid) override { desktop_.bringToFront(pid); }
    bool bringNothingToFront(std::string&) override {
        // An empty process clears the front, so this world never has a reason to skip.
        desktop_.bringToFront(std::nullopt);
        return true;
    }

private:
    // Must be declared before `platform_`, whose initializer calls it.
    sim::SimDesktop desktop_;
    Platform platform_ = desktop_.platform();
    ProcessId lastPid_ = 4241;
};

INSTANTIATE_TEST_SUITE_P(Sim, WorkspaceContract,
                         testing::Values(WorkspaceBackend{"Sim", [](std::string&) -> std::unique_ptr<WorkspaceWorld> {
                             // A new desktop for every test, so no application is left over from
                             // the one before.
                             return std::make_unique<SimWorld>();
                         }}));

}  // namespace
}  // namespace pb
