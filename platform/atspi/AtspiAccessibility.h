// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Accessibility.h"
#include "platform/Opened.h"

namespace pb::atspi {

class AccessibilityBus;
class AtspiWorker;

// The title of the window in front, as the display server knows it; asked on
// the backend's worker thread only.
using FrontWindowTitle = std::function<std::optional<std::string>()>;

// Accessibility over AT-SPI2, for X11 and Wayland sessions alike: plain method
// calls on the accessibility bus, which leave applications nothing to undo
// when we go (no peer-to-peer connections, caches or event registrations).
// Trusted while the accessibility bus answers and accessibility is switched on
// for the session. Requests run one at a time on a worker thread; callers on
// any thread wait for it. Each request through an application's elements is
// bounded by the messaging time-out set on that application.
class AtspiAccessibility final : public Accessibility {
public:
    // The backend, or why the buses did not answer. Never switches accessibility
    // on. `frontTitle` tells windows apart where an application marks none active.
    static Opened<AtspiAccessibility> connect(FrontWindowTitle frontTitle = {});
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
    AtspiAccessibility(std::unique_ptr<AccessibilityBus> bus, std::shared_ptr<AtspiWorker> worker,
                       FrontWindowTitle frontTitle);
    std::unique_ptr<AccessibilityBus> bus_;
    std::shared_ptr<AtspiWorker> worker_;
    std::unique_ptr<Session> session_;  // touched on the worker only
};

}  // namespace pb::atspi
