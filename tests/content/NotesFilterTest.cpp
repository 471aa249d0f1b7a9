// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "content/NotesFilter.h"

namespace pb {
namespace {

// A table of texts run through shouldPasteText, which must say no to text made up of white space
// and line breaks alone. One parameterised body serves all rows. The row's name becomes the test's
// suffix, so it has to be unique and hold only letters, digits and underscores.
struct NotesCase {
    const char* name;
    std::string text;
    bool pasted;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// raw bytes.
void PrintTo(const NotesCase& c, std::ostream* os) { *os << c.name; }

class NotesFilterTest : public testing::TestWithParam<NotesCase> {};

TEST_P(NotesFilterTest, TrimsWhiteSpaceAndLineBreaksOnly) {
    EXPECT_EQ(shouldPasteText(GetParam().text), GetParam().pasted);
}

// The NUL row states its length, as the bare literal would arrive as an empty text.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotesFilterTest,
    testing::Values(
        NotesCase{"Empty", "", false},
        NotesCase{"SpaceLineFeedTab", " \n\t", false},
        NotesCase{"Comment", "- img2: Comentario", true},
        NotesCase{"VerticalTabFormFeedReturn", "\v\f\r\n", false},
        NotesCase{"NoBreakSpace", "\u00A0", false},
        NotesCase{"LineSeparator", "\u2028", false},
        NotesCase{"ParagraphSeparator", "\u2029", false},
        NotesCase{"NextLine", "\u0085", false},
        NotesCase{"IdeographicAndThinSpaces", "\u3000\u2009\u202F", false},
        // Format characters are not white space, so they count as content.
        NotesCase{"ZeroWidthSpace", "\u200B", true},
        NotesCase{"ByteOrderMark", "\uFEFF", true},
        NotesCase{"OtherControlCharacter", "\x01", true},
        NotesCase{"WordInsideNoBreakSpaces", "\u00A0x\u00A0", true},
        NotesCase{"WordWithTwoSpacesEachSide", "  word  ", true},
        NotesCase{"UndecodableByte", " \xFF ", true},
        NotesCase{"EmbeddedNul", std::string("\0", 1), true}),
    [](const testing::TestParamInfo<NotesCase>& info) { return info.param.name; });

}  // namespace
}  // namespace pb
