// SPDX-License-Identifier: Apache-2.0
#include "protocol/LineReader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "protocol/Utf8Repair.h"

namespace pb {

namespace {
// Cuts a byte stream into lines, reading a chunk at a time. next() moves bytes from the unread
// range begin_ to end_ into current_ until it meets an LF, so a line may span several reads and
// one read may hold several lines. finishLine() then builds the result and clears the per-line
// state. Bytes after the LF stay buffered for the next call, so the same reader must be used for
// the whole stream.
constexpr std::size_t chunkSize = 64 * 1024;
}

LineReader::LineReader(ReadFunction read, std::size_t maxLine, bool skipOverlong)
    : read_(std::move(read)), maxLine_(maxLine), skipOverlong_(skipOverlong), buffer_(chunkSize) {}

LineReader LineReader::fromFileDescriptor(int fd, bool skipOverlong) {
    // The lambda holds only the descriptor's number and does not close it, so the caller must keep
    // it open while the reader is in use.
    return LineReader([fd](char* buffer, std::size_t capacity) -> std::ptrdiff_t {
        for (;;) {
            const ssize_t got = ::read(fd, buffer, capacity);
            if (got < 0 && errno == EINTR) continue;
            return got;
        }
    }, maxLineBytes, skipOverlong);
}

std::optional<LineReader::Line> LineReader::finishLine(bool terminated) {
    Line line;
    // The CR before the LF is the terminator's, kept or skipped.
    line.bytes = received_ - (terminated && endsInCr_ ? 1 : 0);
    if (skipping_) {
        line.overlong = true;
    } else {
        // Only one CR goes: "a\r\r\n" gives "a\r". Without an LF a final CR is part of the text.
        if (terminated && !current_.empty() && current_.back() == '\r') current_.pop_back();
        line.text = repairUtf8(std::move(current_));
        // Repair never shrinks text, so only here can a line cross the limit.
        if (line.text.size() > maxLine_) {
            line.text = {};
            line.overlong = true;
        }
    }
    current_ = {};
    received_ = 0;
    endsInCr_ = false;
    pending_ = skipping_ = false;
    return line;
}

std::optional<LineReader::Line> LineReader::next() {
    for (;;) {
        if (begin_ == end_) {
            if (ended_) return std::nullopt;
            const std::ptrdiff_t got = read_(buffer_.data(), buffer_.size());
            if (got <= 0) {
                // Remembered so that the source is not read again. An unfinished line is handed
                // out first, and the following call returns nothing.
                ended_ = true;
                if (pending_) return finishLine(false);
                return std::nullopt;
            }
            begin_ = 0;
            end_ = static_cast<std::size_t>(got);
        }
        const char* start = buffer_.data() + begin_;
        const std::size_t available = end_ - begin_;
        const auto* newline = static_cast<const char*>(std::memchr(start, '\n', available));
        const std::size_t take = newline ? static_cast<std::size_t>(newline - start) : available;
        // An LF counts even with no bytes before it, so a blank line is a line. finishLine()
        // clears the flag, so input ending in LF gives no extra empty line.
        pending_ = pending_ || take > 0 || newline;
        received_ += take;
        // When the LF is the first byte of a chunk, nothing is taken and the flag must keep what
        // the previous chunk ended with.
        if (take > 0) endsInCr_ = start[take - 1] == '\r';
        if (!skipping_) {
            // One byte of slack: a CR that the coming LF will strip.
            if (current_.size() + take > maxLine_ + 1) {
                // With maxLine_ at 10, eleven bytes are still kept and a twelfth starts the
                // skipping. Eleven that do not end in CR LF are turned down by finishLine().
                skipping_ = true;
                current_ = {};
                if (!skipOverlong_) {
                    ended_ = true;
                    // Drops the rest of the buffer, so later calls return nothing. The reported
                    // byte count covers only what had been seen of the line by then.
                    begin_ = end_;
                    return finishLine(false);
                }
            } else {
                current_.append(start, take);
            }
        }
        begin_ += take;
        if (newline) {
            ++begin_;
            return finishLine(true);
        }
    }
}

}  // namespace pb
