// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>

#include "bridge/SelfCheck.h"
#include "content/RichClipboardItem.h"
#include "platform/ByteSource.h"
#include "platform/PasteboardItem.h"
#include "platform/x11/BackgroundOwner.h"
#include "platform/x11/ClipboardServer.h"
#include "platform/x11/ClipboardTargets.h"
#include "platform/x11/X11Workspace.h"
#include "tests/support/HelperProgram.h"
#include "tests/support/ProcessGone.h"
#include "tests/support/TempFiles.h"
#include "tests/x11/ReadyHelper.h"
#include "tests/support/WaitUntil.h"
#include "tests/x11/X11Fixture.h"

namespace pb::x11::test {
namespace {

using namespace std::chrono_literals;

// Tests the X11 clipboard from both sides: board() writes or reads, while xclip, raw X requests
// and helper programs act as the other clients. The first fixture checks what is offered, large
// transfers, change counts and read counts within one process. The later ones let a writer program
// or this desktop give the clipboard up and check which process serves it from then on, byte for
// byte, until another client copies. Contents come from a repeatable byte pattern, so that a
// reader's result can be compared with what was written. Since ownership changes reach other
// clients with a delay, several tests poll before they compare.
std::string binary(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    // 131 is odd, so 256 consecutive bytes hold all 256 values, NUL included, which shows up text
    // handling of binary data. With seed 3 the bytes start 3, 134, 9 (265 - 256).
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) % 256);
    return bytes;
}

// Bytes a screenshot file may hold: the bridge takes only files that start as a PNG does.
std::string pngBytes(std::size_t size, unsigned seed) {
    // The size must be at least 8, as the subtraction is unsigned: pngBytes(3000, 7) is the 8-byte
    // signature and 2992 pattern bytes. It starts as a PNG does but is no image that could be
    // decoded.
    return std::string("\x89PNG\r\n\x1a\n", 8) + binary(size - 8, seed);
}

using TempDir = testing_support::TempFiles;
using testing_support::helperProgram;
using testing_support::runChild;
using testing_support::waitUntilGone;

// Holds one item with five representations whose contents all differ, so that a target answered
// with another one's data is noticed: the HTML has "&amp;amp;" where the plain text has "&".
class X11Clipboard : public X11Test {
protected:
    const std::string html = "<html><body><p><img alt=\"Screenshot 1\" src=\"data:image/png;base64,AAAA\"></p>"
                             "<pre style=\"white-space: pre-wrap\">notes &amp; more</pre></body></html>";
    const std::string png = pngBytes(3000, 7);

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
    // Sorted because the order of targets carries no meaning here. Five representations become
    // eleven names: the plain text is offered under four, the other four under one each, and three
    // are the protocol's own.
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
    // Far more than fits in one X request, so the data has to cross in pieces by the INCR
    // protocol.
    const std::string big = binary(50u << 20, 3);
    PasteboardItem item;
    item.setString(pasteboard_type::html, big);
    item.setString(markerType, "big");
    ASSERT_TRUE(board().clearAndWrite({item}, ClipboardHistory::record));
    const auto read = xclipRead("text/html");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), big.size());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 50 MiB strings on a failure;
    // the size check before it gives the readable hint.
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
        // Keeps a maximum without a lock, as the pieces may be asked for on another thread than
        // the one that checks. A failed exchange reloads seen, so the loop ends once a value at
        // least as large is stored: after 100, a request for 50 changes nothing.
        std::size_t seen = largest.load();
        while (out.size() > seen && !largest.compare_exchange_weak(seen, out.size())) {
        }
        // Relies on the caller to keep offset plus the piece's length within size(); there is no
        // check here.
        std::memcpy(out.data(), bytes_.data() + offset, out.size());
    }
    // Mutable because copy() is const in the interface and still has to record what it was asked
    // for.
    mutable std::atomic<std::size_t> largest{0};

private:
    std::string bytes_;
};

