// CP932 (Shift-JIS, Microsoft's table) text handling.
//
// Every text the program keeps is a byte string in CP932, held in a plain
// std::string. Positions and lengths that the program's rules speak of count
// characters: a lead byte 0x81-0x9F or 0xE0-0xFC together with its trail byte
// is one character, every other byte is one character (ASCII and half-width
// katakana). Where bytes and characters meet, the two are kept apart by
// type (text/positions.h): a CharPos counts characters from 1, as the rules
// are written; a ByteOffset counts bytes from 0. The classic string
// functions below (left, mid, instr, ...) take and give character counts
// and positions as plain numbers, the way the rules write them; turning one
// into a byte offset goes through byte_of_char.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/positions.h"

namespace qovrim::sj {

// Is this byte the first byte of a double-byte character?
constexpr bool is_lead(unsigned char b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
constexpr bool is_lead(char c) { return is_lead(static_cast<unsigned char>(c)); }

// Can this byte be the second byte of a double-byte character?
constexpr bool is_trail(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
constexpr bool is_trail(char c) { return is_trail(static_cast<unsigned char>(c)); }

// Byte length of the character starting at byte i (1 or 2). A lead byte
// takes the next byte only when that can be a trail byte, so a broken pair
// never swallows a separator or a line end; a lead byte at the very end
// counts as a one-byte character.
inline std::size_t char_bytes(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  if (is_lead(s[i]) && i + 1 < s.size() && is_trail(s[i + 1])) return 2;
  return 1;
}

// Number of characters in s.
std::size_t length(std::string_view s);

// Byte offset of the start of character `pos`. A position past the end
// gives s.size().
ByteOffset byte_of_char(std::string_view s, CharPos pos);

// The character that holds byte `offset`.
CharPos char_of_byte(std::string_view s, ByteOffset offset);

// Is byte `offset` the first byte of a character (not a trail byte)?
bool is_char_boundary(std::string_view s, ByteOffset offset);

// The classic string functions, counting characters.
std::string left(std::string_view s, std::size_t n);
std::string right(std::string_view s, std::size_t n);
// Characters from `start` (1-based) on, at most n of them.
std::string mid(std::string_view s, std::size_t start, std::size_t n = std::string_view::npos);
// 1-based character position of the first `needle` at or after character
// `start`, matching only at character boundaries; 0 when absent. An empty
// needle is found at `start` (when start <= length + 1).
std::size_t instr(std::string_view s, std::string_view needle, std::size_t start = 1);

// Blank trimming: ASCII blanks (0x20) only; a full-width blank is text.
std::string trim(std::string_view s);
std::string ltrim(std::string_view s);
std::string rtrim(std::string_view s);

// ASCII upper case; double-byte characters are left alone (their trail bytes
// may look like ASCII letters).
std::string upper(std::string_view s);
// Comparison ignoring ASCII letter case, character aware.
bool equals_nocase(std::string_view a, std::string_view b);

// A fixed-width field of `width` bytes: cut or blank-padded. A cut that
// would split a double-byte character ends with a blank instead of its lead
// byte, so the field never holds half a character.
std::string fixed(std::string_view s, std::size_t width);

// "Reads as a number": optional blanks, an optional sign, digits with at most
// one decimal point (at least one digit), optional blanks. Empty is not a
// number.
bool is_number(std::string_view s);
// The numeric value of a text that reads as a number (0 otherwise).
double number_value(std::string_view s);
// The value of the leading number of s, ignoring what follows (the classic
// Val: blanks skipped, "12ab" gives 12, "abc" gives 0).
double leading_value(std::string_view s);

// "Valid date": a calendar date written year/month/day with "/" or "-"
// separators (yy/mm/dd, yyyy/mm/dd, one- or two-digit month and day).
// Two-digit years 00-29 are 20xx, 30-99 are 19xx.
bool is_date(std::string_view s);
struct Date { int year = 0, month = 0, day = 0; };
std::optional<Date> parse_date(std::string_view s);

// Number formats.
std::string format_grouped(std::int64_t n);        // "##,###,###,###": 0 gives ""
std::string format_zero_padded(std::int64_t n, int width);  // "00000"
std::string format_plain(std::int64_t n);          // "#0"
std::string format_str(std::int64_t n);            // print form: " 5", "-5"

// Exact conversion through Microsoft's CP932 table. A failure tells the byte
// offset (in the input) of the first byte that has no mapping.
struct ConvertResult {
  std::string text;
  bool ok = true;
  std::size_t bad_offset = 0;
};
ConvertResult to_utf8(std::string_view cp932);
ConvertResult from_utf8(std::string_view utf8);

// For showing text that may hold unmapped bytes: every such byte becomes
// "\xNN". Never used for text that is written back.
std::string to_utf8_lossy(std::string_view cp932);

// Shorthand for literals in tests and generators: UTF-8 in, CP932 out;
// aborts on text that CP932 cannot hold (a programming error).
std::string sjis(std::string_view utf8);

}  // namespace qovrim::sj
