#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pb {

// An immutable, cheaply copied byte buffer. Copies share the storage, which may
// be owned memory or a file mapping kept alive by `owner`.
class Bytes {
public:
    Bytes() = default;
    explicit Bytes(std::string text);
    explicit Bytes(std::vector<std::uint8_t> data);
    static Bytes fromView(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size);
    // A view of a read-only file mapping that `owner` keeps alive; its pages
    // can be handed back to the system while the bytes stay readable.
    static Bytes fromFileMapping(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size);

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::span<const std::uint8_t> span() const { return {data_, size_}; }
    std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }

    // Lets the pages of a file mapping go once they have been read; they come
    // back from the file on the next read. Does nothing for owned memory.
    void releaseResidentPages() const;
    // A view of a file mapping: its contents change when the file does.
    bool viewsFile() const { return fileMapping_; }

    friend bool operator==(const Bytes& a, const Bytes& b) { return a.view() == b.view(); }

private:
    std::shared_ptr<const void> owner_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool fileMapping_ = false;
};

}  // namespace pb