TEST_F(X11Clipboard, GeneratedDataIsServedWholeAPieceAtATime) {
    // 100 bytes fit in one piece; 3 MiB need at least 12 of the 256 KiB allowed below. A new
    // source for each size starts its maximum at 0 again.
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
    // No event mask is needed: the SelectionNotify answer is sent with an empty mask, which
    // delivers it to the client that created the window.
    const xcb_window_t requestor = x->createWindow(0);
    // Targets and the properties to receive them alternate. The pair in the middle asks for
    // something not offered, to show that one refusal does not spoil its neighbours.
    const xcb_atom_t pairs[] = {x->atom("text/html"),   x->atom("PB_A"), x->atom("image/x-missing"),
                                x->atom("PB_B"),        x->atom(markerType), x->atom("PB_C")};
    // The list must be on the window before the conversion is requested, since the owner reads it
    // from there when it answers.
    xcb_change_property(x->get(), XCB_PROP_MODE_REPLACE, requestor, x->atom("PB_PAIRS"), x->atom("ATOM_PAIR"), 32, 6,
                        pairs);
    xcb_convert_selection(x->get(), requestor, x->atom("CLIPBOARD"), x->atom("MULTIPLE"), x->atom("PB_PAIRS"),
                          XCB_CURRENT_TIME);
    Event event;
    // Other events are skipped. The 2 s start anew for each event, and a wait that runs out leaves
    // event empty, which the assertion below catches.
    while ((event = x->waitForEvent(Clock::now() + 2s)) && eventType(*event) != XCB_SELECTION_NOTIFY) {
    }
    ASSERT_TRUE(event);
    EXPECT_EQ(reinterpret_cast<xcb_selection_notify_event_t*>(event.get())->property, x->atom("PB_PAIRS"));
    // The length is counted in 4-byte units, so up to 4 MiB is fetched in one go. The property is
    // left in place.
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
    // The owner puts None in place of the property of a pair it refused. That is the fourth atom,
    // PB_B, at 3 * 4 = 12 bytes; it is copied out because the string's bytes need not be aligned
    // for an atom.
    std::memcpy(&refused, answered.data() + 12, 4);
    EXPECT_EQ(refused, static_cast<xcb_atom_t>(XCB_NONE)) << "a target not offered is refused within MULTIPLE";
}

