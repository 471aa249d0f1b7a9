// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pb {

// A command line longer than this (in bytes, without its terminator) is not a command.
inline constexpr std::size_t maxLineBytes = 12'000'000;

// Splits a byte stream into protocol lines: a line ends at LF, and a CR right
// before the LF goes with it; a last line without LF still counts; invalid
// UTF-8 becomes U+FFFD. A line longer than the limit is skipped as it streams
// past, so memory stays bounded whatever its length.
class LineReader {
public:
    // Reads up to `capacity` bytes; 0 at end of input, negative on error.
    using ReadFunction = std::function<std::ptrdiff_t(char* buffer, std::size_t capacity)>;

    struct Line {
        std::string text;
        bool overlong = false;  // dropped whole: `text` is empty
        std::size_t bytes = 0;  // as received, terminator not counted (for the log)
    };

    // With `skipOverlong` false, an over-long line ends the input at once
    // instead of being skipped to its end (for a reader that wants one line only).
    explicit LineReader(ReadFunction read, std::size_t maxLine = maxLineBytes, bool skipOverlong = true);
    // Blocking reads of a file descriptor; EINTR is retried, other errors end the input.
    static LineReader fromFileDescriptor(int fd, bool skipOverlong = true);

    // The next line, or nothing at end of input.
    std::optional<Line> next();

private:
    std::optional<Line> finishLine(bool terminated);

    ReadFunction read_;
    std::size_t maxLine_;
    bool skipOverlong_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::string current_;
    std::size_t received_ = 0;  // bytes of the unfinished line, kept or skipped
    bool endsInCr_ = false;     // its last byte so far is a CR
    bool pending_ = false;   // bytes of an unfinished line have arrived
    bool skipping_ = false;  // the unfinished line is over the limit
    bool ended_ = false;
};

}  // namespace pb
