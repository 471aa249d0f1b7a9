// SPDX-License-Identifier: Apache-2.0
#include "platform/gnome/ExtensionState.h"

#include <gtest/gtest.h>

#include "platform/gnome/ShellKeysInterface.h"

namespace pb::gnome {
namespace {

struct Case {
    const char* name;
    ExtensionReport report;
    std::optional<StatusReason> expected;
};

// The Shell's ExtensionState numbers: 1 enabled, 2 disabled, 3 error, 4 out of date, 6 initialized, 99 uninstalled.
TEST(ExtensionState, WhatTheUserIsToldForEachReport) {
    const Case cases[] = {
        {"greeted at our version", {true, 1.0, interfaceVersion, false, false}, std::nullopt},
        // The greeting wins over what the Shell says: it is the extension itself answering.
        {"greeted while the Shell is not asked", {false, std::nullopt, interfaceVersion, false, false}, std::nullopt},
        {"no Shell on the bus", {false, std::nullopt, std::nullopt, false, false}, StatusReason::gnomeExtensionMissing},
        {"the Shell does not know it (installed after log-in)", {true, std::nullopt, std::nullopt, false, false},
         StatusReason::gnomeExtensionMissing},
        {"uninstalled", {true, 99.0, std::nullopt, false, false}, StatusReason::gnomeExtensionMissing},
        {"installed, never enabled", {true, 6.0, std::nullopt, false, false}, StatusReason::gnomeExtensionDisabled},
        {"disabled", {true, 2.0, std::nullopt, false, false}, StatusReason::gnomeExtensionDisabled},
        {"failed in enable", {true, 3.0, std::nullopt, false, false}, StatusReason::gnomeExtensionDisabled},
        // Enabled, yet its name is not on the bus: the Shell runs an older copy or none; a log-in mends it.
        {"enabled but silent", {true, 1.0, std::nullopt, false, false}, StatusReason::gnomeExtensionDisabled},
        {"made for another Shell", {true, 4.0, std::nullopt, false, false}, StatusReason::gnomeExtensionOutdated},
        {"it refuses our version", {true, 1.0, std::nullopt, true, false}, StatusReason::gnomeExtensionOutdated},
        {"it answers another version", {true, 1.0, interfaceVersion + 1, false, false},
         StatusReason::gnomeExtensionOutdated},
        {"it refuses this program", {true, 1.0, std::nullopt, false, true}, StatusReason::noKeyboardTap},
        // Its greeting timed out every time: a Shell too busy to answer, not an extension to install or enable.
        {"the Shell too busy to answer", {false, std::nullopt, std::nullopt, false, false, true},
         StatusReason::noKeyboardTap},
    };
    for (const Case& c : cases) EXPECT_EQ(extensionProblem(c.report), c.expected) << c.name;
}

TEST(ExtensionState, EveryReasonHasItsWireName) {
    EXPECT_EQ(reasonCode(StatusReason::gnomeExtensionMissing), "gnome-extension-missing");
    EXPECT_EQ(reasonCode(StatusReason::gnomeExtensionDisabled), "gnome-extension-disabled");
    EXPECT_EQ(reasonCode(StatusReason::gnomeExtensionOutdated), "gnome-extension-outdated");
}

}  // namespace
}  // namespace pb::gnome
