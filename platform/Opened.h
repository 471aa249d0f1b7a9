#pragma once

#include <memory>
#include <string>
#include <utility>

namespace pb {

// What a factory of a native facility gives back: the object, or why there is none.
template <class T>
class Opened {
public:
    Opened(std::unique_ptr<T> value) : value_(std::move(value)) {}  // NOLINT: a success reads as the object
    static Opened failed(std::string why) { return Opened(nullptr, std::move(why)); }

    explicit operator bool() const { return value_ != nullptr; }
    T* operator->() const { return value_.get(); }
    T& operator*() const { return *value_; }
    std::unique_ptr<T> take() { return std::move(value_); }
    // Empty on success.
    const std::string& failure() const { return failure_; }

private:
    Opened(std::unique_ptr<T> value, std::string why) : value_(std::move(value)), failure_(std::move(why)) {}
    std::unique_ptr<T> value_;
    std::string failure_;
};

}  // namespace pb
