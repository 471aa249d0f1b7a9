// Arbitrary bytes as an input line: repair, decode, and the output writer's
// escaping checked against the JSON parser.
#include <simdjson.h>

#include <cstdlib>
#include <string>

#include "protocol/Command.h"
#include "protocol/Event.h"
#include "protocol/Utf8Repair.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    const std::string line = pb::repairUtf8(raw);
    if (!simdjson::validate_utf8(line.data(), line.size())) std::abort();
    if (simdjson::validate_utf8(raw.data(), raw.size()) && line != raw) std::abort();

    (void)pb::decodeCommand(line);
    (void)pb::decodeBundle(line);

    auto written = pb::serializeEvent(pb::Event().add("message", line));
    if (!written || written->find('\n') != std::string::npos) std::abort();
    simdjson::dom::parser parser;
    std::string_view back;
    if (parser.parse(*written)["message"].get_string().get(back) || back != line) std::abort();
    return 0;
}