TEST_F(X11Clipboard, ChangeCountFollowsEveryOwnerChange) {
    const auto start = board().changeCount();
    ASSERT_TRUE(board().clearAndWrite({richItem()}, ClipboardHistory::record));
    const auto afterOurs = board().changeCount();
    EXPECT_GT(afterOurs, start) << "our own write already counts when read right after it";
    EXPECT_EQ(board().changeCount(), afterOurs) << "nobody took the clipboard in between";

    auto xclip = copyWithXclip("theirs");
    ASSERT_TRUE(xclip) << xclip.failure();
    // The owner change reaches our connection as an event some time after xclip is ready, so it is
    // given about 2 s to be counted.
    for (int i = 0; i < 200 && board().changeCount() == afterOurs; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GT(board().changeCount(), afterOurs);
    EXPECT_EQ(board().string(pasteboard_type::plainText), "theirs");
}

TEST_F(X11Clipboard, AForeignClipboardOfSeveralTargetsIsRestoredByteForByte) {
    TempDir dir;
    const std::string foreignHtml = "<meta charset=\"utf-8\"><b>fünf</b>";
    const std::string foreignText = "fünf – five";
    // Pattern bytes without a PNG signature will do: the clipboard has to carry them, not
    // understand them.
    const std::string foreignPng = binary(100'000, 11);
    auto owner = startReadyHelper({helperProgram("x11_foreign_owner"), "offer",
                                   "text/html=" + dir.write("h", foreignHtml),
                                   "UTF8_STRING=" + dir.write("t", foreignText),
                                   "image/png=" + dir.write("p", foreignPng)});
    ASSERT_TRUE(owner) << owner.failure();

    // Must be read before the stage is written, because that write takes the selection from the
    // only client that has this data.
    const auto saved = board().items();
    ASSERT_EQ(saved.size(), 1u);
    PasteboardItem stage;
    stage.setString(pasteboard_type::plainText, "a stage of the paste");
    ASSERT_TRUE(board().clearAndWrite({stage}, ClipboardHistory::skip));
    // The helper's exit shows that it can no longer be the one answering, so the bytes read after
    // the restore come from us.
    const auto lost = owner->wait(5s);
    EXPECT_TRUE(lost && lost->code == 0) << "the foreign owner lost CLIPBOARD to our write";
    // Clipboard managers are told not to record the stage.
    EXPECT_EQ(xclipRead("application/x-copyq-hidden"), "1");
    EXPECT_EQ(xclipRead("x-kde-passwordManagerHint"), "secret");

    // items() gives PasteboardItems and the write wants PasteboardObjects, hence the copy; saved
    // itself stays for the comparison at the end.
    ASSERT_TRUE(board().clearAndWrite(std::vector<PasteboardObject>(saved.begin(), saved.end()),
                                      ClipboardHistory::record));
    // The stage was written with skip and the restore with record, so the hints that hid the stage
    // must be gone, or managers would ignore the user's own item too.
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
    // Taken right after our write, as the point from which reads are counted.
    const auto written = board().changeCount();
    // What clipboard managers and a reader deciding what to ask for do first.
    for (const char* noData : {"TARGETS", "TIMESTAMP", "application/x-copyq-hidden", "x-kde-passwordManagerHint",
                               "image/png"}) {
        // The answers do not matter here, just the count. The first four are answered without any
        // of the item's data; image/png is refused, as the stage holds plain text alone.
        xclipRead(noData);
        EXPECT_EQ(board().dataReadsSince(written), 0u) << noData;
    }
    EXPECT_EQ(xclipRead("UTF8_STRING"), "a stage of the paste");
    EXPECT_EQ(board().dataReadsSince(written), 1u);

    // A large image goes a chunk at a time: a reader that stops after the first
    // answer has read nothing yet.
    PasteboardItem image;
    image.setString(pasteboard_type::png, binary(3u << 20, 5));
    ASSERT_TRUE(board().clearAndWrite({image}, ClipboardHistory::skip));
    const auto large = board().changeCount();
    // This requestor does not delete the property it is given, and in INCR that deletion is what
    // asks for the next piece, so the transfer stays at its first answer.
    const xcb_window_t requestor = x->createWindow(0);
    xcb_convert_selection(x->get(), requestor, x->atom("CLIPBOARD"), x->atom("image/png"), x->atom("PB_STALLED"),
                          XCB_CURRENT_TIME);
    Event event;
    while ((event = x->waitForEvent(Clock::now() + 2s)) && eventType(*event) != XCB_SELECTION_NOTIFY) {
    }
    ASSERT_TRUE(event);
    // A property other than None means the request was accepted, so the zero that follows is not
    // due to a refusal.
    EXPECT_EQ(reinterpret_cast<xcb_selection_notify_event_t*>(event.get())->property, x->atom("PB_STALLED"));
    EXPECT_EQ(board().dataReadsSince(large), 0u) << "the transfer was begun, not finished";
    // A second reader is served to the end although the first transfer is still stalled, and it
    // alone brings the count to 1.
    const auto whole = xclipRead("image/png");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), std::size_t{3} << 20);
    EXPECT_EQ(board().dataReadsSince(large), 1u);
}

// Adds the checks for a clipboard that outlives its writer. write() runs the writer program with
// the fixture's own contents, ownerProcess() finds who serves them now, and the expect helpers
// look at that process, at its data and at its end. An ASSERT that fails inside a helper returns
// from the helper only; the test goes on.
class X11ClipboardAfterExit : public X11Clipboard {
protected:
    // The process that serves CLIPBOARD now, by the owner window's _NET_WM_PID.
    std::optional<pid_t> ownerProcess() { return X11Workspace(*x).processOf(clipboardOwner()); }

    // Our program run afresh in its private mode, not a copy of its starter: its
    // own command line, its one thread, and of the starter's descriptors none
    // (the host's pipes least of all) but /dev/null and its X connection.
    static void expectFreshBackgroundOwner(pid_t pid, const std::string& program) {
        namespace fs = std::filesystem;
        const fs::path proc = "/proc/" + std::to_string(pid);
        // The exe link names the resolved file, so the expected path has its own symlinks resolved
        // before the comparison.
        EXPECT_EQ(fs::read_symlink(proc / "exe"), fs::canonical(program));
        std::ifstream cmdline(proc / "cmdline", std::ios::binary);
        std::vector<std::string> arguments;
        // The kernel ends each argument with a NUL, so splitting there gives exactly the
        // arguments, empty ones included: the program and the switch make two.
        for (std::string argument; std::getline(cmdline, argument, '\0');) arguments.push_back(argument);
        ASSERT_EQ(arguments.size(), 2u);
        EXPECT_EQ(arguments[1], backgroundOwnerSwitch);
        // /proc lists one directory under task for each thread.
        const auto threads = std::distance(fs::directory_iterator(proc / "task"), fs::directory_iterator());
        EXPECT_EQ(threads, 1) << "it serves on its main thread";
        // Counts descriptors above 2 that are sockets. The increment runs only for a socket, so
        // the first passes with 1 and a second fails with 2; any other kind of file fails before
        // it is counted.
        int sockets = 0;
        for (const auto& fd : fs::directory_iterator(proc / "fd")) {
            const std::string target = fs::read_symlink(fd.path()).string();
            if (std::stoi(fd.path().filename().string()) <= 2)
                EXPECT_EQ(target, "/dev/null") << fd.path();
            else
                EXPECT_TRUE(target.starts_with("socket:") && ++sockets == 1) << fd.path() << " -> " << target;
        }
        EXPECT_EQ(sockets, 1) << "its X connection";
    }

