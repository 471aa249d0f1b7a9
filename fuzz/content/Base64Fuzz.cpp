// SPDX-License-Identifier: Apache-2.0
// Our base64 must agree with OpenSSL's on every input.
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "content/Base64.h"

// Encodes the input with both libraries and aborts if the text or the predicted length differs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto ours = pb::base64({data, size});
    // Four characters per started group of three bytes, plus the terminating NUL OpenSSL writes: 4
    // bytes need 9, cut to 8 below.
    std::string reference(4 * ((size + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(reference.data()), data, static_cast<int>(size));
    reference.resize(static_cast<std::size_t>(written));
    if (ours != reference || ours.size() != pb::base64Length(size)) std::abort();
    return 0;
}
