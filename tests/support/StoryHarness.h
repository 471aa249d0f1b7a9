// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "platform/PasteboardItem.h"
#include "tests/support/BridgeHarness.h"
#include "tests/support/Scenes.h"
#include "tests/support/TinyPng.h"

namespace pb::testing_support {

// A started bridge on a simulated desktop, real screenshot files, and the
// user's clipboard holding a copied bundle ("b1") as several types at once.
struct Story : testing::Test {
    BridgeHarness h;
    TempFiles files;
    // `shots` holds the paths and `shotBytes` the contents of the same files at the same index;
    // SetUp() fills both with three entries.
    std::vector<std::string> shots;
    std::vector<std::string> shotBytes;
    PasteboardItem userClipboard;

    void SetUp() override {
        const std::uint8_t colours[3][3] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}};
        // The pictures are 40, 50 and 60 pixels wide and differ in colour, so a test can tell
        // which one it got.
        for (int i = 0; i < 3; ++i) {
            shotBytes.push_back(solidPng(40 + 10 * i, 30, colours[i][0], colours[i][1], colours[i][2]));
            shots.push_back(files.write("shot" + std::to_string(i + 1) + ".png", shotBytes.back()));
        }
        // All four types go into one item, because userClipboardIsBack() later compares the
        // pasteboard with exactly this item.
        userClipboard.setString(pasteboard_type::html, "<p>copied</p>");
        userClipboard.setString(pasteboard_type::plainText, "copied");
        userClipboard.setData(pasteboard_type::png, Bytes(shotBytes[0]));
        userClipboard.setString(markerType, "b1");
        // The user's copy comes before the start, so the bridge begins with a clipboard that is
        // already filled. The lines taken afterwards are dropped, which keeps start-up output out
        // of a test's expectations.
        h.desktop.otherApplicationWrites({userClipboard});
        h.bridge.start();
        h.take();
    }

    // Pastes its arguments into the JSON unescaped, so `notes` and `id` must already be valid
    // inside a JSON string. `count` may be 0 to 3, the number of shots: 2 gives
    // "files":["<shot1>","<shot2>"], the comma coming before each path but the first.
    std::string bundleJson(std::size_t count, const std::string& notes, const std::string& id = "b1") const {
        std::string json = R"({"id":")" + id + R"(","files":[)";
        for (std::size_t i = 0; i < count; ++i) json += (i ? ",\"" : "\"") + shots[i] + "\"";
        return json + R"(],"text":")" + notes + "\"}";
    }
    // The default notes hold a backslash and an n, not a line break: JSON decodes the pair to a
    // newline, while the command itself stays on one line.
    void arm(std::size_t count, const std::string& notes = "Notes\\nline two") {
        h.send(R"({"type":"arm","bundle":)" + bundleJson(count, notes) + "}");
    }
    void requestPaste(const std::string& requestId, std::size_t count, const std::string& notes = "Notes") {
        h.send(R"({"type":"paste","requestId":")" + requestId + R"(","bundle":)" + bundleJson(count, notes) + "}");
    }
    // The user presses and releases Command-V.
    void userPastes(std::uint64_t flags = event_flag::command) {
        h.desktop.keyDown(Key::v, flags);
        h.desktop.keyUp(Key::v, flags);
        h.desktop.scheduler().runReady();
    }
    void run(std::chrono::milliseconds span) { h.desktop.scheduler().runFor(span); }

    // What landed in `node`, one entry per paste, as "type=value" of each item.
    static std::vector<std::vector<std::string>> landed(const sim::Node& node) {
        std::vector<std::vector<std::string>> out;
        for (const auto& items : node->received) {
            // The items of one paste are flattened into one list in order, so the boundaries
            // between items do not show. A PNG is described by its size alone, which keeps binary
            // data out of failure messages.
            std::vector<std::string> described;
            for (const auto& item : items)
                for (const auto& r : item.representations())
                    described.push_back(r.type + "=" + (r.type == pasteboard_type::png ? std::to_string(r.data.size()) + " bytes"
                                                                                         : std::string(r.data.view())));
            out.push_back(described);
        }
        return out;
    }
    std::vector<sim::PostedEvent> postedTo(ProcessId pid) const {
        std::vector<sim::PostedEvent> out;
        for (const auto& posted : h.desktop.postedEvents())
            if (posted.pid == pid) out.push_back(posted);
        return out;
    }
    // The lines written, without the status reports.
    std::vector<std::string> outcomes() {
        // rfind at position 0 tests only the start of the line, so a status line is recognised by
        // having `type` as its first key.
        std::vector<std::string> out;
        for (auto& line : h.take())
            if (line.rfind("{\"type\":\"status\"", 0) != 0) out.push_back(line);
        return out;
    }
    bool userClipboardIsBack() { return h.desktop.pasteboard().items() == std::vector<PasteboardItem>{userClipboard}; }

    static std::string pngOf(std::size_t bytes) { return "png=" + std::to_string(bytes) + " bytes"; }
    static std::string errorLine(std::string_view message) {
        return "{\"type\":\"error\",\"message\":\"" + std::string(message) + "\"}\n";
    }
    // The reason branch first closes the message string, and the common ending closes whichever
    // string is open. Without a reason the line ends "message":"m"}, with one it ends
    // "message":"m","reason":"r"}.
    static std::string resultLine(const std::string& id, std::string_view message, std::string_view reason = {}) {
        return R"({"type":"paste-result","requestId":")" + id + R"(","success":false,"count":0,"message":")" +
               std::string(message) + (reason.empty() ? "" : R"(","reason":")" + std::string(reason)) + "\"}\n";
    }
    static std::string successLine(const std::string& id, int count) {
        return R"({"type":"paste-result","requestId":")" + id + R"(","success":true,"count":)" + std::to_string(count) + "}\n";
    }
};

}  // namespace pb::testing_support
