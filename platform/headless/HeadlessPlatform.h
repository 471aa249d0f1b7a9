// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/Accessibility.h"
#include "platform/EventTaps.h"
#include "platform/Pasteboard.h"
#include "platform/Workspace.h"

namespace pb::headless {

// The backend for a machine without a desktop: honest about what it cannot
// do. Never trusted, no tap, no applications, and a pasteboard that refuses
// every write. The desktop factory tells it why no real backend was taken.
class HeadlessAccessibility : public Accessibility {
public:
    bool isProcessTrusted() override { return false; }
    StatusReason untrustedReason() override { return why; }
    Element applicationElement(ProcessId) override { return nullptr; }
    void setMessagingTimeout(const Element&, float) override {}
    std::optional<AXValue> copyAttributeValue(const Element&, std::string_view) override { return std::nullopt; }
    bool setAttributeValue(const Element&, std::string_view, bool) override { return false; }
    std::optional<bool> isAttributeSettable(const Element&, std::string_view) override { return std::nullopt; }

    StatusReason why = StatusReason::noAccessibilityBus;
};

class HeadlessPasteboard : public Pasteboard {
public:
    std::int64_t changeCount() override { return 0; }
    std::optional<std::string> string(std::string_view) override { return std::nullopt; }
    std::optional<Bytes> data(std::string_view) override { return std::nullopt; }
    std::vector<PasteboardItem> items() override { return {}; }
    bool clearAndWrite(const std::vector<PasteboardObject>&, ClipboardHistory) override { return false; }
    std::optional<std::uint64_t> dataReadsSince(std::int64_t) override { return std::nullopt; }
    std::optional<std::string> markerNow() override { return std::nullopt; }
};

class HeadlessWorkspace : public Workspace {
public:
    std::optional<RunningApplication> frontmostApplication() override { return std::nullopt; }
};

class HeadlessEventTaps : public EventTaps {
public:
    std::unique_ptr<EventTap> createTap(std::uint64_t, TapCallback) override { return nullptr; }
    StatusReason noTapReason() override { return why; }
    std::optional<InputEvent> createKeyboardEvent(Key, bool) override { return std::nullopt; }
    void postToPid(ProcessId, const InputEvent&) override {}

    StatusReason why = StatusReason::noDisplay;
};

}  // namespace pb::headless
