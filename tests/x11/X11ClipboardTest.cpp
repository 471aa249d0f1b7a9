// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>

#include "content/RichClipboardItem.h"
#include "platform/ByteSource.h"
#include "platform/PasteboardItem.h"
#include "platform/x11/X11Workspace.h"
#include "tests/support/TempFiles.h"
#include "tests/x11/X11Fixture.h"

namespace pb::x11::test {
namespace {

using namespace std::chrono_literals;

std::string binary(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) % 256);
    return bytes;
}

using TempDir = testing_support::TempFiles;

class X11Clipboard : public X11Test {
protected:
    const std::string html = "<html><body><p><img alt=\"Screenshot 1\" src=\"data:image/png;base64,AAAA\"></p>"
                             "<pre style=\"white-space: pre-wrap\">notes &amp; more</pre></body></html>";
    const std::string png = binary(3000, 7);

    PasteboardItem richItem() const {
        PasteboardItem item;
        item.setString(pasteboard_type::richText, "{\\rtf1 notes & more}");
        item.setString(pasteboard_type::html, html);
        item.setString(pasteboard_type::plainText, "notes & more");
        item.setString(pasteboard_type::png, png);
        item.setString(markerType, "bundle-42");
        return item;
    }
};

TEST_F(X11Clipboard, XclipSeesEveryRepresentationOfTheRichItemExactly) {
    ASSERT_TRUE(board().clearAndWrite({richItem()}, ClipboardHistory::record));
    auto targets = xclipTargets();
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (std::vector<std::string>{"MULTIPLE", "STRING", "TARGETS", "TIMESTAMP", "UTF8_STRING",
                                                 std::string(markerType), "image/png", "text/html", "text/plain",
                                                 "text/plain;charset=utf-8", "text/rtf"}));
    const std::pair<std::string, std::string> expected[] = {
        {"text/html", html},
        {"image/png", png},
        {"UTF8_STRING", "notes & more"},
        {"STRING", "notes & more"},
        {"text/rtf", "{\\rtf1 notes & more}"},
        {std::string(markerType), "bundle-42"},
    };
    for (const auto& [target, bytes] : expected) EXPECT_EQ(xclipRead(target), bytes) << target;
    EXPECT_EQ(xclipRead("application/x-not-offered"), std::nullopt);
    EXPECT_EQ(board().string(markerType), "bundle-42");
}

TEST_F(X11Clipboard, FiftyMegabytesGoThroughIncrWhole) {
    const std::string big = binary(50u << 20, 3);
    PasteboardItem item;
    item.setString(pasteboard_type::html, big);
    item.setString(markerType, "big");
    ASSERT_TRUE(board().clearAndWrite({item}, ClipboardHistory::record));
    const auto read = xclipRead("text/html");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), big.size());
    EXPECT_TRUE(*read == big);
    const auto ours = board().data(pasteboard_type::html);
    ASSERT_TRUE(ours);
    EXPECT_TRUE(ours->view() == big);
}

// Bytes made on request, recording the largest piece it was asked for.
class CountingSource : public ByteSource {
public:
    explicit CountingSource(std::string bytes) : bytes_(std::move(bytes)) {}
    std::size_t size() const override { return bytes_.size(); }
    void copy(std::size_t offset, std::span<std::uint8_t> out) const override {
        std::size_t seen = largest.load();
        while (out.size() > seen && !largest.compare_exchange_weak(seen, out.size())) {
        }
        std::memcpy(out.data(), bytes_.data() + offset, out.size());
    }
    mutable std::atomic<std::size_t> largest{0};

private:
    std::string bytes_;
};

TEST_F(X11Clipboard, GeneratedDataIsServedWholeAPieceAtATime) {
    for (const std::size_t size : {std::size_t{100}, std::size_t{3} << 20}) {
        const std::string bytes = binary(size, 9);
        auto source = std::make_shared<CountingSource>(bytes);
        PasteboardItem item;
        item.setData(pasteboard_type::html, Bytes::generated(source));
        ASSERT_TRUE(board().clearAndWrite({item}, ClipboardHistory::record));
        const auto read = xclipRead("text/html");
        ASSERT_TRUE(read);
        EXPECT_EQ(read->size(), bytes.size());
        EXPECT_TRUE(*read == bytes) << size << " bytes";
        EXPECT_LE(source->largest.load(), std::size_t{256} << 10) << "never made whole to be served";
    }
}

