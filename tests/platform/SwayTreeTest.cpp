// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <string>

#include "platform/sway/SwayTree.h"

namespace pb::sway {
namespace {

// The shape of sway 1.7's GET_TREE reply, cut down to what the search reads.
std::string tree(const std::string& windows, const std::string& floating = "[]") {
    // Both arguments are spliced in as raw JSON, so each must be a complete array. Every node
    // above them says it is not focused, so only the spliced windows can hold the focus.
    return R"({"id":1,"type":"root","focused":false,"nodes":[{"id":2,"type":"output","focused":false,"nodes":[
        {"id":3,"type":"workspace","focused":false,"nodes":)" + windows + R"(,"floating_nodes":)" + floating +
           "}]}]}";
}

// An empty `expected` stands for "no window to report", whether the JSON is broken or simply holds
// no match.
struct Case {
    const char* name;
    std::string json;
    std::optional<FocusedWindow> expected;
};

// googletest finds this by argument lookup and prints the case's name in failures. Without it, the
// fallback is a dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class FocusedWindowTest : public testing::TestWithParam<Case> {};

TEST_P(FocusedWindowTest, FindsTheFocusedWindowAndWhatNamesItsApplication) {
    const Case& c = GetParam();
    const auto found = focusedWindow(c.json);
    // An ASSERT, because the comparisons below dereference both optionals. Once the two agree on
    // presence, checking `found` alone covers `expected` too.
    ASSERT_EQ(found.has_value(), c.expected.has_value());
    // Here both are empty, so the case has passed.
    if (!found) return;
    EXPECT_EQ(found->pid, c.expected->pid);
    EXPECT_EQ(found->applicationClass, c.expected->applicationClass);
    EXPECT_EQ(found->title, c.expected->title);
}

INSTANTIATE_TEST_SUITE_P(
    SwayTrees, FocusedWindowTest,
    testing::Values(
        Case{"native window: its app_id",
             tree(R"([{"id":4,"focused":false,"pid":10,"app_id":"foot","name":"t","nodes":[]},
                     {"id":5,"focused":true,"pid":7017,"app_id":"chromium","shell":"xdg_shell",
                      "name":"Claude - Chromium","nodes":[]}])"),
             FocusedWindow{7017, "chromium", "Claude - Chromium"}},
        Case{"XWayland window: app_id null, its WM_CLASS class",
             tree(R"([{"id":4,"focused":true,"pid":42,"app_id":null,"shell":"xwayland","name":"Codex",
                      "window_properties":{"class":"Codex","instance":"codex"},"nodes":[]}])"),
             FocusedWindow{42, "Codex", "Codex"}},
        Case{"nested in a split container",
             tree(R"([{"id":4,"type":"con","focused":false,"nodes":[{"id":6,"focused":true,"pid":9,
                      "app_id":"firefox-esr","name":"Claude — Mozilla Firefox","nodes":[]}]}])"),
             FocusedWindow{9, "firefox-esr", "Claude — Mozilla Firefox"}},
        Case{"a floating window", tree("[]", R"([{"id":8,"focused":true,"pid":5,"app_id":"claude","name":"C"}])"),
             FocusedWindow{5, "claude", "C"}},
        // An empty workspace has the focus: no window is in front.
        Case{"focus on a workspace", R"({"id":1,"focused":false,"nodes":[{"id":3,"type":"workspace",
             "focused":true,"nodes":[]}]})", std::nullopt},
        Case{"a window without a process", tree(R"([{"id":4,"focused":true,"pid":0,"app_id":"x","nodes":[]}])"),
             std::nullopt},
        Case{"nothing focused", tree(R"([{"id":4,"focused":false,"pid":3,"app_id":"x","nodes":[]}])"),
             std::nullopt},
        Case{"not JSON", "{\"nodes\":[", std::nullopt}),
    [](const testing::TestParamInfo<Case>& info) {
        // Test names may hold only ASCII letters, digits and underscores, so "native window: its
        // app_id" becomes "native_window__its_app_id". Names must also be unique in the suite: two
        // cases that differ only in punctuation would collide.
        std::string name;
        // The cast matters where char is signed: passing a negative value to isalnum is undefined.
        for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

// A search that recursed once per level could exhaust the stack here and take the whole test
// program down, not just fail an expectation.
TEST(FocusedWindow, ADeeplyNestedTreeEndsTheSearchInsteadOfTheStack) {
    std::string deep;
    // Each level opens one object and one array, and the loop after the innermost window closes
    // them again, so the text is well formed and only its depth of 100000 is unusual.
    for (int i = 0; i < 100000; ++i) deep += R"({"focused":false,"nodes":[)";
    deep += R"({"focused":true,"pid":1,"app_id":"x"})";
    for (int i = 0; i < 100000; ++i) deep += "]}";
    // The innermost node has the focus, a process and an app_id, yet the expected answer is no
    // window.
    EXPECT_FALSE(focusedWindow(deep).has_value());
}

}  // namespace
}  // namespace pb::sway
