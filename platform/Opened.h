// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/StatusReason.h"

namespace pb {

// What a factory of a native facility gives back: the object, or why there is none.
template <class T>
class Opened {
public:
    Opened(std::unique_ptr<T> value) : value_(std::move(value)) {}  // NOLINT: a success reads as the object
    // `why` for the log; `code`, where the failure explains a status, for the host.
    static Opened failed(std::string why, std::optional<StatusReason> code = std::nullopt) {
        return Opened(nullptr, std::move(why), code);
    }

    explicit operator bool() const { return value_ != nullptr; }
    T* operator->() const { return value_.get(); }
    T& operator*() const { return *value_; }
    std::unique_ptr<T> take() { return std::move(value_); }
    // Empty on success.
    const std::string& failure() const { return failure_; }
    const std::optional<StatusReason>& code() const { return code_; }

private:
    Opened(std::unique_ptr<T> value, std::string why, std::optional<StatusReason> code)
        : value_(std::move(value)), failure_(std::move(why)), code_(code) {}
    std::unique_ptr<T> value_;
    std::string failure_;
    std::optional<StatusReason> code_;
};

}  // namespace pb