    // CLIPBOARD offers exactly `expected` (and the meta targets), each byte for byte.
    void expectServedExactly(const Targets& expected) {
        auto offered = xclipTargets();
        // The three names the protocol itself adds are put in by hand. Sorted lists are compared
        // rather than sets, so a name offered twice is a failure as well.
        std::vector<std::string> names{"MULTIPLE", "TARGETS", "TIMESTAMP"};
        for (const auto& target : expected) names.push_back(target.name);
        std::sort(offered.begin(), offered.end());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(offered, names);
        for (const auto& target : expected) {
            const auto read = xclipRead(target.name);
            ASSERT_TRUE(read) << target.name;
            EXPECT_EQ(read->size(), target.data.size()) << target.name;
            EXPECT_TRUE(*read == target.data.view()) << target.name << " differs";
        }
    }

    // Another client copies; the background owner then goes.
    void expectGoneOnceAnotherClientCopies(pid_t owner) {
        // Kept in a variable until the last read below, because an X selection is answered by its
        // owner and xclip has to be alive to serve "taken".
        auto xclip = copyWithXclip("taken");
        ASSERT_TRUE(xclip) << xclip.failure();
        EXPECT_TRUE(waitUntilGone(owner, 5s)) << "the background owner ends once another client takes CLIPBOARD";
        EXPECT_EQ(xclipRead("UTF8_STRING"), "taken");
    }