TEST_F(X11Clipboard, ServingGoesOnWhileTheMainThreadIsBusy) {
    ASSERT_TRUE(board().clearAndWrite({richItem()}, ClipboardHistory::record));
    // The main thread is inside this test for the whole read: no event loop of ours runs.
    EXPECT_EQ(xclipRead("text/html"), html);
}

TEST_F(X11Clipboard, MultipleConvertsSeveralTargetsAtOnce) {
    ASSERT_TRUE(board().clearAndWrite({richItem()}, ClipboardHistory::record));
    const xcb_window_t requestor = x->createWindow(0);
    const xcb_atom_t pairs[] = {x->atom("text/html"),   x->atom("PB_A"), x->atom("image/x-missing"),
                                x->atom("PB_B"),        x->atom(markerType), x->atom("PB_C")};
    xcb_change_property(x->get(), XCB_PROP_MODE_REPLACE, requestor, x->atom("PB_PAIRS"), x->atom("ATOM_PAIR"), 32, 6,
                        pairs);
    xcb_convert_selection(x->get(), requestor, x->atom("CLIPBOARD"), x->atom("MULTIPLE"), x->atom("PB_PAIRS"),
                          XCB_CURRENT_TIME);
    Event event;
    while ((event = x->waitForEvent(Clock::now() + 2s)) && eventType(*event) != XCB_SELECTION_NOTIFY) {
    }
    ASSERT_TRUE(event);
    EXPECT_EQ(reinterpret_cast<xcb_selection_notify_event_t*>(event.get())->property, x->atom("PB_PAIRS"));
    auto read = [&](const char* property) {
        XPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            x->get(), xcb_get_property(x->get(), 0, requestor, x->atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
            nullptr));
        return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                           static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
    };
    EXPECT_EQ(read("PB_A"), html);
    EXPECT_EQ(read("PB_C"), "bundle-42");
    const std::string answered = read("PB_PAIRS");
    ASSERT_EQ(answered.size(), sizeof pairs);
    xcb_atom_t refused;
    std::memcpy(&refused, answered.data() + 12, 4);
    EXPECT_EQ(refused, static_cast<xcb_atom_t>(XCB_NONE)) << "a target not offered is refused within MULTIPLE";
}

