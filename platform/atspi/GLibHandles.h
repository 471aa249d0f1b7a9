// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>

// Ownership of the GLib values GDBus hands out.
namespace pb::atspi {

// Gives GLib values a single C++ owner: each deleter hands its pointer to the matching GLib
// release function, and the unique_ptr aliases run it at scope exit. ErrorSlot and takeText build
// on these deleters for error out-parameters and returned strings.
struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* error) const {
        // The null test matters because ErrorSlot's destructor calls this directly, with null
        // after a call that set no error.
        if (error) g_error_free(error);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GHashTableUnref {
    void operator()(GHashTable* table) const {
        if (table) g_hash_table_unref(table);
    }
};
using GHashTablePtr = std::unique_ptr<GHashTable, GHashTableUnref>;

struct GVariantUnref {
    void operator()(GVariant* value) const {
        if (value) g_variant_unref(value);
    }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// Collects a GError out-parameter: `call(..., error.out())`.
class ErrorSlot {
public:
    // GLib expects the pointed-to error to be null before a call, so use a fresh slot for each
    // call that may fail.
    GError** out() { return &raw_; }
    explicit operator bool() const { return raw_ != nullptr; }
    std::string message() const { return raw_ && raw_->message ? raw_->message : ""; }
    // False when no error was set, so it needs no check beforehand.
    bool matches(GQuark domain, int code) const { return g_error_matches(raw_, domain, code); }
    ~ErrorSlot() { GErrorFree{}(raw_); }
    ErrorSlot() = default;
    ErrorSlot(const ErrorSlot&) = delete;
    ErrorSlot& operator=(const ErrorSlot&) = delete;

private:
    GError* raw_ = nullptr;
};

// Takes ownership of `text`: the characters are copied and the original is freed with g_free, so
// the caller must not use it again. Null gives an empty string.
inline std::string takeText(gchar* text) {
    GCharPtr owned(text);
    return owned ? std::string(owned.get()) : std::string();
}

}  // namespace pb::atspi
