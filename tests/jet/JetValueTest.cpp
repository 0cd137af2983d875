#include "jet/JetValue.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "jet/JetText.h"
#include "jet/Rc4.h"

namespace kelvane::jet {
namespace {

struct DateCase {
    double days;
    const char* text;  // nullptr: no calendar text
};

class DateTextTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateTextTest, ShowsTheStoredDay) {
    const DateCase& c = GetParam();
    const auto text = DateText(c.days);
    if (!c.text) {
        EXPECT_FALSE(text) << *text;
    } else {
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    JetValue, DateTextTest,
    ::testing::Values(DateCase{0.0, "1899-12-30 00:00:00"}, DateCase{1.5, "1899-12-31 12:00:00"},
                      // Before the epoch the whole days count back and the fraction still
                      // counts forward from midnight.
                      DateCase{-1.25, "1899-12-29 06:00:00"}, DateCase{-0.5, "1899-12-30 12:00:00"},
                      DateCase{-728.0, "1898-01-01 00:00:00"},
                      DateCase{-462395.0, "0634-01-01 00:00:00"},
                      DateCase{-657434.0, "0100-01-01 00:00:00"},
                      DateCase{2958465.0, "9999-12-31 00:00:00"},
                      DateCase{2958465.999988426, "9999-12-31 23:59:59"},
                      DateCase{45000.0 + 1.0 / 86400000 * 123, "2023-03-15 00:00:00.123"},
                      // A time that rounds to midnight is the next day.
                      DateCase{45000.999999999, "2023-03-16 00:00:00"},
                      DateCase{45000.99999999, "2023-03-15 23:59:59.999"},
                      DateCase{-1.99999999999, "1899-12-30 00:00:00"}, DateCase{4000000.0, nullptr},
                      DateCase{-700000.0, nullptr}, DateCase{std::nan(""), nullptr},
                      DateCase{std::numeric_limits<double>::infinity(), nullptr}));

TEST(JetValue, CurrencyHasFourPlaces) {
    EXPECT_EQ(CurrencyText(0), "0.0000");
    EXPECT_EQ(CurrencyText(123456), "12.3456");
    EXPECT_EQ(CurrencyText(-5), "-0.0005");
    EXPECT_EQ(CurrencyText(std::numeric_limits<std::int64_t>::min()), "-922337203685477.5808");
    EXPECT_EQ(CurrencyText(std::numeric_limits<std::int64_t>::max()), "922337203685477.5807");
}

TEST(JetValue, NumericIsExact) {
    // The magnitude is four words, the most significant first after the sign byte.
    std::array<std::uint8_t, 17> v{};
    auto word = [&](int k, std::uint32_t w) {  // k = 0 for the least significant word
        for (int b = 0; b < 4; ++b) v[1 + 12 - 4 * k + b] = static_cast<std::uint8_t>(w >> (8 * b));
    };
    // 1.50 with scale 2: the integer 150.
    word(0, 150);
    EXPECT_EQ(NumericText(v, 2), "1.50");
    v[0] = 0x80;
    EXPECT_EQ(NumericText(v, 2), "-1.50");
    EXPECT_EQ(NumericText(v, 4), "-0.0150");
    // 2^96 + 1, beyond any 64-bit integer.
    v = {};
    word(3, 1);
    word(0, 1);
    EXPECT_EQ(NumericText(v, 0), "79228162514264337593543950337");
    v = {};
    v[0] = 0x80;
    EXPECT_EQ(NumericText(v, 3), "0.000");
}

TEST(JetValue, SingleReadsBackAsTyped) {
    EXPECT_EQ(SingleAsReal(0.15f), 0.15);
    EXPECT_EQ(SingleAsReal(0.0f), 0.0);
    EXPECT_EQ(SingleAsReal(-1.25e-7f), -1.25e-7);
    EXPECT_EQ(static_cast<float>(SingleAsReal(3.4028235e38f)), 3.4028235e38f);
}

TEST(JetValue, GuidGroupsInDisplayOrder) {
    const std::array<std::uint8_t, 16> g = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                            0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(GuidText(g), "{00112233-4455-6677-8899-AABBCCDDEEFF}");
}

std::string decoded(JetFormat format, int codePage, const std::vector<std::uint8_t>& bytes) {
    TextDecoder decoder(format, codePage);
    std::string out;
    decoder.decode(bytes, out);
    return out;
}

TEST(JetText, Jet4TextsAreUtf16IncludingPairsAndCompression) {
    // "aé€" and U+1F600 as a surrogate pair.
    EXPECT_EQ(decoded(JetFormat::Jet4, 0, {'a', 0, 0xE9, 0, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE}),
              "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    // A lone surrogate and an odd last byte are not text.
    EXPECT_EQ(decoded(JetFormat::Jet4, 0, {0x3D, 0xD8, 'b', 0, 'c'}),
              "\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    // Compressed: "ab", then after a zero byte two-byte units (U+20AC), then back.
    EXPECT_EQ(decoded(JetFormat::Jet4, 0, {0xFF, 0xFE, 'a', 'b', 0, 0xAC, 0x20, 0, 'c'}),
              "ab\xE2\x82\xAC"
              "c");
    EXPECT_EQ(decoded(JetFormat::Ace, 0, {}), "");
}

TEST(JetText, Jet3TextsComeFromTheCodePage) {
    EXPECT_EQ(decoded(JetFormat::Jet3, 1252, {'U', 'm', 's', 0xE4, 't', 'z', 'e', 0x80}),
              "Ums\xC3\xA4tze\xE2\x82\xAC");
    // Bytes Windows-1252 leaves undefined keep their C1 codes.
    EXPECT_EQ(decoded(JetFormat::Jet3, 1252, {0x81}), "\xC2\x81");
    // Another code page through the system's converter: 0xE4 is "ä" in 1250 too, 0xC8 is "Č".
    EXPECT_EQ(decoded(JetFormat::Jet3, 1250, {0xE4, 0xC8}), "\xC3\xA4\xC4\x8C");
}

TEST(Rc4, MatchesThePublishedVector) {
    const std::string key = "Key";
    std::string text = "Plaintext";
    Rc4(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()),
        std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
    const std::vector<std::uint8_t> expected = {0xBB, 0xF3, 0x16, 0xE8, 0xD9,
                                                0x40, 0xAF, 0x0A, 0xD3};
    EXPECT_EQ(std::vector<std::uint8_t>(text.begin(), text.end()), expected);
}

}  // namespace
}  // namespace kelvane::jet
