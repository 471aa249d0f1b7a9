// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/PasteboardItem.h"
#include "platform/x11/ClipboardTargets.h"

namespace pb::x11 {
namespace {

// Keeps the order given, which the comparisons depend on. Data holding a NUL has to come in as a
// std::string with its length, since a bare literal ends at the first NUL.
Targets targets(std::initializer_list<std::pair<std::string, std::string>> list) {
    Targets out;
    for (const auto& [name, data] : list) out.push_back({name, Bytes(data)});
    return out;
}

// Uses setString for binary types as well; the tests compare the stored bytes, whatever the type
// is.
PasteboardItem item(std::initializer_list<std::pair<std::string_view, std::string>> list) {
    PasteboardItem out;
    for (const auto& [type, data] : list) out.setString(type, data);
    return out;
}

TEST(ClipboardTargets, TheRichItemOffersEveryRepresentationUnderItsTargets) {
    const auto rich = item({{pasteboard_type::richText, "{\\rtf1 notes}"},
                            {pasteboard_type::html, "<p>notes</p>"},
                            {pasteboard_type::plainText, "notes"},
                            {pasteboard_type::png, std::string("\x89PNG\0\1", 6)},
                            {markerType, "bundle-1"}});
    // Five types become eight targets in the item's own order: plain text expands in place to four
    // names, the others keep one each. The text is pure ASCII, so its bytes are the same in each
    // of the four encodings.
    EXPECT_EQ(targetsFor({rich}), targets({{"text/rtf", "{\\rtf1 notes}"},
                                           {"text/html", "<p>notes</p>"},
                                           {"UTF8_STRING", "notes"},
                                           {"text/plain;charset=utf-8", "notes"},
                                           {"text/plain", "notes"},
                                           {"STRING", "notes"},
                                           {"image/png", std::string("\x89PNG\0\1", 6)},
                                           {std::string(markerType), "bundle-1"}}));
}

// STRING means Latin-1 and bare text/plain names no charset, so the two UTF-8 bytes of é could be
// misread there. Those two names are left out rather than given converted text, and four targets
// shrink to two.
TEST(ClipboardTargets, TextBeyondAsciiIsOfferedOnlyWhereItsEncodingIsNamed) {
    EXPECT_EQ(targetsFor({item({{pasteboard_type::plainText, "héllo"}})}),
              targets({{"UTF8_STRING", "héllo"}, {"text/plain;charset=utf-8", "héllo"}}));
}

// File URLs are gathered from the whole list of objects, while other types come from the first
// object alone. That is why the "P" of the second item is missing in the first check and the html
// of the first item is present in the second.
TEST(ClipboardTargets, FilesOfEveryObjectGoIntoOneList) {
    PasteboardItem first = item({{pasteboard_type::html, "<p/>"}});
    PasteboardItem second = item({{pasteboard_type::fileUrl, "file:///tmp/b.png"}, {pasteboard_type::png, "P"}});
    // The space in the path becomes %20. The two lists differ in form: text/uri-list ends each
    // line with CRLF, the last included, while the other starts with "copy" and puts a bare
    // newline between entries and none at the end.
    EXPECT_EQ(targetsFor({FileReference{"/tmp/a b.png"}, second}),
              targets({{"text/uri-list", "file:///tmp/a%20b.png\r\nfile:///tmp/b.png\r\n"},
                       {"x-special/gnome-copied-files", "copy\nfile:///tmp/a%20b.png\nfile:///tmp/b.png"}}));
    EXPECT_EQ(targetsFor({first, second}),
              targets({{"text/html", "<p/>"},
                       {"text/uri-list", "file:///tmp/b.png\r\n"},
                       {"x-special/gnome-copied-files", "copy\nfile:///tmp/b.png"}}))
        << "a later item's other types are not offered";
    EXPECT_TRUE(targetsFor({}).empty());
}

// These names belong to the X selection protocol itself, so an item type that happens to carry one
// is dropped. A type with no mapping, such as image/x, goes out under its own name.
TEST(ClipboardTargets, MetaTargetsAreNeverOfferedAsData) {
    EXPECT_EQ(targetsFor({item({{"TARGETS", "x"}, {"MULTIPLE", "x"}, {"INCR", "x"}, {"image/x", "y"}})}),
              targets({{"image/x", "y"}}));
}

// The cases cover what must fold back together: four text targets or two into one plain-text type,
// NUL bytes unchanged, and one list of three files into three items in the same order.
TEST(ClipboardTargets, WhatWeOfferReadsBackAsTheSameItems) {
    const std::vector<std::vector<PasteboardItem>> cases{
        {item({{pasteboard_type::plainText, "plain ascii"}, {pasteboard_type::html, "<i>x</i>"}})},
        {item({{pasteboard_type::png, std::string(3, '\0')}, {pasteboard_type::plainText, "ünï"}, {"x/y", "z"}})},
        {item({{pasteboard_type::fileUrl, "file:///a"}}), item({{pasteboard_type::fileUrl, "file:///b"}}),
         item({{pasteboard_type::fileUrl, "file:///c"}})},
        {item({{pasteboard_type::richText, "{\\rtf1}"}, {markerType, "id"}})},
    };
    for (const auto& items : cases) {
        std::vector<PasteboardObject> objects(items.begin(), items.end());
        EXPECT_EQ(itemsFromTargets(targetsFor(objects)), items);
    }
}

// The uri-list holds two files, so two items come back; the comment line makes none. The first
// item also carries the other types, and a restore has to rebuild the offer from these items.
TEST(ClipboardTargets, ForeignTargetsKeepTheirBytesThroughARestore) {
    // As a browser offers a copied word: several encodings, meta targets and private ones.
    const auto foreign = targets({{"TIMESTAMP", "\1\2\3\4"},
                                  {"UTF8_STRING", "héllo"},
                                  {"STRING", "h\xe9llo"},
                                  {"TEXT", "h\xe9llo"},
                                  {"text/plain", "héllo"},
                                  {"text/plain;charset=utf-8", "héllo"},
                                  {"chromium/x-source-url", "https://claude.ai/"},
                                  {"text/uri-list", "# from a file manager\nfile:///tmp/x\nfile:///tmp/y\n"}});
    const auto items = itemsFromTargets(foreign);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].string(pasteboard_type::plainText), "héllo");
    EXPECT_EQ(items[0].string(pasteboard_type::fileUrl), "file:///tmp/x");
    EXPECT_EQ(items[1].string(pasteboard_type::fileUrl), "file:///tmp/y");
    EXPECT_EQ(items[0].data("TEXT"), std::nullopt);
    EXPECT_EQ(items[0].data("TIMESTAMP"), std::nullopt);

