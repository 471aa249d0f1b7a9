// SPDX-License-Identifier: Apache-2.0
// Arbitrary bytes as an input line: repair, decode, the number rewriting and
// the output writer's escaping checked against the JSON parser.
#include <simdjson.h>

#include <cstdlib>
#include <string>

#include "protocol/Command.h"
#include "protocol/Event.h"
#include "protocol/JsonNumbers.h"
#include "protocol/Utf8Repair.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    const std::string line = pb::repairUtf8(raw);
    if (!simdjson::validate_utf8(line.data(), line.size())) std::abort();
    if (simdjson::validate_utf8(raw.data(), raw.size()) && line != raw) std::abort();

    const auto command = pb::decodeCommand(line);
    (void)pb::decodeBundle(line);

    // Numbers written as 0 (the reading of a line holding one beyond 64 bits):
    // JSON stays JSON, and the command read from it stays the same.
    simdjson::dom::parser json;
    simdjson::dom::element root;
    if (!json.parse(line).get(root)) {
        const std::string zeroed = pb::zeroJsonNumbers(line);
        if (json.parse(zeroed).get(root) || pb::decodeCommand(zeroed) != command) std::abort();
    }

    auto written = pb::serializeEvent(pb::Event().add("message", line));
    if (!written || written->find('\n') != std::string::npos) std::abort();
    simdjson::dom::parser parser;
    std::string_view back;
    if (parser.parse(*written)["message"].get_string().get(back) || back != line) std::abort();
    return 0;
}
