// SPDX-License-Identifier: Apache-2.0
#include "content/NotesFilter.h"

#include <utf8proc.h>

namespace pb {
namespace {

// Unicode separators (category Z), the C0 breaks from tab to carriage return, and NEL.
bool isTrimmed(utf8proc_int32_t cp) {
    if (cp == 0x09 || (cp >= 0x0A && cp <= 0x0D) || cp == 0x85) return true;
    const auto category = utf8proc_category(cp);
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

}  // namespace

bool shouldPasteText(std::string_view text) {
    // One keeper anywhere means the trimmed text is not empty.
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t offset = 0;
    const auto length = static_cast<utf8proc_ssize_t>(text.size());
    while (offset < length) {
        utf8proc_int32_t cp = 0;
        const auto used = utf8proc_iterate(bytes + offset, length - offset, &cp);
        if (used <= 0) return true;  // undecodable bytes are content, not white space
        if (!isTrimmed(cp)) return true;
        offset += used;
    }
    return false;
}

}  // namespace pb
