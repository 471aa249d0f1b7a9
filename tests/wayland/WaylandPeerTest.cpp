// SPDX-License-Identifier: Apache-2.0
// The data-control pasteboard against real clients of the same compositor:
// wl-copy and wl-paste (wl-clipboard), and a source that hangs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/wayland/DataControlPasteboard.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HelperProgram.h"
#include "tests/x11/ReadyHelper.h"
#include "tests/support/WaitUntil.h"

namespace pb::wayland {
namespace {

using testing_support::ChildProcess;
using testing_support::helperProgram;
using testing_support::runChild;
using x11::test::startReadyHelper;

// Bytes that no text filter would pass through unchanged: every value, NULs included.
std::string image(std::size_t size) {
    // The eight bytes a PNG file starts with; what follows is noise, so nothing can decode the
    // result as a picture. A size below eight still gives these eight bytes.
    std::string bytes("\x89PNG\r\n\x1a\n", 8);
    bytes.reserve(size);
    std::uint32_t state = 12345;
    while (bytes.size() < size) {
        // A fixed seed and unsigned wrap-around make the bytes the same on each run, so a failure
        // repeats. The first step gives state 3554416254, and its bits 16 to 23 make the ninth
        // byte 0xdc. The low bits would not do: in a generator like this they repeat after a few
        // steps.
        state = state * 1103515245u + 12345u;
        bytes.push_back(static_cast<char>(state >> 16));
    }
    return bytes;
}

// Without --no-newline wl-paste may add a newline to text, which would break the exact
// comparisons. The exit code is checked with EXPECT, since ASSERT cannot be used in a function
// that returns a value; after a failure the caller still gets whatever output there was.
std::string wlPaste(const std::string& type) {
    auto pasted = runChild({"wl-paste", "--no-newline", "--type", type});
    EXPECT_EQ(pasted.exit.code, 0) << "wl-paste --type " << type;
    return pasted.out;
}

// Splits the listing at newlines, keeping the order of the offer, which the callers' comparison
// relies on. "a\nb\n" gives a and b: after the last newline start equals the size, so no empty
// entry follows. No output gives an empty list.
std::vector<std::string> wlPasteTypes() {
    std::vector<std::string> types;
    const auto listed = runChild({"wl-paste", "--list-types"}).out;
    for (std::size_t start = 0; start < listed.size();) {
        const auto end = listed.find('\n', start);
        // For a last line without a newline end is npos; the length is then larger than what is
        // left, and substr stops at the end of the text.
        types.push_back(listed.substr(start, end - start));
        start = end == std::string::npos ? listed.size() : end + 1;
    }
    return types;
}

class WaylandPeerTest : public testing::Test {
protected:
    // A skip or a failed ASSERT here keeps the test body from running, so the tests can use board
    // without checking it.
    void SetUp() override {
        if (!std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no Wayland compositor (tests/wayland/run-clipboard.sh starts one)";
        auto opened = openDataControlPasteboard();
        ASSERT_TRUE(opened) << opened.failure();
        board = opened.take();
    }
    // gtest runs this even when SetUp skipped or failed, and board is null then.
    void TearDown() override {
        // A wl-copy still serving ends once its selection is replaced.
        if (board) board->clearAndWrite({}, ClipboardHistory::record);
    }
    // Null until SetUp opens it. gtest builds a new fixture for each test, so change counts and a
    // watched type do not carry over from one test's object to the next.
    std::unique_ptr<DataControlPasteboard> board;
};

TEST_F(WaylandPeerTest, WlPasteReadsEveryTypeWeWriteByteForByte) {
    // 6 MiB is far more than a pipe holds, so the item cannot be handed over in a single write.
    const std::string png = image(6 << 20);
    PasteboardItem rich;
    rich.setData(pasteboard_type::png, Bytes(png));
    rich.setString(pasteboard_type::html, "<p>notes: héllo</p>");
    rich.setString(pasteboard_type::plainText, "notes: héllo");
    rich.setString(markerType, "bundle-42");
    // The length is given because a string built from the bare literal would end at the NUL, after
    // one byte.
    rich.setData("application/x-private", Bytes(std::string("a\0b", 3)));
    ASSERT_TRUE(board->clearAndWrite({rich}, ClipboardHistory::skip));

    // Five types set become eight names: plain text goes out under two, and ClipboardHistory::skip
    // adds the last two.
    EXPECT_EQ(wlPasteTypes(), (std::vector<std::string>{"image/png", "text/html", "text/plain;charset=utf-8",
                                                        "UTF8_STRING", std::string(markerType), "application/x-private",
                                                        "application/x-copyq-hidden", "x-kde-passwordManagerHint"}))
        << "every type in our order, then the hints that keep a stage out of clipboard history";
    const std::pair<std::string, std::string> expected[] = {
        {"image/png", png},
        {"text/html", "<p>notes: héllo</p>"},
        {"text/plain;charset=utf-8", "notes: héllo"},
        {"UTF8_STRING", "notes: héllo"},
        {std::string(markerType), "bundle-42"},
        {"application/x-private", std::string("a\0b", 3)},
        {"x-kde-passwordManagerHint", "secret"},
    };
    for (const auto& [type, bytes] : expected) {
        const auto pasted = wlPaste(type);
        EXPECT_EQ(pasted.size(), bytes.size()) << type;
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary; the
        // size check above gives the useful detail.
        EXPECT_TRUE(pasted == bytes) << type << " differs";
    }
}

TEST_F(WaylandPeerTest, OnlyAWholeReadOfDataCountsAsARead) {
    PasteboardItem stage;
    // Large enough that a reader leaving after 100 bytes goes while most of the data is still
    // unsent. A small item could sit whole in the pipe by then, and the cut-off case would prove
    // nothing.
    stage.setData(pasteboard_type::png, Bytes(image(3 << 20)));
    ASSERT_TRUE(board->clearAndWrite({stage}, ClipboardHistory::skip));
    // The count just after our write is the reference for the reads counted below. Comparing with
    // 0u also demands that there is a value, which is absent once the selection is no longer ours.
    const auto written = board->changeCount();
    EXPECT_EQ(board->dataReadsSince(written), 0u);

    wlPasteTypes();
    wlPaste("x-kde-passwordManagerHint");
    EXPECT_EQ(board->dataReadsSince(written), 0u) << "listing the types and reading a hint read no data";

    // A reader that goes after 100 bytes: our write meets a closed pipe, which must cost
    // neither the process (SIGPIPE is not ignored in this test) nor the item.
    const auto cut = runChild({"sh", "-c", "wl-paste --type image/png | head -c 100 | wc -c"});
    // Shows that the reader did get data before it went; without this, a zero count below could
    // just mean that nothing was served.
    EXPECT_EQ(cut.out, "100\n");
    EXPECT_EQ(board->dataReadsSince(written), 0u) << "a reader cut off midway has read nothing";

    // The same item is read whole after the cut-off attempt, so the count moves from 0 to 1 and
    // the earlier zeros are not those of a counter that stands still.
    EXPECT_EQ(wlPaste("image/png").size(), std::size_t{3} << 20);
    EXPECT_EQ(board->dataReadsSince(written), 1u);
    EXPECT_EQ(board->changeCount(), written) << "reads change nothing";
}

TEST_F(WaylandPeerTest, AReaderThatStopsTakingHoldsUpNoOther) {
    const std::string png = image(4 << 20);
    PasteboardItem stage;
    stage.setData(pasteboard_type::png, Bytes(png));
    ASSERT_TRUE(board->clearAndWrite({stage}, ClipboardHistory::skip));
    // This reader writes into a pipe nobody empties: once it is full the reader stops
    // taking ours, with megabytes still to come.
    char dir[] = "/tmp/pb-wayland-stall-XXXXXX";
    // mkdtemp writes the final name over the X's, so dir has to be a writable array and is used
    // for the path only after this call.
    ASSERT_TRUE(mkdtemp(dir));
    const std::string fifo = std::string(dir) + "/out";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opened before the writer starts: the shell's redirection into a fifo blocks until a reader
    // exists. O_NONBLOCK lets this open return though there is no writer yet, and O_CLOEXEC keeps
    // the read end out of the programs started below.
    FileDescriptor neverRead(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(neverRead);
    // The path arrives as $0, so the shell does not parse it as part of the script. With exec,
    // wl-paste takes the shell's place, and the handle refers to the reader itself.
    auto stalled = ChildProcess::start({"sh", "-c", "exec wl-paste --type image/png > \"$0\"", fifo}).take();
    ASSERT_TRUE(stalled);
    EXPECT_TRUE(wlPaste("image/png") == png) << "a second reader gets every byte meanwhile";
    const auto before = board->changeCount();
    // With --foreground wl-copy does not fork into the background, so the process held here is the
    // one that serves the selection.
    auto copier = ChildProcess::start({"wl-copy", "--foreground", "--type", "text/plain;charset=utf-8", "later"});
    ASSERT_TRUE(copier) << copier.failure();
    EXPECT_TRUE(testing_support::waitUntil([&] { return board->changeCount() != before; })) << "selection events still come in";
    EXPECT_EQ(board->string(pasteboard_type::plainText), "later");
    stalled.reset();
    neverRead.reset();
    ::unlink(fifo.c_str());
    ::rmdir(dir);
}

TEST_F(WaylandPeerTest, WeReadWhatWlCopyWrote) {
    const std::string png = image(5 << 20);
    // Taken before wl-copy starts, so the change cannot slip in between the count and the wait.
    const auto before = board->changeCount();
    auto copier = ChildProcess::start({"wl-copy", "--foreground", "--type", "image/png"}, {.input = true});
    ASSERT_TRUE(copier) << copier.failure();
    ASSERT_TRUE(copier->send(png));
    // wl-copy reads its input to the end of file; while this pipe stays open it would go on
    // waiting for more.
    copier->closeInput();
    ASSERT_TRUE(testing_support::waitUntil([&] { return board->changeCount() != before; }));
    const auto read = board->data(pasteboard_type::png);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), png.size());
    EXPECT_TRUE(read->view() == png);
    const auto items = board->items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].types(), std::vector<std::string>{std::string(pasteboard_type::png)});
    EXPECT_TRUE(items[0].data(pasteboard_type::png)->view() == png);

