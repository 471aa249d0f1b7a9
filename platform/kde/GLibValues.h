// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <glib.h>

#include <memory>
#include <string>

// Ownership of the GLib values our D-Bus calls hand out.
namespace pb::kde {

struct GVariantUnref {
    void operator()(GVariant* value) const {
        if (value) g_variant_unref(value);
    }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// Collects a GError out-parameter: `call(..., error.out())`.
class ErrorSlot {
public:
    ErrorSlot() = default;
    ErrorSlot(const ErrorSlot&) = delete;
    ErrorSlot& operator=(const ErrorSlot&) = delete;
    ~ErrorSlot() {
        if (raw_) g_error_free(raw_);
    }
    GError** out() { return &raw_; }
    std::string message() const { return raw_ && raw_->message ? raw_->message : "no reason given"; }

private:
    GError* raw_ = nullptr;
};

}  // namespace pb::kde
