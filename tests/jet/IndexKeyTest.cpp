/*
 * Checks index keys byte for byte against keys written as hex text, and the mapping from a
 * column's sort settings to a text order. The parameterised cases put one value of one column
 * through AppendKeyColumn into an empty key. The tests after them cover what a single value cannot
 * show: columns joined by MakeIndexKey, the length limit on text, refusals that must leave a
 * part-built key alone, and TextOrderOf. Hex and HexText turn keys from text to bytes and back, so
 * a mismatch is reported as readable hex.
 */
#include "jet/IndexKey.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace kelvane::jet {
namespace {

// Blanks are skipped one at a time and whatever follows is read as a two-digit pair, so "7F 80"
// and "7F80" give the same two bytes. Digits must come in whole pairs: a blank inside a pair would
// shift the reading of the rest.
std::vector<std::uint8_t> Hex(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

// Gives upper-case pairs with one blank between them and none at the end, the form in which the
// expected keys are written; no bytes give an empty text.
std::string HexText(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    // Two digits, the blank and the terminating zero fill the four bytes exactly.
    char b[4];
    for (std::uint8_t x : bytes) {
        std::snprintf(b, sizeof b, "%02X ", x);
        text += b;
    }
    // The loop leaves a blank after the last pair. The test for empty is needed because pop_back
    // on an empty string is undefined.
    if (!text.empty()) text.pop_back();
    return text;
}

// UTF-16LE bytes of a text, as a Jet 4 row holds it once expanded.
std::vector<std::uint8_t> Utf16(const std::u16string& text) {
    std::vector<std::uint8_t> bytes;
    for (char16_t c : text) {
        // The cast keeps the low byte, which goes first: U+6F22 becomes 22 6F.
        bytes.push_back(static_cast<std::uint8_t>(c));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return bytes;
}

// The cases fill these fields by position, so a field added or moved here changes the meaning of
// every case below.
struct KeyCase {
    // Also becomes the test's name, so it has to stay unique within the suite after its
    // punctuation is replaced.
    const char* what;
    std::uint8_t type;
    bool descending;
    TextOrder order;
    // Numbers are given low byte first, while their keys run high byte first so that a plain byte
    // comparison sorts them. A double of -1, stored as 00 00 00 00 00 00 F0 BF, is turned round to
    // BF F0 00 ... and, being negative, has all its bits inverted to 40 0F FF ...; a descending
    // column inverts them once more, back to BF F0 00 ....
    std::vector<std::uint8_t> stored;  // row bytes; empty with `null`
    bool null;
    // The value of a Yes/No column, whose cases leave `stored` empty. Yes is keyed 00 and no FF,
    // so yes sorts first in an ascending index.
    bool yes;
    // A value that is not null starts with 7F ascending and 80 descending; a null is the single
    // byte 00 or FF. A Long of 19 has its sign bit flipped to 80 00 00 13, and descending inverts
    // that to 7F FF FF EC after the 80.
    const char* key;
};

constexpr auto kG97 = TextOrder::General97;
constexpr auto kLeg = TextOrder::GeneralLegacy;

class IndexKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(IndexKeyTest, EncodesAsAccessStoresIt) {
    const KeyCase& c = GetParam();
    KeyValue value;
    value.null = c.null;
    value.bytes = c.stored;
    value.yes = c.yes;
    std::vector<std::uint8_t> key;
    // Binary values and GUIDs are cut into segments of eight bytes, each followed by a mark: 09
    // when more follows, otherwise the number of bytes used. Ten bytes thus give eight bytes and
    // 09, then 09 0A, six zeros and 02. Descending inverts the data and the last mark (01 becomes
    // FE) but leaves the 09 as it is.
    ASSERT_EQ(AppendKeyColumn({c.type, c.descending, c.order}, value, key), KeyFault::None);
    // The expected key goes through Hex and back so that its spacing and letter case do not count
    // in the comparison.
    EXPECT_EQ(HexText(key), HexText(Hex(c.key)));
}

// Keys copied from index entries of files Access wrote, and the rules' own edge cases.
INSTANTIATE_TEST_SUITE_P(
    IndexKey, IndexKeyTest,
    ::testing::Values(
        KeyCase{"jet3 plain letters",
                10,
                false,
                kG97,
                {'A', 'A', 'A', 'A', 'A'},
                false,
                false,
                "7F 60 60 60 60 60 00"},
        KeyCase{"jet3 accent after two letters",
                10,
                false,
                kG97,
                {'A', 'A', 0xC0, 'A', 'A'},
                false,
                false,
                "7F 60 60 60 60 60 02 23 00"},
        KeyCase{"jet3 acute e",
                10,
                false,
                kG97,
                {'A', 'A', 0xE9, 'A', 'A'},
                false,
                false,
                "7F 60 60 66 60 60 02 24 00"},
        KeyCase{"jet3 case blind, trailing blanks dropped",
                10,
                false,
                kG97,
                {'a', 'A', 'a', 'A', 'a', ' ', ' '},
                false,
                false,
                "7F 60 60 60 60 60 00"},
        // Access counts a ligature as the two letters it stands for when it places the
        // codes of later accents, and codes a zero byte as byte 0x01 (both seen in nwind.mdb).
        KeyCase{"jet3 ligature before an accent",
                10,
                false,
                kG97,
                {0xDF, 0xE4},
                false,
                false,
                "7F 76 76 60 02 26 00"},
        KeyCase{"jet3 zero byte",
                10,
                false,
                kG97,
                {'L', 'o', 'c', 'k', 0x00},
                false,
                false,
                "7F 6D 72 62 6C 10 00"},
        KeyCase{"jet3 descending",
                10,
                true,
                kG97,
                {'A', 'A', 0xC0, 'A', 'A'},
                false,
                false,
                "80 9F 9F 9F 9F 9F FD DC FF"},
        KeyCase{"jet4 umlaut", 10, false, kLeg, Utf16(u"\u00fcmlaut"), false, false,
                "7F 6F 60 5E 4A 6F 6D 01 13 00"},
        KeyCase{"jet4 padded extra codes", 10, false, kLeg, Utf16(u"\u00e4\u00e4kk\u00f6si\u00e4"),
                false, false, "7F 4A 4A 5C 5C 64 6B 59 4A 01 13 13 02 02 13 02 02 13 00"},
        KeyCase{"jet4 kanji with crazy codes", 10, false, kLeg,
                Utf16(u"\u6f22\u5b57\u4eee\u540d\u4ea4\u3058\u308a\u6587"), false, false,
                "7F C0 B6 AC AC A0 0D A5 47 9F BE 7F 13 7F 43 B6 F6 01 02 02 02 02 02 03 01 01 "
                "FF 02 80 FF 80 00"},
        KeyCase{"jet4 memo is keyed like text", 12, false, kLeg, Utf16(u"\u00fcmlaut   "), false,
                false, "7F 6F 60 5E 4A 6F 6D 01 13 00"},
        KeyCase{"jet4 descending text ends in a second zero", 10, true, kLeg, Utf16(u"\u00fcmlaut"),
                false, false, "80 90 9F A1 B5 90 92 FE EC FF 00"},
        KeyCase{"long 1", 4, false, kLeg, {1, 0, 0, 0}, false, false, "7F 80 00 00 01"},
        KeyCase{"long 19 descending", 4, true, kLeg, {19, 0, 0, 0}, false, false, "80 7F FF FF EC"},
        KeyCase{
            "long -1", 4, false, kLeg, {0xFF, 0xFF, 0xFF, 0xFF}, false, false, "7F 7F FF FF FF"},
        KeyCase{"null ascending", 4, false, kLeg, {}, true, false, "00"},
        KeyCase{"null descending", 4, true, kLeg, {}, true, false, "FF"},
        KeyCase{"byte descending", 2, true, kLeg, {0x10}, false, false, "80 EF"},
        KeyCase{"integer", 3, false, kLeg, {0xDE, 0x00}, false, false, "7F 80 DE"},
        KeyCase{"currency 3.5",
                5,
                false,
                kLeg,
                {0xB8, 0x88, 0, 0, 0, 0, 0, 0},
                false,
                false,
                "7F 80 00 00 00 00 00 88 B8"},
        KeyCase{"date 2009-11-05 23:41:28",
                8,
                false,
                kLeg,
                {0x85, 0xE0, 0x90, 0x96, 0x5F, 0x97, 0xE3, 0x40},
                false,
                false,
                "7F C0 E3 97 5F 96 90 E0 85"},
        KeyCase{"double -1",
                7,
                false,
                kLeg,
                {0, 0, 0, 0, 0, 0, 0xF0, 0xBF},
                false,
                false,
                "7F 40 0F FF FF FF FF FF FF"},
        KeyCase{"double -1 descending",
                7,
                true,
                kLeg,
                {0, 0, 0, 0, 0, 0, 0xF0, 0xBF},
                false,
                false,
                "80 BF F0 00 00 00 00 00 00"},
        KeyCase{"single 1", 6, false, kLeg, {0, 0, 0x80, 0x3F}, false, false, "7F BF 80 00 00"},
        KeyCase{"yes", 1, false, kLeg, {}, false, true, "7F 00"},
        KeyCase{"no", 1, false, kLeg, {}, false, false, "7F FF"},
        KeyCase{"yes descending", 1, true, kLeg, {}, false, true, "80 FF"},
        KeyCase{"binary of ten bytes",
                9,
                false,
                kLeg,
                {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
                false,
                false,
                "7F 01 02 03 04 05 06 07 08 09 09 0A 00 00 00 00 00 00 02"},
        KeyCase{"binary of eight bytes is one segment",
                9,
                false,
                kLeg,
                {1, 2, 3, 4, 5, 6, 7, 8},
                false,
                false,
                "7F 01 02 03 04 05 06 07 08 08"},
        KeyCase{"binary descending keeps the segment mark",
                9,
                true,
                kLeg,
                {1, 2, 3, 4, 5, 6, 7, 8, 9},
                false,
                false,
                "80 FE FD FC FB FA F9 F8 F7 09 F6 FF FF FF FF FF FF FF FE"},
        KeyCase{"guid in text order",
                15,
                false,
                kLeg,
                {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD,
                 0xEE, 0xFF},
                false,
                false,
                "7F 00 11 22 33 44 55 66 77 09 88 99 AA BB CC DD EE FF 08"}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in these names. Each replaced
        // character keeps its place, which is what tells "long 1" (long_1) from "long -1"
        // (long__1).
        std::string name = info.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// Nothing separates the columns in the joined key; each one carries its own leading byte and
// direction.
TEST(IndexKey, SeveralColumnsConcatenateInIndexOrder) {
    const std::vector<std::uint8_t> id{5, 0, 0, 0};
    const auto name = Utf16(u"\u00fcmlaut");
    const KeyColumn columns[] = {{4, false, kLeg}, {10, true, kLeg}, {4, true, kLeg}};
    const KeyValue values[] = {{false, id, false}, {false, name, false}, {true, {}, false}};
    std::vector<std::uint8_t> key;
    ASSERT_EQ(MakeIndexKey(columns, values, key), KeyFault::None);
    // The Long 5 ascending gives 7F 80 00 00 05, the descending text runs from 80 to its closing
    // FF 00, and the descending null adds the last FF.
    EXPECT_EQ(HexText(key), "7F 80 00 00 05 80 90 9F A1 B5 90 92 FE EC FF 00 FF");
}

TEST(IndexKey, TextIsKeyedOnItsFirst255Characters) {
    std::u16string longer(300, u'a');
    std::u16string first(255, u'a');
    std::vector<std::uint8_t> a, b;
    ASSERT_EQ(AppendGeneralLegacyText(longer, false, a), KeyFault::None);
    ASSERT_EQ(AppendGeneralLegacyText(first, false, b), KeyFault::None);
    EXPECT_EQ(a, b);
    // Equal keys alone would also result from a cut made too early. The size shows that all 255
    // letters are there, one byte each, with two more bytes for the whole text.
    EXPECT_EQ(a.size(), 255u + 2u);
}

// The key starts with two bytes, as if an earlier column had been written, and the same vector
// goes through all four refusals, so a byte left behind by one of them shows in the last check.
TEST(IndexKey, RefusesWhatItCannotEncodeAndLeavesTheKeyAsItWas) {
    std::vector<std::uint8_t> key{0x7F, 0x80};
    // The pair D83D DE00 is one character outside the basic plane. The plain letter before it can
    // be encoded, so the refusal comes only after a good character and must still add nothing.
    const auto surrogates = Utf16(u"a\xd83d\xde00");
    // A Long needs four bytes, as in the cases above; two must be refused, not padded.
    const std::vector<std::uint8_t> shortLong{1, 0};
    const std::vector<std::uint8_t> text{'a'};
    EXPECT_EQ(AppendKeyColumn({10, false, kLeg}, {false, surrogates, false}, key),
              KeyFault::UnsupportedText);
    EXPECT_EQ(AppendKeyColumn({4, false, kLeg}, {false, shortLong, false}, key), KeyFault::BadSize);
    EXPECT_EQ(AppendKeyColumn({10, false, TextOrder::Other}, {false, text, false}, key),
              KeyFault::UnsupportedOrder);
    EXPECT_EQ(AppendKeyColumn({11, false, kLeg}, {false, text, false}, key),
              KeyFault::UnsupportedType);
    EXPECT_EQ(HexText(key), "7F 80");
}

// With false as first argument, 0x0409 with 0 gives GeneralLegacy, and changing either number
// gives Other, the order AppendKeyColumn refuses in the test above. The first argument alone turns
// the same two numbers into General97.
TEST(IndexKey, TextOrderFollowsTheColumnsSortOrder) {
    EXPECT_EQ(TextOrderOf(true, 0x0409, 0), TextOrder::General97);
    EXPECT_EQ(TextOrderOf(false, 0x0409, 0), TextOrder::GeneralLegacy);
    EXPECT_EQ(TextOrderOf(false, 0x0409, 1), TextOrder::Other);
    EXPECT_EQ(TextOrderOf(false, 0x0407, 0), TextOrder::Other);
}

}  // namespace
}  // namespace kelvane::jet
