// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <string>

#include "platform/Accessibility.h"
#include "platform/Opened.h"

namespace pb::atspi {

class AccessibilityBus;
class AtspiWorker;

// Accessibility over AT-SPI2 (libatspi), for X11 and Wayland sessions alike.
// Trusted while the accessibility bus answers and accessibility is switched on
// for the session. Every libatspi call runs on one worker thread; callers on
// any thread wait for it. Each request through an application's elements is
// bounded by the messaging time-out set on that application.
class AtspiAccessibility final : public Accessibility {
public:
    // The backend, or why the buses did not answer. Never switches accessibility on.
    static Opened<AtspiAccessibility> connect();
    ~AtspiAccessibility() override;

    bool isProcessTrusted() override;
    // Switches accessibility on for the session when it is off.
    void requestTrust() override;
    Element applicationElement(ProcessId pid) override;
    void setMessagingTimeout(const Element& application, float seconds) override;
    std::optional<AXValue> copyAttributeValue(const Element& element, std::string_view attribute) override;
    bool setAttributeValue(const Element& element, std::string_view attribute, bool value) override;
    std::optional<bool> isAttributeSettable(const Element& element, std::string_view attribute) override;

    struct Session;

private:
    AtspiAccessibility(std::unique_ptr<AccessibilityBus> bus, std::shared_ptr<AtspiWorker> worker);
    std::unique_ptr<AccessibilityBus> bus_;
    std::shared_ptr<AtspiWorker> worker_;
    std::unique_ptr<Session> session_;  // touched on the worker only
};

}  // namespace pb::atspi
