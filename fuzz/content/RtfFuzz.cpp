// SPDX-License-Identifier: Apache-2.0
// Escaped text is 7-bit RTF that reads back as the text; a picture frame holds
// any bytes under any name without breaking the document.
#include <utf8proc.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "content/RtfDocument.h"
#include "tests/content/RtfReader.h"

namespace {

// Text that the escaping must give back exactly: valid UTF-8 without the
// characters it drops or turns into breaks of another kind.
bool keptExactly(std::string_view text) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t i = 0;
    const auto length = static_cast<utf8proc_ssize_t>(text.size());
    while (i < length) {
        utf8proc_int32_t cp = 0;
        const auto used = utf8proc_iterate(bytes + i, length - i, &cp);
        if (used <= 0) return false;
        if ((cp < 0x20 && cp != '\t' && cp != '\n') || cp == 0x7F || cp == 0x2029) return false;
        i += used;
    }
    return true;
}

std::string document(const std::string& body) {
    return std::string(pb::rtf::documentStart) + body + std::string(pb::rtf::documentEnd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto escaped = pb::rtf::escape(text);
    for (const unsigned char c : escaped)
        if (c >= 0x80) std::abort();
    const auto read = pb::test::readRtf(document(escaped));
    if (!read.wellFormed || !read.pictures.empty()) std::abort();
    if (keptExactly(text) && read.text != text) std::abort();

    // The same bytes as a picture named by the same text.
    const auto frame = pb::rtf::pictureFrame({data, size}, text);
    if (!frame) std::abort();
    const auto withPicture = pb::test::readRtf(document(frame->before + std::string(text) + frame->after));
    if (!withPicture.wellFormed || withPicture.pictures.size() != 1 || withPicture.pictures[0] != text ||
        withPicture.bookmarks.size() != 1 || !withPicture.text.empty())
        std::abort();
    if (keptExactly(text) && withPicture.bookmarks[0] != text) std::abort();
    return 0;
}
