#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/cp932.h"

using namespace qovrim;

namespace {

// Mixed text: ASCII, half-width katakana (one byte each), double-byte kanji
// whose trail byte is 0x5C (ソ = 83 5C, 表 = 95 5C), and a full-width digit.
const std::string kMixed = sj::sjis("AｱソB表１");

}  // namespace

// Every character of the table converts to Unicode and back. Unicode text
// converts to the table's preferred bytes, so the 398 duplicate codes (NEC
// row 13 symbols, NEC-selected IBM extensions, IBM duplicates) come back as
// the code Windows itself writes, which in turn is an identity round trip.
TEST(Cp932, EveryMappedCharacterRoundTrips) {
  int single = 0, dbcs = 0, duplicates = 0;
  for (int b = 0; b < 256; ++b) {
    if (sj::is_lead(static_cast<unsigned char>(b))) continue;
    std::string s(1, static_cast<char>(b));
    auto u = sj::to_utf8(s);
    if (!u.ok) continue;
    ++single;
    auto back = sj::from_utf8(u.text);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.text, s) << "byte " << b;
  }
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    if (!sj::is_lead(static_cast<unsigned char>(lead))) continue;
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      std::string s{static_cast<char>(lead), static_cast<char>(trail)};
      auto u = sj::to_utf8(s);
      if (!u.ok) continue;
      ++dbcs;
      auto back = sj::from_utf8(u.text);
      ASSERT_TRUE(back.ok) << std::hex << lead << trail;
      if (back.text != s) {
        ++duplicates;
        EXPECT_EQ(sj::to_utf8(back.text).text, u.text);
        EXPECT_EQ(sj::from_utf8(sj::to_utf8(back.text).text).text, back.text);
      }
    }
  }
  EXPECT_EQ(single, 191);        // 128 ASCII/control + 63 half-width katakana
  EXPECT_EQ(dbcs, 7724 + 1880);  // the standard set and the user-defined area F040-F9FC
  EXPECT_EQ(duplicates, 398);
}

TEST(Cp932, MicrosoftTableSpecifics) {
  struct Case { std::string cp932; std::string utf8; };
  const std::vector<Case> cases = {
      {"\x5C", "\\"},              // a backslash, not a yen sign
      {"\x7E", "~"},
      {"\x81\x60", "\xEF\xBD\x9E"},  // U+FF5E FULLWIDTH TILDE
      {"\x81\x5F", "\xEF\xBC\xBC"},  // U+FF3C FULLWIDTH REVERSE SOLIDUS
      {"\x1A\x1C\x7F", "\x1A\x1C\x7F"},  // control bytes stay put
      {"\xF0\x40", "\xEE\x80\x80"},  // user-defined area starts at U+E000
      {"\xF9\xFC", "\xEE\x9D\x97"},  // and ends at U+E757
  };
  for (const auto& c : cases) {
    auto u = sj::to_utf8(c.cp932);
    ASSERT_TRUE(u.ok);
    EXPECT_EQ(u.text, c.utf8);
  }
}

TEST(Cp932, InvalidBytesAreReportedWithTheirOffset) {
  struct Case { std::string bytes; std::size_t bad; };
  const std::vector<Case> cases = {
      {"AB\x80", 2}, {"\xA0", 0}, {"x\xFD", 1}, {"ok\xFF!", 2},
      {"abc\x81", 3},          // a lead byte cut off at the end
      {"\x85\x40", 0},         // an unassigned double-byte code
  };
  for (const auto& c : cases) {
    auto u = sj::to_utf8(c.bytes);
    EXPECT_FALSE(u.ok);
    EXPECT_EQ(u.bad_offset, c.bad);
  }
  EXPECT_EQ(sj::to_utf8_lossy("A\x80" "B"), "A\\x80B");
  auto r = sj::from_utf8("a\xF0\x9F\x98\x80");  // an emoji has no CP932 code
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.bad_offset, 1u);
}

