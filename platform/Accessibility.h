// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/ProcessId.h"
#include "platform/StatusReason.h"

namespace pb {

// A backend's reference to one accessibility object. Copies of an `Element`
// share it; `sameObject` is identity of the object behind it, not of the handle.
class ElementRef {
public:
    virtual ~ElementRef() = default;
    virtual bool sameObject(const ElementRef& other) const = 0;
    // The backend's name for the object, for the diagnostics log; never its contents.
    virtual std::string describe() const { return {}; }
};

using Element = std::shared_ptr<const ElementRef>;

inline bool sameElement(const Element& a, const Element& b) {
    if (!a || !b) return !a && !b;
    return a == b || a->sameObject(*b);
}

// An address as the accessibility service reports it, kept as its text.
struct AXUrl {
    std::string text;
    friend bool operator==(const AXUrl&, const AXUrl&) = default;
};

// A value of a kind the logic never reads (numbers, points, ...).
struct AXOtherValue {
    friend bool operator==(const AXOtherValue&, const AXOtherValue&) = default;
};

// An untyped attribute value; the readers decide which forms they accept.
struct AXValue {
    std::variant<std::string, bool, Element, AXUrl, std::vector<AXValue>, AXOtherValue> value;
};

// Accessibility of other processes. Reads and writes are synchronous, may be
// slow (bounded by the messaging time-out) and may run on any thread.
class Accessibility {
public:
    virtual ~Accessibility() = default;

    // Asked afresh each time; never prompts the user.
    virtual bool isProcessTrusted() = 0;
    // Why `isProcessTrusted` said no; asked only then.
    virtual StatusReason untrustedReason() { return StatusReason::accessibilityOff; }
    // The user asked for trust through the host: a backend whose service can
    // be switched on by us does so here. Never called otherwise.
    virtual void requestTrust() {}
    // The application element of `pid`; null when the backend cannot make one.
    virtual Element applicationElement(ProcessId pid) = 0;
    // Bounds every later request through `application`.
    virtual void setMessagingTimeout(const Element& application, float seconds) = 0;
    // The value, or nothing on every error (unsupported, no value, time-out, invalid element).
    virtual std::optional<AXValue> copyAttributeValue(const Element& element, std::string_view attribute) = 0;
    // True when the attribute was changed.
    virtual bool setAttributeValue(const Element& element, std::string_view attribute, bool value) = 0;
    // Nothing when the request failed, else whether the attribute can be set.
    virtual std::optional<bool> isAttributeSettable(const Element& element, std::string_view attribute) = 0;
};

}  // namespace pb
