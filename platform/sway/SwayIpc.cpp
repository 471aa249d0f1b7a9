// SPDX-License-Identifier: Apache-2.0
#include "platform/sway/SwayIpc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/FileDescriptor.h"

namespace pb::sway {

namespace {

// Sends one request without a payload over a Unix socket and returns the reply's payload. ask()
// connects, writes a header, reads one back, checks it and then reads as many bytes as it
// announces. Each wait polls against the same deadline, so the whole exchange shares one limit,
// and a failure at any step gives nullopt.
constexpr std::string_view magic = "i3-ipc";
// Six bytes of magic plus two 4-byte fields, 14 in all.
constexpr std::size_t headerSize = magic.size() + 8;
// A layout tree of many windows is a few hundred kilobytes; beyond this it is no answer.
constexpr std::uint32_t replyLimit = 64u << 20;

using Deadline = std::chrono::steady_clock::time_point;

// Waits for `events` on `fd` until the deadline.
bool ready(int fd, short events, Deadline deadline) {
    // Rounded up, so 0.3 ms left waits 1 ms instead of failing early as 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, static_cast<int>(left.count())) == 1 && (p.revents & events);
}

bool writeAll(int fd, const char* data, std::size_t size, Deadline deadline) {
    while (size > 0) {
        if (!ready(fd, POLLOUT, deadline)) return false;
        const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        // A short write is normal and loops for the rest; an error ends the exchange.
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool readAll(int fd, char* data, std::size_t size, Deadline deadline) {
    while (size > 0) {
        if (!ready(fd, POLLIN, deadline)) return false;
        const ssize_t got = ::recv(fd, data, size, MSG_DONTWAIT);
        // Zero means the other end closed the connection before the answer was complete.
        if (got <= 0) return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

std::optional<SwayIpc> SwayIpc::fromEnvironment() {
    const char* path = std::getenv("SWAYSOCK");
    if (!path || !*path) return std::nullopt;
    return SwayIpc(path);
}

std::optional<std::string> SwayIpc::ask(Request request) const {
    const Deadline deadline = std::chrono::steady_clock::now() + limit_;
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly shorter, to leave room for the terminating NUL that the copy below includes.
    if (!fd || path_.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    // A non-blocking connect may still be under way; the first poll for writing waits for it.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS)
        return std::nullopt;
    // Header: the magic, the payload's length, the request's type, both in host order.
    std::array<char, headerSize> header{};
    std::memcpy(header.data(), magic.data(), magic.size());
    const std::uint32_t length = 0, type = static_cast<std::uint32_t>(request);
    std::memcpy(header.data() + magic.size(), &length, 4);
    std::memcpy(header.data() + magic.size() + 4, &type, 4);
    if (!writeAll(fd.get(), header.data(), header.size(), deadline)) return std::nullopt;
    if (!readAll(fd.get(), header.data(), header.size(), deadline)) return std::nullopt;
    std::uint32_t replyLength = 0, replyType = 0;
    std::memcpy(&replyLength, header.data() + magic.size(), 4);
    std::memcpy(&replyType, header.data() + magic.size() + 4, 4);
    // The length is checked before it sizes the string, so a garbled header cannot ask for almost
    // 4 GiB.
    if (std::string_view(header.data(), magic.size()) != magic || replyType != type || replyLength > replyLimit)
        return std::nullopt;
    std::string reply(replyLength, '\0');
    // An empty payload needs no read and comes back as an empty string, not as nothing.
    if (!readAll(fd.get(), reply.data(), reply.size(), deadline)) return std::nullopt;
    return reply;
}

}  // namespace pb::sway