    // Runs the writer program and returns how it kept the clipboard.
    std::string write(const TempDir& dir, const std::string& bigHtml = {}) {
        // The order is the one the writer expects: HTML file, PNG file, text, marker. The values
        // match richItem(), so readers can be compared with html and png; an empty bigHtml stands
        // for the usual html.
        auto finished = runChild({helperProgram("x11_writer"), dir.write("html", bigHtml.empty() ? html : bigHtml),
                                  dir.write("png", png), "notes & more", "bundle-42"});
        // The writer's output ends only when no process holds its pipe: its server left the host's stdio.
        EXPECT_EQ(finished.exit.code, 0) << finished.out;
        return finished.out;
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
    expectFreshBackgroundOwner(*server, helperProgram("x11_writer"));
    // Read before xclip starts, so that its takeover cannot slip in ahead of the count it is
    // compared with.
    const auto before = board().changeCount();
    auto xclip = copyWithXclip("taken");
    ASSERT_TRUE(xclip) << xclip.failure();
    for (int i = 0; i < 300 && board().changeCount() == before; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GT(board().changeCount(), before);
    EXPECT_EQ(xclipRead("UTF8_STRING"), "taken");
    EXPECT_TRUE(waitUntilGone(*server, 5s)) << "the background server ends once another owner takes CLIPBOARD";
}

TEST_F(X11ClipboardAfterExit, ALargeClipboardOutlivesItsWriterWhole) {
    TempDir dir;
    // The writer gets the 20 MiB as the path of a file, since an argument could not hold that
    // much.
    const std::string big = binary(20u << 20, 5);
    EXPECT_EQ(write(dir, big), "background-server\n");
    const auto read = xclipRead("text/html");
    ASSERT_TRUE(read);
    EXPECT_TRUE(*read == big);
}

TEST_F(X11ClipboardAfterExit, ARunningClipboardManagerIsHandedEveryTarget) {
    auto manager = startReadyHelper({helperProgram("x11_foreign_owner"), "manager"});
    ASSERT_TRUE(manager) << manager.failure();
    TempDir dir;
    EXPECT_EQ(write(dir), "clipboard-manager\n");
    // The manager takes CLIPBOARD over once the writer is gone.
    for (int i = 0; i < 200 && xclipRead(std::string(markerType)) != "bundle-42"; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(xclipRead(std::string(markerType)), "bundle-42");
    EXPECT_EQ(xclipRead("text/html"), html);
    EXPECT_EQ(xclipRead("image/png"), png);
}

// The manager's word is not enough: the result has to be background-server, and the contents must
// come from a process of our own.
TEST_F(X11ClipboardAfterExit, AManagerThatSaysItSavedButKeepsNothingIsCaughtAndWeServeInstead) {
    auto manager = startReadyHelper({helperProgram("x11_foreign_owner"), "forgetful-manager"});
    ASSERT_TRUE(manager) << manager.failure();
    TempDir dir;
    EXPECT_EQ(write(dir), "background-server\n");
    EXPECT_EQ(xclipRead(std::string(markerType)), "bundle-42");
    EXPECT_EQ(xclipRead("text/html"), html);
    EXPECT_EQ(xclipRead("image/png"), png);
    const auto server = X11Workspace(*x).processOf(clipboardOwner());
    ASSERT_TRUE(server);
    expectFreshBackgroundOwner(*server, helperProgram("x11_writer"));
}

TEST_F(X11ClipboardAfterExit, NothingIsKeptOfAClipboardSomeoneElseTookOver) {
    ASSERT_TRUE(board().clearAndWrite({richItem()}, ClipboardHistory::record));
    auto xclip = copyWithXclip("theirs");
    ASSERT_TRUE(xclip) << xclip.failure();
    // Waits until our connection reads the new owner's text, so that the question below does not
    // depend on how quickly the loss gets through.
    for (int i = 0; i < 200 && board().string(pasteboard_type::plainText) != "theirs"; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(desktop->keepClipboardAfterExit(), KeptClipboard::nothingOwned);
}

TEST_F(X11ClipboardAfterExit, WriteClipboardModeLeavesTheRichItemForEveryone) {
    TempDir dir;
    const std::string shot = dir.write("shot.png", png);
    // The same bundle twice: as an object, to work out the expected item in this process, and as
    // the JSON line the program reads from its standard input.
    const PasteBundle bundle{"bundle-7", {shot}, "a < b & c"};
    const std::string line = R"({"id":"bundle-7","files":[")" + shot + R"("],"text":"a < b & c"})";
    auto finished = runChild({PASTE_BRIDGE_BINARY, "--write-clipboard"}, line + "\n");
    EXPECT_EQ(finished.exit.code, 0);
    EXPECT_EQ(finished.out, "") << "nothing on standard output";

    // Taking the expectation from the same function the item is built with checks the transport;
    // the literal comparisons of the image, text and marker do not depend on it.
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
    EXPECT_EQ(runChild({PASTE_BRIDGE_BINARY, "--write-clipboard"}, missing + "\n").exit.code, 1);
    // An empty standard input has no bundle at all and must fail in the same way. The marker is
    // checked after both failures, so neither may have touched the clipboard.
    EXPECT_EQ(runChild({PASTE_BRIDGE_BINARY, "--write-clipboard"}, "").exit.code, 1);
    EXPECT_EQ(xclipRead(std::string(markerType)), "bundle-7");
}

}  // namespace
}  // namespace pb::x11::test

namespace pb::x11::test {
namespace {

using testing_support::helperProgram;
using testing_support::runChild;

// The large image and the HTML made from it both go through INCR.
TEST_F(X11ClipboardAfterExit, WriteClipboardModesBackgroundOwnerServesEveryTargetByteForByte) {
    TempDir dir;
    const std::string bigPng = pngBytes(5u << 20, 3);
    const std::string shot = dir.write("shot.png", bigPng);
    const PasteBundle bundle{"bundle-8", {shot}, "notes: ü & <b>"};
    const std::string line = R"({"id":"bundle-8","files":[")" + shot + R"("],"text":"notes: ü & <b>"})";
    ASSERT_EQ(runChild({PASTE_BRIDGE_BINARY, "--write-clipboard"}, line + "\n").exit.code, 0);

    const auto owner = ownerProcess();
    ASSERT_TRUE(owner);
    expectFreshBackgroundOwner(*owner, PASTE_BRIDGE_BINARY);
    // Worked out while the screenshot still exists, as the item is built from that file; it is
    // removed just after.
    const auto expected = targetsFor({std::get<PasteboardItem>(richClipboardItem(bundle))});
    // The screenshot file may change or go: what was written is what is served.
    std::filesystem::remove(shot);
    expectServedExactly(expected);
    // The image crossed as a whole file, not regenerated: every byte of it is here.
    EXPECT_EQ(xclipRead("image/png"), bigPng);
    // Comes last because it ends the process that the other checks read from.
    expectGoneOnceAnotherClientCopies(*owner);
}

// What the bridge does at quit with the user's item it restored after a paste.
TEST_F(X11ClipboardAfterExit, TheUsersRestoredItemIsServedByteForByteAfterQuit) {
    TempDir dir;
    const std::string foreignHtml = "<meta charset=\"utf-8\"><b>fünf</b>";
    const std::string foreignText = "fünf – five";
    const std::string foreignPng = binary(4u << 20, 13);
    auto foreign = startReadyHelper({helperProgram("x11_foreign_owner"), "offer",
                                     "text/html=" + dir.write("h", foreignHtml),
                                     "UTF8_STRING=" + dir.write("t", foreignText),
                                     "image/png=" + dir.write("p", foreignPng)});
    ASSERT_TRUE(foreign) << foreign.failure();
    // Saved while the foreign owner still serves it; the write below makes that owner exit.
    const auto saved = board().items();
    ASSERT_EQ(saved.size(), 1u);
    const std::vector<PasteboardObject> restored(saved.begin(), saved.end());
    ASSERT_TRUE(board().clearAndWrite(restored, ClipboardHistory::record));
    const auto lost = foreign->wait(5s);
    EXPECT_TRUE(lost && lost->code == 0) << "the foreign owner lost CLIPBOARD to our restore";

    EXPECT_EQ(desktop->keepClipboardAfterExit(), KeptClipboard::backgroundServer);
    // Said only once the background owner holds CLIPBOARD.
    const auto owner = ownerProcess();
    ASSERT_TRUE(owner);
    // Ruling out our own pid shows that ownership really moved, rather than still being ours.
    EXPECT_NE(*owner, ::getpid());
    desktop.reset();  // our connection and serving thread go, as with the process
    // The keeper was started from this process, so the program it runs is this test's own binary
    // and not the writer.
    expectFreshBackgroundOwner(*owner, std::filesystem::read_symlink("/proc/self/exe"));
    expectServedExactly(targetsFor(restored));
    expectGoneOnceAnotherClientCopies(*owner);
}

// A copy made while the background owner starts is the user's latest: it is not taken back.
TEST_F(X11ClipboardAfterExit, TheBackgroundOwnerNeverTakesANewerCopyOver) {
    const xcb_window_t window = x->createWindow(XCB_EVENT_MASK_PROPERTY_CHANGE);
    // Taken before xclip copies, which makes it older than xclip's ownership. PropertyNotify
    // events carry the server's time, and the window above selects them.
    const auto ours = x->serverTime(window, 1s, [](const xcb_generic_event_t&) {});
    ASSERT_TRUE(ours);
    auto xclip = copyWithXclip("newer");
    ASSERT_TRUE(xclip) << xclip.failure();
    ASSERT_TRUE(testing_support::waitUntil([&] { return xclipRead("UTF8_STRING") == "newer"; }));
    // Claims CLIPBOARD with the earlier time. The X server ignores a claim dated before the
    // selection's last change, so no server comes of it and the newer text stays.
    const auto server = ClipboardServer::takeOver("", {{"UTF8_STRING", Bytes(std::string("older"))}}, {}, *ours);
    EXPECT_FALSE(server);
    EXPECT_EQ(xclipRead("UTF8_STRING"), "newer");
}

// Gives the background owner no time to start, which turns the failure path into something a test
// can reach every time.
class X11ClipboardImpatientKeeper : public X11ClipboardAfterExit {
protected:
    ClipboardLimits limits() const override {
        ClipboardLimits impatient;
        // With 0 ms no start can be quick enough; the other limits keep their defaults.
        impatient.backgroundStartTimeout = 0ms;
        return impatient;
    }
    // Background owners this process started that still run.
    static int backgroundOwnersOfOurs() {
        // Looks through /proc for children of this process. Entries that are not processes have no
        // stat file to read, or not one of this form, and drop out when parsing fails, as does a
        // process that ends meanwhile.
        int found = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string name, state;
            pid_t parent = 0;
            // The name is in parentheses and may hold spaces: read from its end.
            std::getline(stat, name, ')');
            // After the closing parenthesis come the state and then the parent: from "12 (a b) S
            // 7", state is S and parent is 7.
            if (!(stat >> state >> parent) || parent != ::getpid()) continue;
            std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
            const std::string arguments{std::istreambuf_iterator<char>(cmdline), {}};
            // A zombie's command line reads as empty, so a child that has ended is not counted
            // even before it is reaped.
            if (arguments.find(backgroundOwnerSwitch) != std::string::npos) ++found;
        }
        return found;
    }
};

TEST_F(X11ClipboardImpatientKeeper, ABackgroundOwnerSilentTooLongIsEndedAndTheClipboardReportedLost) {
    ASSERT_TRUE(board().clearAndWrite({richItem()}, ClipboardHistory::record));
    EXPECT_EQ(desktop->keepClipboardAfterExit(), KeptClipboard::lost);
    EXPECT_EQ(backgroundOwnersOfOurs(), 0) << "ended, so that it cannot take CLIPBOARD after all";
    // Until now this desktop still owns CLIPBOARD and would answer xclip itself; it has to go
    // before the next check means anything.
    desktop.reset();
    EXPECT_FALSE(xclipRead("UTF8_STRING")) << "nothing serves what was reported lost";
}

// Not started by a starter of ours: it ends with 1 and CLIPBOARD stays as it was.
TEST_F(X11ClipboardAfterExit, TheBackgroundOwnerModeRefusesAnyOtherStart) {
    ASSERT_TRUE(board().clearAndWrite({richItem()}, ClipboardHistory::record));
    // Remembers the owner window, so that even a takeover with the same contents would be noticed.
    const auto before = clipboardOwner();
    TempDir dir;
    const std::string item = dir.write("item", "PBKEPT1\n");
    const std::string mode(backgroundOwnerSwitch);
    // From no variable at all to descriptors of the wrong kind. In the sh rows $0 is the program,
    // $1 the switch and $2 the file, and exec puts the program in the shell's place with the
    // redirected descriptors open.
    const std::vector<std::string> starts[] = {
        {PASTE_BRIDGE_BINARY, mode},
        {"env", "PASTE_BRIDGE_KEPT_CLIPBOARD=", PASTE_BRIDGE_BINARY, mode},
        {"env", "PASTE_BRIDGE_KEPT_CLIPBOARD=3,4", PASTE_BRIDGE_BINARY, mode},
        {"env", "PASTE_BRIDGE_KEPT_CLIPBOARD=0,1", PASTE_BRIDGE_BINARY, mode},
        // A regular file where the memfd belongs, the standard input's pipe where the answer goes.
        {"sh", "-c", "PASTE_BRIDGE_KEPT_CLIPBOARD=3,4 exec \"$0\" \"$1\" 3<\"$2\" 4<&0", PASTE_BRIDGE_BINARY, mode,
         item},
        {"sh", "-c", "PASTE_BRIDGE_KEPT_CLIPBOARD=3,3 exec \"$0\" \"$1\" 3<&0", PASTE_BRIDGE_BINARY, mode},
    };
    for (const auto& argv : starts) {
        std::string shown;
        for (const auto& a : argv) shown += a + " ";
        // The input gives the program a pipe on descriptor 0, which the last two rows pass on
        // under other numbers.
        EXPECT_EQ(runChild(argv, "x").exit.code, 1) << shown;
        // Checked after every start, so a failure names the command line that took the clipboard.
        EXPECT_EQ(clipboardOwner(), before) << shown;
    }
    EXPECT_EQ(xclipRead(std::string(markerType)), "bundle-42");
    // Anywhere but first, the switch is ignored as every unknown argument is.
    const auto selfTest = runChild({PASTE_BRIDGE_BINARY, "--self-test", mode});
    // Exit code 0 and the pass line show that the self-test ran, although the switch was among the
    // arguments.
    EXPECT_EQ(selfTest.exit.code, 0);
    EXPECT_EQ(selfTest.out, std::string(selfCheckPassLine) + "\n");
}

}  // namespace
}  // namespace pb::x11::test