TEST_F(X11Clipboard, ChangeCountFollowsEveryOwnerChange) {
    const auto start = board().changeCount();
    ASSERT_TRUE(board().clearAndWrite({richItem()}, ClipboardHistory::record));
    const auto afterOurs = board().changeCount();
    EXPECT_GT(afterOurs, start) << "our own write already counts when read right after it";
    EXPECT_EQ(board().changeCount(), afterOurs) << "nobody took the clipboard in between";

    auto xclip = Running::start({"xclip", "-quiet", "-selection", "clipboard", "-i"}, "theirs", false);
    ASSERT_TRUE(xclip);
    for (int i = 0; i < 200 && board().changeCount() == afterOurs; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GT(board().changeCount(), afterOurs);
    EXPECT_EQ(board().string(pasteboard_type::plainText), "theirs");
}

TEST_F(X11Clipboard, AForeignClipboardOfSeveralTargetsIsRestoredByteForByte) {
    TempDir dir;
    const std::string foreignHtml = "<meta charset=\"utf-8\"><b>fünf</b>";
    const std::string foreignText = "fünf – five";
    const std::string foreignPng = binary(100'000, 11);
    auto owner = Running::start({helper("x11_foreign_owner"), "offer", "text/html=" + dir.write("h", foreignHtml),
                                 "UTF8_STRING=" + dir.write("t", foreignText),
                                 "image/png=" + dir.write("p", foreignPng)});
    ASSERT_TRUE(owner);

    const auto saved = board().items();
    ASSERT_EQ(saved.size(), 1u);
    PasteboardItem stage;
    stage.setString(pasteboard_type::plainText, "a stage of the paste");
    ASSERT_TRUE(board().clearAndWrite({stage}, ClipboardHistory::skip));
    EXPECT_EQ(owner->wait(5s), 0) << "the foreign owner lost CLIPBOARD to our write";
    // Clipboard managers are told not to record the stage.
    EXPECT_EQ(xclipRead("application/x-copyq-hidden"), "1");
    EXPECT_EQ(xclipRead("x-kde-passwordManagerHint"), "secret");

    ASSERT_TRUE(board().clearAndWrite(std::vector<PasteboardObject>(saved.begin(), saved.end()),
                                      ClipboardHistory::record));
    const auto restored = xclipTargets();
    for (const char* hint : {"application/x-copyq-hidden", "x-kde-passwordManagerHint"})
        EXPECT_EQ(std::find(restored.begin(), restored.end(), hint), restored.end()) << hint;
    EXPECT_EQ(xclipRead("text/html"), foreignHtml);
    EXPECT_EQ(xclipRead("UTF8_STRING"), foreignText);
    EXPECT_EQ(xclipRead("image/png"), foreignPng);
    EXPECT_EQ(board().items(), saved);
}

TEST_F(X11Clipboard, OnlyAWholeAnswerWithDataCountsAsARead) {
    PasteboardItem stage;
    stage.setString(pasteboard_type::plainText, "a stage of the paste");
    ASSERT_TRUE(board().clearAndWrite({stage}, ClipboardHistory::skip));
    const auto written = board().changeCount();
    // What clipboard managers and a reader deciding what to ask for do first.
    for (const char* noData : {"TARGETS", "TIMESTAMP", "application/x-copyq-hidden", "x-kde-passwordManagerHint",
                               "image/png"}) {
        xclipRead(noData);
        EXPECT_EQ(board().dataRequestedSince(written), false) << noData;
    }
    EXPECT_EQ(xclipRead("UTF8_STRING"), "a stage of the paste");
    EXPECT_EQ(board().dataRequestedSince(written), true);

    // A large image goes a chunk at a time: a reader that stops after the first
    // answer has read nothing yet.
    PasteboardItem image;
    image.setString(pasteboard_type::png, binary(3u << 20, 5));
    ASSERT_TRUE(board().clearAndWrite({image}, ClipboardHistory::skip));
    const auto large = board().changeCount();
    const xcb_window_t requestor = x->createWindow(0);
    xcb_convert_selection(x->get(), requestor, x->atom("CLIPBOARD"), x->atom("image/png"), x->atom("PB_STALLED"),
                          XCB_CURRENT_TIME);
    Event event;
    while ((event = x->waitForEvent(Clock::now() + 2s)) && eventType(*event) != XCB_SELECTION_NOTIFY) {
    }
    ASSERT_TRUE(event);
    EXPECT_EQ(reinterpret_cast<xcb_selection_notify_event_t*>(event.get())->property, x->atom("PB_STALLED"));
    EXPECT_EQ(board().dataRequestedSince(large), false) << "the transfer was begun, not finished";
    const auto whole = xclipRead("image/png");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), std::size_t{3} << 20);
    EXPECT_EQ(board().dataRequestedSince(large), true);
}

class X11ClipboardAfterExit : public X11Clipboard {
protected:
    // Runs the writer program and returns how it kept the clipboard.
    std::string write(const TempDir& dir, const std::string& bigHtml = {}) {
        auto finished = run({helper("x11_writer"), dir.write("html", bigHtml.empty() ? html : bigHtml),
                             dir.write("png", png), "notes & more", "bundle-42"});
        // The writer's output ends only when no process holds its pipe: its server left the host's stdio.
        EXPECT_EQ(finished.exitCode, 0) << finished.output;
        return finished.output;
    }
};

