// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <simdjson.h>

#include "protocol/Event.h"

namespace pb {
namespace {

// Serializes events and parses the result with simdjson, so escaping is judged by an independent
// reader and not by comparing strings. Keys keep the order in which they were added, and the
// output has no raw newline, so one event stays one line. Invalid UTF-8 yields no line at all.
TEST(EventSerialization, WritesCompactJsonThatParsesBackToTheSameValues) {
    // The NUL is appended separately because a literal converted to std::string would end at it.
    const std::string tricky = std::string("q\"b\\s/n\nr\rt\tc\x01\x1f\x7f é 😀 \u2028 ") + '\0' + "end";
    Event event;
    event.add("type", std::string("paste-result")).add("requestId", tricky).add("success", false).add("count", std::int64_t{-3});
    auto line = serializeEvent(event);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->find('\n'), std::string::npos);
    EXPECT_EQ(line->substr(0, 23), R"({"type":"paste-result",)");

    simdjson::dom::parser parser;
    simdjson::dom::element root;
    // simdjson returns an error code here, so false means success.
    ASSERT_FALSE(parser.parse(*line).get(root));
    std::string_view id;
    ASSERT_FALSE(root["requestId"].get_string().get(id));
    EXPECT_EQ(id, tricky);
    EXPECT_EQ(bool(root["success"]), false);
    EXPECT_EQ(int64_t(root["count"]), -3);
}

TEST(EventSerialization, RefusesTextThatIsNotUtf8) {
    EXPECT_EQ(serializeEvent(Event().add("message", std::string("bad \xff"))), std::nullopt);
    EXPECT_EQ(serializeEvent(Event()), "{}");
}

}  // namespace
}  // namespace pb
