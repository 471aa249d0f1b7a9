#include "platform/Bytes.h"

namespace pb {

Bytes::Bytes(std::string text) {
    auto owned = std::make_shared<const std::string>(std::move(text));
    data_ = reinterpret_cast<const std::uint8_t*>(owned->data());
    size_ = owned->size();
    owner_ = std::move(owned);
}

Bytes::Bytes(std::vector<std::uint8_t> data) {
    auto owned = std::make_shared<const std::vector<std::uint8_t>>(std::move(data));
    data_ = owned->data();
    size_ = owned->size();
    owner_ = std::move(owned);
}

Bytes Bytes::fromView(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size) {
    Bytes bytes;
    bytes.owner_ = std::move(owner);
    bytes.data_ = data;
    bytes.size_ = size;
    return bytes;
}

}  // namespace pb
