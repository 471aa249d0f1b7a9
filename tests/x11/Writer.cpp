// SPDX-License-Identifier: Apache-2.0
// Writes the five-representation item with the X11 pasteboard, keeps it served
// after exit, and exits: what a write-clipboard run does on X11.
//   writer HTML_FILE PNG_FILE TEXT MARKER
// Prints how the clipboard was kept; exits 0 only when it was.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PasteboardItem.h"
#include "platform/x11/BackgroundOwner.h"
#include "platform/x11/X11Desktop.h"

namespace {
std::string readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    // Where this program, started again, serves what it kept.
    if (auto served = pb::x11::serveKeptClipboardIfAsked(arguments)) return *served;
    if (argc != 5) return 2;
    auto desktop = pb::x11::X11Desktop::connect();
    if (!desktop) return 1;
    pb::PasteboardItem item;
    item.setString(pb::pasteboard_type::richText, std::string("{\\rtf1 ") + argv[3] + "}");
    item.setString(pb::pasteboard_type::html, readFile(argv[1]));
    item.setString(pb::pasteboard_type::plainText, argv[3]);
    item.setString(pb::pasteboard_type::png, readFile(argv[2]));
    item.setString(pb::markerType, argv[4]);
    if (!desktop->pasteboard().clearAndWrite({item}, pb::ClipboardHistory::record)) return 1;
    const auto kept = desktop->keepClipboardAfterExit();
    const char* names[] = {"nothing-owned", "clipboard-manager", "background-server", "lost"};
    std::printf("%s\n", names[static_cast<int>(kept)]);
    return kept == pb::x11::KeptClipboard::clipboardManager || kept == pb::x11::KeptClipboard::backgroundServer ? 0
                                                                                                                : 1;
}
