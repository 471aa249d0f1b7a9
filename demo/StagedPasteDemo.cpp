// SPDX-License-Identifier: Apache-2.0
// The bridge's real logic on the simulated desktop, through one story: the
// host copies three screenshots and notes, arms the bridge, and the user
// presses Command-V in Claude's composer in a browser.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bridge/PasteBridge.h"
#include "bridge/WriteClipboardMode.h"
#include "content/PngWriter.h"
#include "platform/AccessibilityNames.h"
#include "platform/EventTaps.h"
#include "platform/sim/SimDesktop.h"
#include "protocol/LineReader.h"

namespace {

using namespace std::chrono_literals;

// Plays the whole paste story and checks it. main writes PNG files to a temporary directory,
// builds an accessibility tree with one focused composer, and gives the same bundle JSON first to
// the write-clipboard mode and then, wrapped in an arm message, to the bridge. After the key press
// it runs the simulated clock for three seconds, then prints what the composer received and which
// key events were posted. The exit status is 0 only when the composer got four pastes and the
// clipboard still equals the snapshot taken after the copy.
double seconds(pb::Scheduler::TimePoint t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

// PNG and rich text are shown by their size in bytes; each other type is quoted, cut to its first
// 60 bytes to keep the output short.
std::string describe(const pb::PasteboardItem& item) {
    std::string out;
    for (const auto& r : item.representations()) {
        if (!out.empty()) out += ", ";
        const bool text = r.type != pb::pasteboard_type::png && r.type != pb::pasteboard_type::richText;
        out += r.type + (text ? " \"" + std::string(r.data.view().substr(0, 60)) + "\"" : " (" + std::to_string(r.data.size()) + " bytes)");
    }
    return out;
}

// The index tints the image so that the files differ: red is 80, 160 and 240 for indexes 1 to 3.
std::string screenshot(const std::filesystem::path& dir, int index) {
    const pb::PixelSize size{320, 200};
    std::vector<std::uint8_t> rgb(size.width * size.height * 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = static_cast<std::uint8_t>(80 * index);
        // i / 3 is the pixel number and its remainder by the width is the column, so i = 963 is
        // pixel 321, column 1 of the second row. Columns from 256 on wrap in the cast: column 300
        // gives 44.
        rgb[i + 1] = static_cast<std::uint8_t>(i / 3 % size.width);
        rgb[i + 2] = 180;
    }
    const auto png = pb::encodePngRgb(rgb.data(), size, size.width * 3);
    const auto path = dir / ("capture-" + std::to_string(index) + ".png");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path is handed out.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    return path.string();
}

}  // namespace

int main() {
    // The process id in the name keeps runs at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("paste-bridge-demo-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::vector<std::string> shots;
    for (int i = 1; i <= 3; ++i) shots.push_back(screenshot(dir, i));

    pb::sim::SimDesktop desktop;
    auto& clock = desktop.scheduler();
    auto window = pb::sim::node(pb::ax::role::window);
    auto page = pb::sim::addChild(window, pb::sim::node(pb::ax::role::webArea));
    // Chrome is known only as a browser, so the bridge has to learn the assistant from this
    // address on the web area around the composer.
    page->attributes[std::string(pb::ax::attribute::url)] = pb::AXValue{pb::AXUrl{"https://claude.ai/new"}};
    auto composer = pb::sim::addChild(page, pb::sim::node(pb::ax::role::textArea, {{std::string(pb::ax::attribute::description), "Write your prompt to Claude"}}));
    composer->attributes[std::string(pb::ax::attribute::domClassList)] = pb::sim::textList({"ProseMirror"});
    composer->acceptsPastes = true;
    desktop.launch(4242, "com.google.Chrome");
    desktop.setFocus(4242, window, composer);
    desktop.bringToFront(4242);

    // In these raw strings \n stays a backslash and an n, which JSON reads as a line break. The
    // bundle is thus a single line, as the line-based input below needs.
    std::string bundle = R"({"id":"demo-7","files":[)";
    for (std::size_t i = 0; i < shots.size(); ++i) bundle += (i ? ",\"" : "\"") + shots[i] + "\"";
    bundle += R"(],"text":"1. The button overlaps the title.\n2. Totals are off by one."})";

    std::printf("The host copies the annotations (write-clipboard mode):\n");
    std::string line = bundle + "\n";
    // Serves the line like a read call: at most capacity bytes each time, removed once copied, and
    // 0 when nothing is left, which marks the end of input.
    pb::LineReader input([&](char* buffer, std::size_t capacity) -> std::ptrdiff_t {
        const std::size_t n = std::min(capacity, line.size());
        line.copy(buffer, n);
        line.erase(0, n);
        return static_cast<std::ptrdiff_t>(n);
    });
    const int status = pb::runWriteClipboard(input, desktop.pasteboard());
    // This snapshot is the reference for the comparison after the paste.
    const auto copied = desktop.pasteboard().items();
    if (status != 0 || copied.empty()) return 1;
    std::printf("  exit status %d; the clipboard now holds one item: %s\n\n", status, describe(copied.front()).c_str());

    auto say = [&](const std::string& who, std::string_view text) {
        std::printf("  %6.2fs %s %.*s\n", seconds(clock.now()), who.c_str(), static_cast<int>(text.size()), text.data());
    };
    // The last character of each message is dropped because say ends the line itself.
    pb::PasteBridge bridge(desktop.platform(), [&](std::string_view out) { say("bridge ->", out.substr(0, out.size() - 1)); },
                           [&] { clock.discardAll(); });
    std::printf("The bridge starts, the host arms it, the user presses Command-V in Claude:\n");
    bridge.start();
    const std::string arm = R"({"type":"arm","bundle":)" + bundle + "}";
    say("host   ->", arm.substr(0, 70) + "...");
    bridge.handle(arm);
    say("user   :", "Command-V");
    desktop.keyDown(pb::Key::v, pb::event_flag::command);
    desktop.keyUp(pb::Key::v, pb::event_flag::command);
    // The composer's contents and the posted events are looked at only after this, when the work
    // scheduled within these three seconds has had its turn.
    clock.runFor(3s);

    std::printf("\nWhat landed in Claude's composer, in order:\n");
    for (const auto& items : composer->received) std::printf("  - %s\n", describe(items.at(0)).c_str());
    std::printf("\nSynthesized keystrokes:\n");
    for (const auto& posted : desktop.postedEvents())
        std::printf("  %6.2fs key %s of V to pid %d, flags 0x%llx, tagged %s\n", seconds(posted.time),
                    posted.event.type == pb::event_type::keyDown ? "down" : "up  ", posted.pid,
                    static_cast<unsigned long long>(posted.event.flags), posted.event.userData == pb::syntheticEventTag ? "yes" : "no");
    std::printf("\nThe user's clipboard afterwards is %s.\n",
                desktop.pasteboard().items() == copied ? "the one copied before, every type intact" : "NOT what was copied");
    bridge.handle(R"({"type":"quit"})");
    std::filesystem::remove_all(dir);
    // Four pastes are the three screenshots and the text.
    return desktop.pasteboard().items() == copied && composer->received.size() == 4 ? 0 : 1;
}