    // Text as wl-copy offers it (several text names): one plain-text type, the same bytes.
    const auto again = board->changeCount();
    // A second wl-copy takes the selection over, which is also what lets the first one finish.
    auto text = ChildProcess::start({"wl-copy", "--foreground", "héllo wörld"});
    ASSERT_TRUE(text) << text.failure();
    ASSERT_TRUE(testing_support::waitUntil([&] { return board->changeCount() != again; }));
    const auto replaced = copier->wait(std::chrono::seconds(10));
    EXPECT_TRUE(replaced && replaced->code == 0) << "the image's wl-copy ends once its selection is replaced";
    EXPECT_EQ(board->string(pasteboard_type::plainText), "héllo wörld");
    const auto textItems = board->items();
    ASSERT_EQ(textItems.size(), 1u);
    EXPECT_EQ(textItems[0].string(pasteboard_type::plainText), "héllo wörld");
}

TEST_F(WaylandPeerTest, AHungSourceCostsABoundedWaitAndKeepsWhatItGave) {
    const auto before = board->changeCount();
    // A type with "|" and a text is answered with that text; the bare image/png is offered but
    // never written. It stands between the two others, so the test can tell what is kept before
    // the hang from what is skipped after it.
    auto source = startReadyHelper({helperProgram("wayland_stuck_source"), "text/plain;charset=utf-8|answered", "image/png",
                                    "text/html|never asked"});
    ASSERT_TRUE(source) << source.failure();
    ASSERT_TRUE(testing_support::waitUntil([&] { return board->changeCount() != before; }));

    EXPECT_EQ(board->data(pasteboard_type::png), std::nullopt) << "a type its source never writes reads as absent";
    EXPECT_EQ(board->string(pasteboard_type::plainText), "answered") << "the types it answers still read";
    // text/html does have an answer ready, so its absence here shows that reading stopped at
    // image/png rather than that html failed too.
    const auto items = board->items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].types(), std::vector<std::string>{std::string(pasteboard_type::plainText)})
        << "what came before the hung type is kept; nothing after it is asked";

    // Our own writes and serving are untouched by the wait.
    PasteboardItem mine;
    mine.setString(pasteboard_type::plainText, "ours again");
    // This write replaces the helper's selection, and that is what lets the helper exit below.
    ASSERT_TRUE(board->clearAndWrite({mine}, ClipboardHistory::record));
    EXPECT_EQ(wlPaste("text/plain;charset=utf-8"), "ours again");
    const auto replaced = source->wait(std::chrono::seconds(10));
    EXPECT_TRUE(replaced && replaced->code == 0) << "the hung source saw its selection replaced";
}

