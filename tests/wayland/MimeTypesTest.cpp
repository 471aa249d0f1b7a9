// SPDX-License-Identifier: Apache-2.0
// How our types become the selection's MIME types and come back.
#include <gtest/gtest.h>

#include "platform/wayland/MimeTypes.h"

namespace pb::wayland {
namespace {

// Checks the mapping between pasteboard items and the types offered on a Wayland selection, in
// both directions. The item helper builds inputs from type and value pairs, offeredFor turns items
// into named byte buffers, and itemsFromOffered turns such buffers back into items. The tests
// cover the offered names and their order, a full round trip, text from foreign programs, and the
// hints added for clipboard histories. They pass plain values and set up no Wayland connection
// themselves.
PasteboardItem item(std::initializer_list<std::pair<std::string_view, std::string_view>> representations) {
    PasteboardItem made;
    for (const auto& [type, value] : representations) made.setString(type, value);
    return made;
}

// Keeps the order of the offer, so comparing the result with a list checks the sequence of names
// as well as their presence.
std::vector<std::string> namesOf(const OfferedTypes& offered) {
    std::vector<std::string> names;
    for (const auto& o : offered) names.push_back(o.name);
    return names;
}

TEST(WaylandMimeTypes, OurTypesAreOfferedUnderTheNamesReadersAskFor) {
    struct Case {
        const char* name;
        PasteboardItem written;
        std::vector<std::string> offered;
    };
    const Case cases[] = {
        {"ASCII text under every text name", item({{pasteboard_type::plainText, "hello"}}),
         {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "STRING"}},
        {"other text only where UTF-8 is said", item({{pasteboard_type::plainText, "héllo"}}),
         {"text/plain;charset=utf-8", "UTF8_STRING"}},
        {"a bundle's rich item, marker under its own name",
         item({{pasteboard_type::png, "\x89PNG"}, {pasteboard_type::html, "<p>"}, {pasteboard_type::richText, "{\\rtf1}"},
               {markerType, "bundle-1"}}),
         {"image/png", "text/html", "text/rtf", std::string(markerType)}},
        {"a file as a URI list and GNOME's list", item({{pasteboard_type::fileUrl, "file:///tmp/a.png"}}),
         {"text/uri-list", "x-special/gnome-copied-files"}},
        {"names that carry no data are never offered", item({{"TARGETS", "x"}, {"TEXT", "y"}, {"application/x-a", "z"}}),
         {"application/x-a"}},
    };
    for (const auto& c : cases) EXPECT_EQ(namesOf(offeredFor({c.written})), c.offered) << c.name;
}

TEST(WaylandMimeTypes, WhatWeOfferReadsBackAsTheItemsWritten) {
    const std::vector<std::vector<PasteboardObject>> writes{
        {item({{pasteboard_type::plainText, "héllo"}, {pasteboard_type::html, "<b>héllo</b>"}})},
        {item({{pasteboard_type::plainText, "plain"}, {pasteboard_type::png, "\x89PNG"}, {"application/x-private", "o"},
               {markerType, "b"}})},
        {FileReference{"/tmp/a b.png"}, FileReference{"/tmp/c.png"}},
    };
    // The comparison is between offers, not items: a read item may hold its data differently from
    // the written one, as long as offering it again gives the same names and bytes.
    for (const auto& objects : writes) {
        const auto back = itemsFromOffered(offeredFor(objects));
        std::vector<PasteboardObject> again(back.begin(), back.end());
        EXPECT_EQ(offeredFor(again), offeredFor(objects)) << "writing what was read offers the same bytes";
    }
    // Two file references share one offer and must come apart again as two items. The space in
    // "/tmp/a b.png" comes back as %20 because the item holds a URL, not a path.
    const auto files = itemsFromOffered(offeredFor(writes[2]));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].string(pasteboard_type::fileUrl), "file:///tmp/a%20b.png");
    EXPECT_EQ(files[1].string(pasteboard_type::fileUrl), "file:///tmp/c.png");
}

TEST(WaylandMimeTypes, ForeignTextIsReadFromItsMostFaithfulType) {
    // Latin-1 under STRING alone, as an old X11 client mirrored by XWayland offers it.
    const auto latin1 = itemsFromOffered({{"STRING", Bytes(std::string("caf\xe9"))}, {"TIMESTAMP", Bytes(std::string("1"))}});
    ASSERT_EQ(latin1.size(), 1u);
    // The single byte 0xE9 is é in Latin-1 but not valid UTF-8, so equality here proves that the
    // text was converted.
    EXPECT_EQ(latin1[0].string(pasteboard_type::plainText), "café");
    EXPECT_EQ(latin1[0].types(), std::vector<std::string>({std::string(pasteboard_type::plainText), "STRING"}))
        << "the Latin-1 bytes stay beside the text, so writing it back offers them unchanged";
    // Text that differs between its types keeps the UTF-8 one as the item's text.
    const auto both = itemsFromOffered(
        {{"text/plain;charset=utf-8", Bytes(std::string("é"))}, {"text/plain", Bytes(std::string("e"))}});
    EXPECT_EQ(both[0].string(pasteboard_type::plainText), "é");
    EXPECT_EQ(both[0].string("text/plain"), "e");
}

TEST(WaylandMimeTypes, HistoryHintsAreAddedOnceAndAreNoData) {
    auto offered = offeredFor({item({{pasteboard_type::png, "\x89PNG"}})});
    // The second call must find the hints already there: the list expected below has each of them
    // once, after the data.
    addHistoryHints(offered);
    addHistoryHints(offered);
    EXPECT_EQ(namesOf(offered),
              (std::vector<std::string>{"image/png", "application/x-copyq-hidden", "x-kde-passwordManagerHint"}));
    EXPECT_EQ(offered[2].data.view(), "secret");
    EXPECT_TRUE(isHistoryHint("x-kde-passwordManagerHint"));
    // The marker is our own type but still counts as data, so it must not be taken for a hint.
    EXPECT_FALSE(isHistoryHint(markerType));
}

}  // namespace
}  // namespace pb::wayland
