// SPDX-License-Identifier: Apache-2.0
// What we own as the selection outlives our pasteboard in a background owner,
// until another client's selection replaces it.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/wayland/BackgroundSelectionOwner.h"
#include "platform/wayland/DataControlPasteboard.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ProcessGone.h"
#include "tests/support/WaitUntil.h"

namespace pb::wayland {
namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::runChild;
using testing_support::waitUntilGone;
using Kept = DataControlPasteboard::KeptAfterExit;

// Reads in binary, keeping the NUL bytes that separate entries in /proc files. A file that cannot
// be opened, such as that of a process just ended, gives an empty string, which matches nothing.
std::string fileOf(const std::string& path) {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The processes serving a kept selection on our compositor now (their command line names the
// private mode; their environment, our runtime directory).
std::vector<pid_t> backgroundOwners() {
    const std::string runtime = std::string("XDG_RUNTIME_DIR=") + std::getenv("XDG_RUNTIME_DIR");
    std::vector<pid_t> owners;
    DIR* proc = opendir("/proc");
    if (!proc) return owners;
    while (dirent* entry = readdir(proc)) {
        // Names that are not numbers, such as "self" or "meminfo", convert to 0 and are skipped.
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        const std::string process = "/proc/" + std::string(entry->d_name);
        if (fileOf(process + "/cmdline").find(std::string(backgroundSelectionOwnerSwitch)) == std::string::npos) continue;
        // Entries in environ are separated by NULs. The one put in front lets the first entry
        // match like the others, and matching with a NUL on both sides keeps /run/user/1 from
        // matching /run/user/1000.
        const std::string environment = '\0' + fileOf(process + "/environ");
        if (environment.find('\0' + runtime + '\0') != std::string::npos) owners.push_back(pid);
    }
    closedir(proc);
    return owners;
}

// Reads through a separate client process, without the newline wl-paste may add, so the result can
// be compared byte for byte.
std::string wlPaste(const std::string& type) { return runChild({"wl-paste", "--no-newline", "--type", type}).out; }

class KeptAfterExit : public testing::Test {
protected:
    // The tests count background owners, so one left running from before would spoil their
    // results.
    void SetUp() override {
        if (!std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no Wayland compositor (tests/wayland/run-clipboard.sh starts one)";
        ASSERT_TRUE(backgroundOwners().empty()) << "a background owner of an earlier test still runs";
    }
    // Uses EXPECT because a fatal assertion cannot return a value; callers must check for null.
    static std::unique_ptr<DataControlPasteboard> open() {
        auto opened = openDataControlPasteboard();
        EXPECT_TRUE(opened) << opened.failure();
        return opened ? opened.take() : nullptr;
    }
    // Another client copies; every background owner then goes.
    static void expectOwnersGoneOnceAnotherClientCopies(const std::vector<pid_t>& owners) {
        // In the foreground, wl-copy stays our direct child while it serves its selection, instead
        // of forking away.
        auto copier = ChildProcess::start({"wl-copy", "--foreground", "taken"});
        ASSERT_TRUE(copier) << copier.failure();
        for (pid_t owner : owners) EXPECT_TRUE(waitUntilGone(owner, 5s)) << "the background owner ends once replaced";
        EXPECT_EQ(wlPaste("text/plain;charset=utf-8"), "taken");
        auto board = open();
        if (board) board->clearAndWrite({}, ClipboardHistory::record);
    }
};

TEST_F(KeptAfterExit, TheSelectionOutlivesItsWriterByteForByteUntilAnotherClientReplacesIt) {
    // The signature is followed by a pattern up to 4 MiB. As 31 is odd, i * 31 % 256 runs through
    // all 256 byte values, NUL included, before repeating, so treating the data as text would
    // show. The size is far beyond a pipe's usual capacity, so one write cannot carry it.
    std::string png("\x89PNG\r\n\x1a\n", 8);
    for (std::size_t i = 0; png.size() < (4u << 20); ++i) png.push_back(static_cast<char>(i * 31 % 256));
    {
        auto board = open();
        ASSERT_TRUE(board);
        PasteboardItem rich;
        rich.setData(pasteboard_type::png, Bytes(png));
        rich.setString(pasteboard_type::plainText, "notes & more");
        rich.setString(markerType, "bundle-42");
        ASSERT_TRUE(board->clearAndWrite({rich}, ClipboardHistory::record));
        EXPECT_EQ(board->keepAfterExit(), Kept::backgroundOwner);
    }
    // The writing pasteboard has been destroyed at the end of its scope, so what is read from here
    // on has to come from the background owner.
    const auto owners = backgroundOwners();
    ASSERT_EQ(owners.size(), 1u);
    // The one plain text is offered under two names, a MIME type and the older STRING, with the
    // same bytes.
    const std::pair<std::string, std::string> expected[] = {
        {"image/png", png}, {"text/plain;charset=utf-8", "notes & more"}, {"STRING", "notes & more"},
        {std::string(markerType), "bundle-42"}};
    // Comparing inside EXPECT_TRUE keeps megabytes of binary out of the message when it fails.
    for (const auto& [type, bytes] : expected) EXPECT_TRUE(wlPaste(type) == bytes) << type << " differs";
    auto reader = open();
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->string(markerType), "bundle-42") << "our own pasteboard reads it like anyone";
    expectOwnersGoneOnceAnotherClientCopies(owners);
}

TEST_F(KeptAfterExit, NothingIsKeptOfASelectionSomeoneElseReplaced) {
    auto board = open();
    ASSERT_TRUE(board);
    PasteboardItem text;
    text.setString(pasteboard_type::plainText, "ours");
    ASSERT_TRUE(board->clearAndWrite({text}, ClipboardHistory::record));
    // Taken after our own write, so a later difference means that somebody else changed the
    // selection.
    const auto written = board->changeCount();
    auto copier = ChildProcess::start({"wl-copy", "--foreground", "theirs"});
    ASSERT_TRUE(copier) << copier.failure();
    // The news of the other client's copy arrives through the compositor some time after wl-copy
    // starts. Asking to keep the selection before then could still find it ours.
    ASSERT_TRUE(testing_support::waitUntil([&] { return board->changeCount() != written; }));
    EXPECT_EQ(board->keepAfterExit(), Kept::nothingOwned);
    EXPECT_TRUE(backgroundOwners().empty());
    EXPECT_EQ(wlPaste("text/plain;charset=utf-8"), "theirs");
    board->clearAndWrite({}, ClipboardHistory::record);
}

TEST_F(KeptAfterExit, ThePrivateModeRefusesAnyOtherStart) {
    auto board = open();
    ASSERT_TRUE(board);
    PasteboardItem text;
    text.setString(pasteboard_type::plainText, "untouched");
    ASSERT_TRUE(board->clearAndWrite({text}, ClipboardHistory::record));
    // The count would reveal a selection that was replaced even by the same text; the paste below
    // checks the content too.
    const auto before = board->changeCount();
    // This program in the private mode, but not started by a pasteboard: no hand-over named.
    const auto refused = runChild({"/proc/self/exe", std::string(backgroundSelectionOwnerSwitch)});
    EXPECT_EQ(refused.exit.code, 1);
    EXPECT_EQ(board->changeCount(), before);
    EXPECT_EQ(wlPaste("text/plain;charset=utf-8"), "untouched");
    board->clearAndWrite({}, ClipboardHistory::record);
}

}  // namespace
}  // namespace pb::wayland
