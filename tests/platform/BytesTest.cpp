// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include "platform/Bytes.h"

namespace pb {
namespace {

TEST(Bytes, ReleasingPagesNeverChangesWhatTheBytesSay) {
    // Owned memory must never be handed back: that would zero it.
    const std::string text(1 << 20, 'q');
    const Bytes owned{std::string(text)};
    owned.releaseResidentPages();
    EXPECT_EQ(owned.view(), text);

    // A file mapping gives its pages back and reads them again from the file.
    char name[] = "/tmp/pb-bytes-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    void* map = ::mmap(nullptr, text.size(), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    ::unlink(name);
    ASSERT_NE(map, MAP_FAILED);
    std::shared_ptr<const void> owner(map, [size = text.size()](const void* p) { ::munmap(const_cast<void*>(p), size); });
    const Bytes mapped = Bytes::fromFileMapping(owner, static_cast<const std::uint8_t*>(map), text.size());
    EXPECT_EQ(mapped.view(), text);
    mapped.releaseResidentPages();
    EXPECT_EQ(mapped.view(), text);
    EXPECT_EQ(mapped, owned);
}

}  // namespace
}  // namespace pb
