// SPDX-License-Identifier: Apache-2.0
// The hand-over to the background owner: what goes into the sealed memfd comes
// out byte for byte, and nothing but such a memfd is taken for an item.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/ByteSource.h"
#include "platform/x11/KeptItem.h"
#include "tests/support/TempFiles.h"

namespace pb::x11::test {
namespace {

// Bytes that exist only when asked for, as the rich item's HTML and RTF do.
class Pattern : public ByteSource {
public:
    explicit Pattern(std::size_t size) : size_(size) {}
    std::size_t size() const override { return size_; }
    void copy(std::size_t offset, std::span<std::uint8_t> out) const override {
        // Each byte depends on its absolute offset alone, so the content is the same however a
        // reader slices its copies.
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = at(offset + i);
    }
    // The division breaks the 256-byte repeat that the product alone would have, so a block copied
    // to the wrong place shows up. At 251 the sum is 32881 + 1, giving 114 instead of 113.
    static std::uint8_t at(std::size_t i) { return static_cast<std::uint8_t>((i * 131 + i / 251) % 256); }

private:
    std::size_t size_;
};

KeptItem sample() {
    KeptItem item{":7", 123456789, {}};
    item.targets.push_back({"UTF8_STRING", Bytes(std::string("notes \xc3\xbc"))});
    // 3 MiB that exist only through copy(), so sealing has to pull them out of the source.
    item.targets.push_back({"text/html", Bytes::generated(std::make_shared<Pattern>(3u << 20))});
    // The explicit length of 16 keeps the embedded NULs; a plain C string would stop after the 8
    // signature bytes.
    item.targets.push_back({"image/png", Bytes(std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16))});
    // A target with no bytes must still come back as a target, not vanish from the list.
    item.targets.push_back({"application/x-empty", Bytes(std::string())});
    return item;
}

std::string contents(int fd) {
    struct stat info {};
    EXPECT_EQ(::fstat(fd, &info), 0);
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    // pread takes its own offset, so the descriptor's position, which sealing may have left at the
    // end, does not matter and is not moved.
    EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    return bytes;
}

FileDescriptor memfdWith(const std::string& bytes, int seals) {
    // Without MFD_ALLOW_SEALING the kernel creates the memfd already closed to further seals, and
    // adding them below would fail.
    FileDescriptor fd(::memfd_create("kept-item-test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    EXPECT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Seals follow the write because F_SEAL_WRITE would refuse it. Zero leaves the memfd unsealed.
    if (seals) {
        EXPECT_EQ(::fcntl(fd.get(), F_ADD_SEALS, seals), 0);
    }
    return fd;
}

// F_SEAL_SEAL fixes the set itself, so no seal can be added afterwards.
constexpr int everySeal = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

TEST(KeptItem, EveryTargetComesBackByteForByteGeneratedOnesWhole) {
    const KeptItem item = sample();
    auto sealed = sealKeptItem(item);
    ASSERT_TRUE(sealed) << sealed.failure();
    auto opened = openKeptItem(sealed->get());
    ASSERT_TRUE(opened) << opened.failure();
    EXPECT_EQ(opened->display, ":7");
    EXPECT_EQ(opened->ownedSince, 123456789u);
    ASSERT_EQ(opened->targets.size(), item.targets.size());
    for (std::size_t i = 0; i < item.targets.size(); ++i) {
        EXPECT_EQ(opened->targets[i].name, item.targets[i].name);
        EXPECT_FALSE(opened->targets[i].data.isGenerated()) << "no source travels with the item";
        EXPECT_TRUE(opened->targets[i].data == item.targets[i].data) << item.targets[i].name;
    }
    // The mapping outlives the descriptor and the item around it.
    const Bytes html = opened->targets[1].data;
    // From here on only the copied Bytes can keep the content alive.
    sealed->reset();
    opened.take().reset();
    // First byte, one at 1 MiB and the very last, 3145727, so that both ends and the middle of the
    // mapping are touched.
    for (const std::size_t at : {std::size_t{0}, std::size_t{1} << 20, (std::size_t{3} << 20) - 1})
        EXPECT_EQ(html.data()[at], Pattern::at(at));
}

TEST(KeptItem, TheMemfdCannotBeChangedOnceSealed) {
    auto sealed = sealKeptItem(sample());
    ASSERT_TRUE(sealed);
    const int fd = sealed->get();
    EXPECT_EQ(::pwrite(fd, "x", 1, 0), -1);
    EXPECT_EQ(::ftruncate(fd, 10), -1);
    // A write seal also forbids shared writable mappings, which would otherwise be a way round the
    // refused pwrite.
    EXPECT_EQ(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
    // Compared for equality, so an extra seal fails the test as much as a missing one.
    EXPECT_EQ(::fcntl(fd, F_GET_SEALS), everySeal);
}

TEST(KeptItem, NothingElseIsTakenForAnItem) {
    auto sealed = sealKeptItem(sample());
    ASSERT_TRUE(sealed);
    const std::string good = contents(sealed->get());
    testing_support::TempFiles files;
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    FileDescriptor pipeRead(pipeEnds[0]), pipeWrite(pipeEnds[1]);
    struct Case {
        const char* what;
        std::function<FileDescriptor()> make;
    };
    std::string otherVersion = good;
    // Index 6 is the '1' in the leading PBKEPT1.
    otherVersion[6] = '9';
    std::string moreTargets = good;
    // The index comes to 18: 8 bytes of leading text, two 4-byte steps and the 2 bytes of ":7".
    // The sample holds 4 targets, so 9 is more than the data can supply.
    moreTargets[sizeof "PBKEPT1\n" - 1 + 4 + 4 + 2] = 9;  // the target count, after ":7"
    const Case cases[] = {
        {"a regular file with an item's bytes",
         [&] { return FileDescriptor(::open(files.write("item", good).c_str(), O_RDONLY | O_CLOEXEC)); }},
        {"a pipe", [&] { return FileDescriptor(::dup(pipeRead.get())); }},
        {"an unsealed memfd", [&] { return memfdWith(good, 0); }},
        {"a memfd that may still be written", [&] { return memfdWith(good, F_SEAL_SHRINK | F_SEAL_GROW); }},
        {"an empty sealed memfd", [&] { return memfdWith("", everySeal); }},
        {"another version's item", [&] { return memfdWith(otherVersion, everySeal); }},
        {"an item cut short", [&] { return memfdWith(good.substr(0, good.size() - 1), everySeal); }},
        {"an item with bytes after its last target", [&] { return memfdWith(good + "x", everySeal); }},
        {"a count of more targets than there are", [&] { return memfdWith(moreTargets, everySeal); }},
    };
    // The control case: the same bytes under the same seals are accepted, so each refusal below
    // comes from the one thing its case changes.
    ASSERT_TRUE(openKeptItem(memfdWith(good, everySeal).get())) << "the fixture itself is an item";
    for (const auto& c : cases) {
        // Built inside the loop, so each case owns its descriptor and closes it before the next;
        // that is why the pipe is handed out as a dup.
        const FileDescriptor fd = c.make();
        ASSERT_TRUE(fd) << c.what;
        const auto opened = openKeptItem(fd.get());
        EXPECT_FALSE(opened) << c.what;
        EXPECT_FALSE(opened.failure().empty()) << c.what;
    }
}

}  // namespace
}  // namespace pb::x11::test