TEST_F(WaylandPeerTest, ASecondPasteboardSeesOurWritesAsChanges) {
    auto other = openDataControlPasteboard();
    ASSERT_TRUE(other) << other.failure();
    const auto seen = other->changeCount();
    PasteboardItem text;
    text.setString(pasteboard_type::plainText, "from the first");
    ASSERT_TRUE(board->clearAndWrite({text}, ClipboardHistory::record));
    EXPECT_NE(other->changeCount(), seen) << "no wait needed: the count follows a round trip";
    EXPECT_EQ(other->string(pasteboard_type::plainText), "from the first");
    const auto written = board->changeCount();
    ASSERT_TRUE(other->clearAndWrite({}, ClipboardHistory::record));
    EXPECT_NE(board->changeCount(), written);
    // No value, rather than 0: once the selection has passed to another owner, zero reads would be
    // a claim about an item that is no longer on offer.
    EXPECT_EQ(board->dataReadsSince(written), std::nullopt) << "ours is no longer the selection";
    EXPECT_TRUE(board->items().empty());
}

// The cases run in order on one board, so each selection replaces the one before. The second must
// give no marker although the first left "bundle-9", which catches a stale value.
TEST_F(WaylandPeerTest, AWatchedTypeIsKnownForEachSelectionWithoutWaitingOnItsSource) {
    board->watch(std::string(markerType));
    struct Case {
        const char* name;
        std::vector<std::string> source;  // empty: our own write
        std::optional<std::string> known;
    };
    const Case cases[] = {
        {"another client's marker", {"wl-copy", "--foreground", "--type", std::string(markerType), "bundle-9"}, "bundle-9"},
        {"a selection without one", {"wl-copy", "--foreground", "just text"}, std::nullopt},
        {"a source that never writes it", {helperProgram("wayland_stuck_source"), std::string(markerType)}, std::nullopt},
        {"our own write", {}, "bundle-ours"},
    };
    // Lives until the test ends, so a source is not dropped at the end of its loop pass; another
    // client's selection lasts only while that client serves it.
    std::vector<std::unique_ptr<ChildProcess>> sources;
    for (const auto& c : cases) {
        const auto before = board->changeCount();
        if (c.source.empty()) {
            PasteboardItem item;
            item.setString(pasteboard_type::plainText, "ours");
            item.setString(markerType, "bundle-ours");
            ASSERT_TRUE(board->clearAndWrite({item}, ClipboardHistory::record)) << c.name;
        } else {
            auto started = c.source.front() == "wl-copy" ? ChildProcess::start(c.source) : startReadyHelper(c.source);
            ASSERT_TRUE(started) << c.name << ": " << started.failure();
            sources.push_back(started.take());
        }
        // Both conditions are needed. The count alone can move before the watched type is settled,
        // and knowsWatchedType alone could still speak of the previous selection. For the source
        // that never writes, it must turn true with no marker to show.
        ASSERT_TRUE(testing_support::waitUntil([&] { return board->changeCount() != before && board->knowsWatchedType(); })) << c.name;
        EXPECT_EQ(board->markerNow(), c.known) << c.name;
    }
}

}  // namespace
}  // namespace pb::wayland
