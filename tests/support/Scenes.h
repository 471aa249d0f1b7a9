// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/sim/SimDesktop.h"

namespace pb::testing_support {

// A running application with one window and, somewhere in it, the element
// that has keyboard focus.
struct Scene {
    ProcessId pid = 0;
    sim::Node window;
    sim::Node composer;  // the focused element at the start
};

// An assistant's page in a browser: window > web area (with its address) > group > composer.
inline Scene browserPage(sim::SimDesktop& desktop, ProcessId pid, std::string browserID, std::string address,
                         sim::Node composer) {
    Scene scene{pid, sim::node("AXWindow"), std::move(composer)};
    auto webArea = sim::addChild(scene.window, sim::node("AXWebArea"));
    webArea->attributes["AXURL"] = AXValue{AXUrl{std::move(address)}};
    auto group = sim::addChild(webArea, sim::node("AXGroup"));
    sim::addChild(group, scene.composer);
    scene.composer->acceptsPastes = true;
    desktop.launch(pid, std::move(browserID));
    desktop.setFocus(pid, scene.window, scene.composer);
    desktop.bringToFront(pid);
    return scene;
}

inline Scene claudeInChrome(sim::SimDesktop& desktop, ProcessId pid = 100) {
    auto composer = sim::node("AXTextArea", {{"AXDescription", "Write your prompt to Claude"}});
    composer->attributes["AXDOMClassList"] = sim::textList({"ProseMirror"});
    auto scene = browserPage(desktop, pid, "com.google.Chrome", "https://claude.ai/new", composer);
    desktop.application(pid)->readsTextOnThePasteKey = true;
    return scene;
}

inline Scene geminiInFirefox(sim::SimDesktop& desktop, ProcessId pid = 200) {
    auto composer = sim::node("AXTextArea", {{"AXDescription", "Enter a prompt here"}});
    composer->attributes["AXDOMClassList"] = sim::textList({"ql-editor", "textarea"});
    return browserPage(desktop, pid, "org.mozilla.firefox", "https://gemini.google.com/app", composer);
}

// The Codex desktop application: window > group > its own composer, focusable.
inline Scene codex(sim::SimDesktop& desktop, ProcessId pid = 300, bool focused = true) {
    Scene scene{pid, sim::node("AXWindow"), sim::node("AXTextArea", {{"AXDOMIdentifier", "codex-composer"}})};
    auto group = sim::addChild(scene.window, sim::node("AXGroup"));
    sim::addChild(group, scene.composer);
    scene.composer->acceptsPastes = true;
    scene.composer->settable.insert("AXFocused");
    desktop.launch(pid, "com.openai.codex");
    desktop.setFocus(pid, scene.window, focused ? scene.composer : nullptr);
    desktop.bringToFront(pid);
    return scene;
}

}  // namespace pb::testing_support
