// SPDX-License-Identifier: Apache-2.0
// GLib is not built with ThreadSanitizer: its own locks and atomics are invisible to it, so memory
// GLib hands from one of its threads to another (its slice allocator, GDBus's worker) reads as a
// race. What GLib does inside itself is not looked at; our code's accesses still are.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libgobject-2.0.so.0\n"
           "called_from_lib:libgio-2.0.so.0\n";
}
