// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "platform/Bytes.h"

namespace pb {

// Why a file could not be read: the system's error number and the path it was about.
struct ReadError {
    std::string path;
    int code = 0;  // errno

    // "<path>: <system message>", for people.
    std::string message() const;

    friend bool operator==(const ReadError&, const ReadError&) = default;
};

// A whole file mapped read-only. The descriptor is closed as soon as the mapping
// exists; the mapping lives as long as this object and every Bytes taken from it.
class MappedFile : public std::enable_shared_from_this<MappedFile> {
public:
    static std::variant<std::shared_ptr<const MappedFile>, ReadError> open(const std::string& path);

    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // The file's bytes; keeps the mapping alive.
    Bytes bytes() const;
    // Lets go of the pages this process has touched. They stay in the page
    // cache and come back on the next read, so the bytes do not change.
    void releaseResidentPages() const;

private:
    MappedFile(void* address, std::size_t size) : address_(address), size_(size) {}

    void* address_;
    std::size_t size_;
};

using ReadResult = std::variant<Bytes, ReadError>;

// Reads the whole file at `path` into memory of its own. Copied, not mapped:
// these bytes may be served from the clipboard while the host rewrites the
// file, and a mapping of a file cut short faults on access.
ReadResult readWholeFile(const std::string& path);

}  // namespace pb