TEST(Cp932, CharacterCountingOnMixedText) {
  EXPECT_EQ(kMixed.size(), 9u);
  EXPECT_EQ(sj::length(kMixed), 6u);
  EXPECT_EQ(sj::left(kMixed, 3), sj::sjis("Aｱソ"));
  EXPECT_EQ(sj::right(kMixed, 2), sj::sjis("表１"));
  EXPECT_EQ(sj::mid(kMixed, 3, 2), sj::sjis("ソB"));
  EXPECT_EQ(sj::mid(kMixed, 5), sj::sjis("表１"));
  EXPECT_EQ(sj::mid(kMixed, 7), "");
  // The trail byte 0x5C of ソ is not a backslash, and "B" is not found
  // inside a double-byte character.
  EXPECT_EQ(sj::instr(kMixed, "\\"), 0u);
  EXPECT_EQ(sj::instr(kMixed, "B"), 4u);
  EXPECT_EQ(sj::instr(sj::sjis("表表"), "\x5C\x95"), 0u);
  EXPECT_EQ(sj::instr(kMixed, sj::sjis("表"), 5), 5u);
  EXPECT_EQ(sj::instr(kMixed, sj::sjis("表"), 6), 0u);
  EXPECT_EQ(sj::byte_of_char(kMixed, CharPos{4}), ByteOffset{4});
  EXPECT_EQ(sj::char_of_byte(kMixed, ByteOffset{3}), CharPos{3});  // the trail byte of ソ
  EXPECT_FALSE(sj::is_char_boundary(kMixed, ByteOffset{3}));
  EXPECT_EQ(sj::upper(sj::sjis("abソz")), sj::sjis("ABソZ"));
  // A lead byte before a byte that cannot be a trail byte stands alone, so
  // a broken pair never hides the "/" or the line end after it.
  EXPECT_EQ(sj::length("X\x81/.."), 5u);
  EXPECT_EQ(sj::instr("X\x81/..", "/"), 3u);
  EXPECT_EQ(sj::length("\x81\r\n"), 3u);
}

TEST(Cp932, FixedFieldsNeverSplitACharacter) {
  EXPECT_EQ(sj::fixed("ABC", 5), "ABC  ");
  EXPECT_EQ(sj::fixed("ABCDEFGHIJ", 8), "ABCDEFGH");
  // "Aソ表" is 5 bytes: a cut at 4 would split 表, so a blank takes its place.
  EXPECT_EQ(sj::fixed(sj::sjis("Aソ表"), 4), sj::sjis("Aソ") + " ");
  EXPECT_EQ(sj::fixed(sj::sjis("ソ"), 1), " ");
  EXPECT_EQ(sj::trim(sj::sjis("  表 ")), sj::sjis("表"));
  EXPECT_EQ(sj::rtrim("a  "), "a");
  EXPECT_EQ(sj::ltrim("  a "), "a ");
}

TEST(Cp932, NumbersAndDates) {
  struct NumCase { const char* text; bool number; double value; };
  const std::vector<NumCase> nums = {
      {"12", true, 12}, {" 12 ", true, 12}, {"-3", true, -3}, {"+4.5", true, 4.5},
      {".5", true, 0.5}, {"", false, 0}, {"  ", false, 0}, {"1a", false, 0},
      {"1.2.3", false, 0}, {"-", false, 0}, {"１２", false, 0},
  };
  for (const auto& c : nums) {
    EXPECT_EQ(sj::is_number(c.text), c.number) << c.text;
    EXPECT_DOUBLE_EQ(sj::number_value(c.text), c.value) << c.text;
  }
  EXPECT_DOUBLE_EQ(sj::leading_value(" 12ab"), 12);
  EXPECT_DOUBLE_EQ(sj::leading_value("ab"), 0);

  struct DateCase { const char* text; bool valid; int year; };
  const std::vector<DateCase> dates = {
      {"96/06/15", true, 1996}, {"29/01/01", true, 2029}, {"30/01/01", true, 1930},
      {"00/02/29", true, 2000}, {"01/02/29", false, 0}, {"1996/6/5", true, 1996},
      {"96/13/01", false, 0}, {"96/04/31", false, 0}, {"96-06-15", true, 1996},
      {"96/06-15", false, 0}, {"960615", false, 0}, {"", false, 0}, {"96/06/", false, 0},
  };
  for (const auto& c : dates) {
    auto d = sj::parse_date(c.text);
    EXPECT_EQ(d.has_value(), c.valid) << c.text;
    if (d) {
      EXPECT_EQ(d->year, c.year) << c.text;
    }
  }
}

TEST(Cp932, NumberFormats) {
  EXPECT_EQ(sj::format_grouped(0), "");
  EXPECT_EQ(sj::format_grouped(999), "999");
  EXPECT_EQ(sj::format_grouped(1234567), "1,234,567");
  EXPECT_EQ(sj::format_grouped(12345678901LL), "12,345,678,901");
  EXPECT_EQ(sj::format_zero_padded(42, 5), "00042");
  EXPECT_EQ(sj::format_zero_padded(123456, 5), "123456");
  EXPECT_EQ(sj::format_plain(0), "0");
  EXPECT_EQ(sj::format_str(5), " 5");
  EXPECT_EQ(sj::format_str(-5), "-5");
}
