// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>

#include "platform/Accessibility.h"

namespace pb::atspi::test {

// Passes every request on and counts the attribute reads, the way the logic's
// read budgets count them.
class CountingAccessibility : public Accessibility {
public:
    // `inner` is kept by reference and must outlive this object.
    explicit CountingAccessibility(Accessibility& inner) : inner_(inner) {}
    bool isProcessTrusted() override { return inner_.isProcessTrusted(); }
    void requestTrust() override { inner_.requestTrust(); }
    Element applicationElement(ProcessId pid) override { return inner_.applicationElement(pid); }
    void setMessagingTimeout(const Element& application, float seconds) override {
        inner_.setMessagingTimeout(application, seconds);
    }
    std::optional<AXValue> copyAttributeValue(const Element& element, std::string_view attribute) override {
        // Counted before the request is passed on, so a read that fails or returns nothing still
        // uses up budget.
        ++reads;
        return inner_.copyAttributeValue(element, attribute);
    }
    // Not counted, and neither is isAttributeSettable below: the budgets are about attribute
    // values read.
    bool setAttributeValue(const Element& element, std::string_view attribute, bool value) override {
        return inner_.setAttributeValue(element, attribute, value);
    }
    std::optional<bool> isAttributeSettable(const Element& element, std::string_view attribute) override {
        return inner_.isAttributeSettable(element, attribute);
    }

    // Atomic, so reads from several threads are counted without a lock. It is never reset; use a
    // new wrapper for each measurement.
    std::atomic<int> reads{0};

private:
    Accessibility& inner_;
};

}  // namespace pb::atspi::test