TEST_F(X11ClipboardAfterExit, TheClipboardOutlivesItsWriterUntilAnotherOwnerTakesIt) {
    TempDir dir;
    EXPECT_EQ(write(dir), "background-server\n");
    EXPECT_EQ(xclipRead("text/html"), html);
    EXPECT_EQ(xclipRead("image/png"), png);
    EXPECT_EQ(xclipRead(std::string(markerType)), "bundle-42");

    X11Workspace workspace(*x);
    const auto server = workspace.processOf(clipboardOwner());
    ASSERT_TRUE(server);
    ASSERT_TRUE(!waitUntilGone(*server, 0ms)) << "the serving process is alive and names itself";
    const auto before = board().changeCount();
    auto xclip = Running::start({"xclip", "-quiet", "-selection", "clipboard", "-i"}, "taken", false);
    ASSERT_TRUE(xclip);
    for (int i = 0; i < 300 && board().changeCount() == before; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GT(board().changeCount(), before);
    EXPECT_EQ(xclipRead("UTF8_STRING"), "taken");
    EXPECT_TRUE(waitUntilGone(*server, 5s)) << "the background server ends once another owner takes CLIPBOARD";
}

TEST_F(X11ClipboardAfterExit, ALargeClipboardOutlivesItsWriterWhole) {
    TempDir dir;
    const std::string big = binary(20u << 20, 5);
    EXPECT_EQ(write(dir, big), "background-server\n");
    const auto read = xclipRead("text/html");
    ASSERT_TRUE(read);
    EXPECT_TRUE(*read == big);
}

TEST_F(X11ClipboardAfterExit, ARunningClipboardManagerIsHandedEveryTarget) {
    auto manager = Running::start({helper("x11_foreign_owner"), "manager"});
    ASSERT_TRUE(manager);
    TempDir dir;
    EXPECT_EQ(write(dir), "clipboard-manager\n");
    // The manager takes CLIPBOARD over once the writer is gone.
    for (int i = 0; i < 200 && xclipRead(std::string(markerType)) != "bundle-42"; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(xclipRead(std::string(markerType)), "bundle-42");
    EXPECT_EQ(xclipRead("text/html"), html);
    EXPECT_EQ(xclipRead("image/png"), png);
}

TEST_F(X11ClipboardAfterExit, NothingIsKeptOfAClipboardSomeoneElseTookOver) {
    ASSERT_TRUE(board().clearAndWrite({richItem()}, ClipboardHistory::record));
    auto xclip = Running::start({"xclip", "-quiet", "-selection", "clipboard", "-i"}, "theirs", false);
    ASSERT_TRUE(xclip);
    for (int i = 0; i < 200 && board().string(pasteboard_type::plainText) != "theirs"; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(desktop->keepClipboardAfterExit(), KeptClipboard::nothingOwned);
}

TEST_F(X11ClipboardAfterExit, WriteClipboardModeLeavesTheRichItemForEveryone) {
    TempDir dir;
    const std::string shot = dir.write("shot.png", png);
    const PasteBundle bundle{"bundle-7", {shot}, "a < b & c"};
    const std::string line = R"({"id":"bundle-7","files":[")" + shot + R"("],"text":"a < b & c"})";
    auto finished = run({PASTE_BRIDGE_BINARY, "--write-clipboard"}, line + "\n");
    EXPECT_EQ(finished.exitCode, 0);
    EXPECT_EQ(finished.output, "") << "nothing on standard output";

    const auto item = std::get<PasteboardItem>(richClipboardItem(bundle));
    const auto targets = xclipTargets();
    for (const char* target : {"text/rtf", "text/html", "UTF8_STRING", "image/png", "com.tessmaro.murelo.bundle"})
        EXPECT_NE(std::find(targets.begin(), targets.end(), target), targets.end()) << target;
    EXPECT_EQ(xclipRead("text/html"), item.string(pasteboard_type::html));
    EXPECT_EQ(xclipRead("text/rtf"), item.string(pasteboard_type::richText));
    EXPECT_EQ(xclipRead("image/png"), png) << "one screenshot goes as its own bytes";
    EXPECT_EQ(xclipRead("UTF8_STRING"), "a < b & c");
    EXPECT_EQ(xclipRead(std::string(markerType)), "bundle-7");

    // A failed run leaves the clipboard as it was.
    const std::string missing = R"({"id":"other","files":[")" + dir.write("x", "") + R"(.png"],"text":""})";
    EXPECT_EQ(run({PASTE_BRIDGE_BINARY, "--write-clipboard"}, missing + "\n").exitCode, 1);
    EXPECT_EQ(run({PASTE_BRIDGE_BINARY, "--write-clipboard"}, "").exitCode, 1);
    EXPECT_EQ(xclipRead(std::string(markerType)), "bundle-7");
}

}  // namespace
}  // namespace pb::x11::test