    std::vector<PasteboardObject> objects(items.begin(), items.end());
    const auto restored = targetsFor(objects);
    // The bytes must match exactly, not just in meaning. A uri-list rebuilt from the two file URLs
    // would have CRLF endings and no comment line, and would fail here; the Latin-1 STRING must
    // likewise not turn into UTF-8.
    for (const auto& target : foreign) {
        if (isMetaFormat(target.name)) continue;
        auto found = std::find_if(restored.begin(), restored.end(), [&](const Target& t) { return t.name == target.name; });
        ASSERT_NE(found, restored.end()) << target.name;
        EXPECT_EQ(found->data, target.data) << target.name;
    }
}

TEST(ClipboardTargets, TypesAreReadFromTheirMostFaithfulTarget) {
    // The order is the order of preference: the names that state UTF-8 come first, and Latin-1
    // STRING, which cannot hold most characters, comes last.
    EXPECT_EQ(targetsHolding(pasteboard_type::plainText),
              (std::vector<std::string>{"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING"}));
    // The single Latin-1 byte e9 becomes the two bytes c3 a9, so four bytes turn into five.
    EXPECT_EQ(typeValue(pasteboard_type::plainText, "STRING", Bytes(std::string("caf\xe9"))), Bytes(std::string("café")));
    // One value holds one file, so the comment is passed over and the first URL is taken without
    // its CRLF. A list with nothing but comments gives no value instead of an empty one.
    EXPECT_EQ(typeValue(pasteboard_type::fileUrl, "text/uri-list", Bytes(std::string("#c\r\nfile:///a\r\nfile:///b\r\n"))),
              Bytes(std::string("file:///a")));
    EXPECT_EQ(typeValue(pasteboard_type::fileUrl, "text/uri-list", Bytes(std::string("# only a comment\n"))),
              std::nullopt);
    EXPECT_EQ(targetsHolding(markerType), std::vector<std::string>{std::string(markerType)});
    // A type without a mapping is held by the target of its own name, as the marker above; a
    // protocol name is held by none.
    EXPECT_TRUE(targetsHolding("TARGETS").empty());
}

// The plain text is converted, while the original five bytes stay under STRING, so a restore can
// give back what the owner offered.
TEST(ClipboardTargets, LatinOneTextWithoutUtf8TargetsBecomesUtf8) {
    const auto items = itemsFromTargets(targets({{"STRING", "na\xefve"}}));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].string(pasteboard_type::plainText), "naïve");
    EXPECT_EQ(items[0].string("STRING"), "na\xefve");
}

}  // namespace
}  // namespace pb::x11

namespace pb::x11 {
namespace {

// The data targets in kept are text/html, image/png and the marker. TARGETS and the hints added
// below are in kept too, but an offer lacking them still passes, as the second case shows.
TEST(ClipboardTargets, AnOwnerServesWhatWeKeptOnlyWithEveryDataTarget) {
    Targets kept{{"TARGETS", {}},
                 {"text/html", Bytes(std::string("<b>x</b>"))},
                 {"image/png", Bytes(std::string("png"))},
                 {std::string(markerType), Bytes(std::string("b1"))}};
    addHistoryHints(kept);
    const std::string marker(markerType);
    struct Case {
        std::vector<std::string> offered;
        bool serves;
        const char* why;
    };
    const Case cases[] = {
        {{"TARGETS", "TIMESTAMP", "text/html", "image/png", marker}, true, "every data target; hints need not follow"},
        {{marker, "image/png", "text/html"}, true, "in any order"},
        {{"TARGETS", "text/html", "image/png"}, false, "the marker missing"},
        {{"TARGETS", "TIMESTAMP"}, false, "nothing but meta targets (a manager that kept nothing)"},
        {{}, false, "no targets at all"},
    };
    // The last two cases guard against an offer passing because nothing in it contradicts what was
    // kept: what counts is that the kept data targets are found in it.
    for (const Case& c : cases) EXPECT_EQ(offersEveryDataTarget(kept, c.offered), c.serves) << c.why;
}

}  // namespace
}  // namespace pb::x11
