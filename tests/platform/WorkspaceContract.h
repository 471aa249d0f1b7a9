// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "platform/Workspace.h"

namespace pb {

// A desktop whose applications a test starts and the user brings to front, as
// each workspace backend provides it.
class WorkspaceWorld {
public:
    virtual ~WorkspaceWorld() = default;
    virtual Workspace& workspace() = 0;
    // Starts an application whose window carries `applicationClass` (X11's WM_CLASS
    // class, a Wayland app_id); its process, or nothing when it did not start.
    virtual std::optional<ProcessId> launch(const std::string& applicationClass) = 0;
    // The user brings the window of `pid` to front.
    virtual void bringToFront(ProcessId pid) = 0;
    // The user leaves nothing in front. False, saying why, where the desktop cannot.
    virtual bool bringNothingToFront(std::string& whyNot) = 0;
};

// Every workspace backend must pass these. Instantiate with
// INSTANTIATE_TEST_SUITE_P(Name, WorkspaceContract, testing::Values(WorkspaceBackend{...})).
struct WorkspaceBackend {
    std::string name;
    // Null, saying why in `skipReason`, where the backend cannot run here.
    std::function<std::unique_ptr<WorkspaceWorld>(std::string& skipReason)> make;
};

inline std::ostream& operator<<(std::ostream& out, const WorkspaceBackend& backend) { return out << backend.name; }

inline void PrintTo(const RunningApplication& application, std::ostream* out) {
    *out << "pid " << application.pid << ", " << application.bundleIdentifier.value_or("no identifier");
}

class WorkspaceContract : public testing::TestWithParam<WorkspaceBackend> {
protected:
    void SetUp() override {
        std::string reason;
        world = GetParam().make(reason);
        if (!world) GTEST_SKIP() << GetParam().name << ": " << reason;
    }

    // A desktop may tell its clients of a new front window a moment after the user's action.
    std::optional<RunningApplication> frontmostBecomes(const std::optional<RunningApplication>& expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        auto front = world->workspace().frontmostApplication();
        while (front != expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            front = world->workspace().frontmostApplication();
        }
        return front;
    }

    std::unique_ptr<WorkspaceWorld> world;
};

TEST_P(WorkspaceContract, TheApplicationInFrontIsReportedWithItsProcessAndItsKnownIdentifier) {
    struct Case {
        const char* applicationClass;
        std::optional<std::string> identifier;
    };
    // Browsers as X11 and Wayland name them, case and all; an application we do not know has no identifier.
    for (const auto& [applicationClass, identifier] : {Case{"Chromium", "org.chromium.Chromium"},
                                                       Case{"firefox-esr", "org.mozilla.firefox"},
                                                       Case{"pb-fixture-editor", std::nullopt}}) {
        SCOPED_TRACE(applicationClass);
        const auto pid = world->launch(applicationClass);
        ASSERT_TRUE(pid) << "the application did not start";
        world->bringToFront(*pid);
        EXPECT_EQ(frontmostBecomes(RunningApplication{*pid, identifier}), (RunningApplication{*pid, identifier}));
    }
}

TEST_P(WorkspaceContract, BringingAnotherApplicationToFrontChangesTheAnswer) {
    const auto browser = world->launch("Chromium");
    const auto editor = world->launch("pb-fixture-editor");
    ASSERT_TRUE(browser && editor) << "the applications did not start";
    ASSERT_NE(*browser, *editor);
    const RunningApplication browserInFront{*browser, "org.chromium.Chromium"};
    const RunningApplication editorInFront{*editor, std::nullopt};
    for (const auto& [pid, expected] : {std::pair{*browser, browserInFront}, std::pair{*editor, editorInFront},
                                        std::pair{*browser, browserInFront}}) {
        world->bringToFront(pid);
        EXPECT_EQ(frontmostBecomes(expected), expected) << "after bringing " << pid << " to front";
    }
}

TEST_P(WorkspaceContract, NothingInFrontIsNoApplication) {
    const auto pid = world->launch("Chromium");
    ASSERT_TRUE(pid) << "the application did not start";
    world->bringToFront(*pid);
    ASSERT_EQ(frontmostBecomes(RunningApplication{*pid, "org.chromium.Chromium"}),
              (RunningApplication{*pid, "org.chromium.Chromium"}));
    std::string whyNot;
    if (!world->bringNothingToFront(whyNot)) GTEST_SKIP() << GetParam().name << ": " << whyNot;
    EXPECT_EQ(frontmostBecomes(std::nullopt), std::nullopt);
}

}  // namespace pb
