// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/Accessibility.h"
#include "platform/sim/SimDesktop.h"

namespace pb::sim {

// The simulated desktop's accessibility trees, read and written the way a
// real accessibility service would answer, with every request counted.
class SimAccessibility : public Accessibility {
public:
    explicit SimAccessibility(SimDesktop& desktop) : desktop_(desktop) {}

    bool isProcessTrusted() override;
    Element applicationElement(ProcessId pid) override;
    void setMessagingTimeout(const Element& application, float seconds) override;
    std::optional<AXValue> copyAttributeValue(const Element& element, std::string_view attribute) override;
    bool setAttributeValue(const Element& element, std::string_view attribute, bool value) override;
    std::optional<bool> isAttributeSettable(const Element& element, std::string_view attribute) override;

    static Element elementFor(const Node& node);
    static Node nodeOf(const Element& element);

private:
    // Pays the request's latency; false when it runs past the time-out.
    bool request();
    SimApplication* owner(const Node& node);

    SimDesktop& desktop_;
    float timeout_ = 0;
};

}  // namespace pb::sim
