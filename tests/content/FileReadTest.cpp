// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "content/FileRead.h"
#include "tests/content/ContentFiles.h"

namespace pb {
namespace {

using test::TempDir;

// Reads real files from a temporary directory through readWholeFile and MappedFile and compares
// the bytes with what was written. Both answer with a variant, so a test asserts which alternative
// it holds before std::get, which would throw on the other.
TEST(FileReadTest, ReadsTheWholeFileAndOutlivesIt) {
    TempDir dir;
    // The length 7 is given because the literal holds a NUL, where the plain constructor would
    // stop after four bytes.
    const std::string bytes = std::string("\x89PNG\0\r\n", 7) + std::string(70'000, 'x');
    test::writeAll(dir.path("a.png"), bytes);
    auto read = readWholeFile(dir.path("a.png"));
    ASSERT_TRUE(std::holds_alternative<Bytes>(read));
    // Taken by value, since a reference into read would not outlast the reassignment below.
    const auto data = std::get<Bytes>(read);
    // The mapping survives the file's removal and the reader's own result.
    std::filesystem::remove(dir.path("a.png"));
    read = ReadResult{};
    EXPECT_EQ(data.view(), bytes);
}

// mmap refuses a length of zero, yet a file without bytes must still count as a success.
TEST(FileReadTest, EmptyFileIsEmptyBytes) {
    TempDir dir;
    test::writeAll(dir.path("empty.png"), "");
    auto read = readWholeFile(dir.path("empty.png"));
    ASSERT_TRUE(std::holds_alternative<Bytes>(read));
    EXPECT_TRUE(std::get<Bytes>(read).empty());
}

TEST(FileReadTest, FailuresNameThePathAndTheReason) {
    TempDir dir;
    test::writeAll(dir.path("file"), "x");
    ::mkfifo(dir.path("fifo.png").c_str(), 0600);
    std::filesystem::create_directory(dir.path("dir.png"));
    const struct {
        std::string path;
        int code;
    } cases[] = {
        {dir.path("missing.png"), ENOENT},
        {dir.path("dir.png"), EISDIR},
        {dir.path("file") + "/below.png", ENOTDIR},
        {dir.path("fifo.png"), ENODEV},  // must not hang waiting for a writer
        {dir.path("a") + std::string("\0", 1) + ".png", ENOENT},
    };
    for (const auto& c : cases) {
        const auto read = readWholeFile(c.path);
        ASSERT_TRUE(std::holds_alternative<ReadError>(read)) << c.path;
        // The path must come back as passed, with the NUL in the last case.
        EXPECT_EQ(std::get<ReadError>(read), (ReadError{c.path, c.code}));
    }
    EXPECT_EQ((ReadError{"/x/y.png", ENOENT}.message()), "/x/y.png: No such file or directory");
}

TEST(FileReadTest, ReleasingResidentPagesKeepsTheBytes) {
    TempDir dir;
    std::string bytes(3 * 4096 + 17, '\0');
    // The product wraps modulo 256 and, 7 being odd, runs through all byte values, so a page that
    // came back zeroed would not match.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    test::writeAll(dir.path("a.png"), bytes);
    auto opened = MappedFile::open(dir.path("a.png"));
    ASSERT_TRUE((std::holds_alternative<std::shared_ptr<const MappedFile>>(opened)));
    const auto& file = std::get<std::shared_ptr<const MappedFile>>(opened);
    const auto data = file->bytes();
    ASSERT_EQ(data.view(), bytes);
    file->releaseResidentPages();
    EXPECT_EQ(data.view(), bytes);
}

}  // namespace
}  // namespace pb
