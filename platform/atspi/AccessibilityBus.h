// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/atspi/GLibHandles.h"

typedef struct _GDBusConnection GDBusConnection;

namespace pb::atspi {

// The session's accessibility switch and bus, as the accessibility bus
// launcher on the session bus reports them. Thread-safe (GDBus); every call is
// bounded by `timeout`.
class AccessibilityBus {
public:
    // The launcher's answer, or why it gave none. Never starts a session bus.
    static std::variant<std::unique_ptr<AccessibilityBus>, std::string> connect(
        std::chrono::milliseconds timeout = std::chrono::milliseconds(250));

    // Accessibility switched on for the session; nothing when nobody answered.
    std::optional<bool> isEnabled();
    // Switches accessibility on for the session; true when it was accepted.
    bool enable();
    // The accessibility bus still holds our connection.
    bool answers();
    // One method call on the accessibility bus, its reply checked against
    // `replyType`; null on every failure, or when `timeoutMs` is not positive,
    // and then `*timedOut` says whether the time ran out. Takes `parameters`
    // when it is floating.
    GVariantPtr call(const std::string& busName, const std::string& path, const char* interface, const char* method,
                     GVariant* parameters, const GVariantType* replyType, int timeoutMs, bool* timedOut = nullptr);
    // A property of an object, unwrapped from its variant.
    GVariantPtr property(const std::string& busName, const std::string& path, const char* interface,
                         const char* name, int timeoutMs, bool* timedOut = nullptr);
    // The process behind a bus name, as the bus daemon knows it.
    std::optional<std::uint32_t> processOf(const std::string& busName, int timeoutMs);
    // An object's AT-SPI state bits.
    std::optional<std::uint64_t> states(const std::string& busName, const std::string& path, int timeoutMs,
                                        bool* timedOut = nullptr);
    // The same, asked without waiting: `answered` runs on the calling thread's main
    // context with the bits, or nothing and whether the time ran out. It keeps the
    // connection alive, not this object.
    void statesLater(const std::string& busName, const std::string& path, int timeoutMs,
                     std::function<void(std::optional<std::uint64_t>, bool timedOut)> answered);
    const std::string& address() const { return address_; }
    GDBusConnection* connection() const { return accessibility_.get(); }

private:
    AccessibilityBus() = default;
    GObjectPtr<GDBusConnection> session_;
    GObjectPtr<GDBusConnection> accessibility_;
    std::string address_;
    int timeoutMs_ = 250;
};

}  // namespace pb::atspi
