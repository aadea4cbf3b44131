/*
 * Works on CP932 byte strings by character, reads numbers and dates from them, formats integers
 * and converts to and from UTF-8. Code that must respect characters steps through the text from
 * its start with char_bytes, since a byte seen alone may be a trail byte or a character of its
 * own. The classic string functions turn character numbers into byte indexes through byte_index
 * and cut there. Both conversions run through convert, whose bad_offset lets to_utf8_lossy carry
 * on after a failure.
 */
#include "text/cp932.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iconv.h>

namespace qovrim::sj {

std::size_t length(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += char_bytes(s, i)) ++n;
  return n;
}

namespace {

// Byte index of the start of character number `pos` (from 1).
std::size_t byte_index(std::string_view s, std::size_t pos) {
  // Positions 0 and 1 both mean the start. In the bytes 82 A0 41, position 2 gives index 2, and
  // position 3 or more gives 3, the size.
  if (pos <= 1) return 0;
  std::size_t i = 0, c = 1;
  while (i < s.size() && c < pos) {
    i += char_bytes(s, i);
    ++c;
  }
  return i;
}

}  // namespace

ByteOffset byte_of_char(std::string_view s, CharPos pos) { return ByteOffset(byte_index(s, pos.get())); }

CharPos char_of_byte(std::string_view s, ByteOffset offset) {
  const std::uint64_t at = offset.get();
  std::size_t i = 0, c = 1;
  while (i < s.size()) {
    std::size_t w = char_bytes(s, i);
    // The character covers bytes i to i + w - 1, so a trail byte gets the same number as its lead
    // byte. An offset at or past the end gets length + 1.
    if (at < i + w) return CharPos(c);
    i += w;
    ++c;
  }
  return CharPos(c);
}

bool is_char_boundary(std::string_view s, ByteOffset offset) {
  const std::uint64_t at = offset.get();
  std::size_t i = 0;
  while (i < at && i < s.size()) i += char_bytes(s, i);
  // The walk steps over an offset that lies on a trail byte and ends beyond it. The end of the
  // string counts as a boundary; an offset past it does not.
  return i == at;
}

std::string left(std::string_view s, std::size_t n) {
  // The start of character n + 1 is the end of character n.
  return std::string(s.substr(0, byte_index(s, n + 1)));
}

std::string right(std::string_view s, std::size_t n) {
  std::size_t len = length(s);
  if (n >= len) return std::string(s);
  // With 5 characters and n = 2 the cut starts at character 4. The test above keeps the
  // subtraction from wrapping.
  return std::string(s.substr(byte_index(s, len - n + 1)));
}

std::string mid(std::string_view s, std::size_t start, std::size_t n) {
  if (start < 1) start = 1;
  std::size_t b = byte_index(s, start);
  if (b >= s.size()) return {};
  std::string_view rest = s.substr(b);
  // This value must be caught here, because n + 1 would wrap to 0 and give an empty result.
  if (n == std::string_view::npos) return std::string(rest);
  return std::string(rest.substr(0, byte_index(rest, n + 1)));
}

std::size_t instr(std::string_view s, std::string_view needle, std::size_t start) {
  if (start < 1) start = 1;
  std::size_t i = byte_index(s, start);
  std::size_t c = start;
  if (start > 1 && i >= s.size() && c > length(s) + 1) return 0;
  if (needle.empty()) return (c <= length(s) + 1) ? c : 0;
  while (i < s.size()) {
    // Tested only at character starts, so the needle 5C is not found in the pair 83 5C, where it
    // is a trail byte.
    if (s[i] == needle[0] && s.compare(i, needle.size(), needle) == 0) return c;
    i += char_bytes(s, i);
    ++c;
  }
  return 0;
}

std::string ltrim(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return std::string(s.substr(b));
}

std::string rtrim(std::string_view s) {
  // A blank is never a trail byte (trail bytes start at 0x40), so trimming
  // from the end is safe.
  std::size_t e = s.size();
  while (e > 0 && s[e - 1] == ' ') --e;
  return std::string(s.substr(0, e));
}

std::string trim(std::string_view s) { return ltrim(rtrim(s)); }

std::string upper(std::string_view s) {
  std::string out(s);
  for (std::size_t i = 0; i < out.size();) {
    std::size_t w = char_bytes(out, i);
    if (w == 1 && out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 'a' + 'A');
    i += w;
  }
  return out;
}

bool equals_nocase(std::string_view a, std::string_view b) {
  // Upper-casing keeps the length, so the size test settles unequal lengths before any copy is
  // made.
  return a.size() == b.size() && upper(a) == upper(b);
}

std::string fixed(std::string_view s, std::size_t width) {
  std::string out;
  out.reserve(width);
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t w = char_bytes(s, i);
    // Stopping, not skipping, keeps later characters from moving up. With width 2, the bytes 41 82
    // A0 give 41 and then a blank from the resize.
    if (out.size() + w > width) break;
    out.append(s.substr(i, w));
    i += w;
  }
  out.resize(width, ' ');
  return out;
}

namespace {

// Splits an optionally blank-surrounded, optionally signed decimal number.
// Returns false when the text is not of that form.
bool scan_number(std::string_view s, double* value) {
  std::size_t i = 0, e = s.size();
  while (i < e && s[i] == ' ') ++i;
  while (e > i && s[e - 1] == ' ') --e;
  if (i == e) return false;
  bool neg = false;
  // Blanks may follow the sign, so "- 5" reads as -5.
  if (s[i] == '+' || s[i] == '-') {
    neg = s[i] == '-';
    ++i;
    while (i < e && s[i] == ' ') ++i;
  }
  bool digits = false, point = false;
  double v = 0, scale = 1;
  for (; i < e; ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      digits = true;
      if (point) {
        scale /= 10;
        v += (c - '0') * scale;
      } else {
        v = v * 10 + (c - '0');
      }
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  // A lone sign or point gets this far without a digit and is refused; "5." and ".5" pass.
  if (!digits) return false;
  if (value) *value = neg ? -v : v;
  return true;
}

}  // namespace

bool is_number(std::string_view s) { return scan_number(s, nullptr); }

double number_value(std::string_view s) {
  double v = 0;
  return scan_number(s, &v) ? v : 0;
}

double leading_value(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  std::size_t b = i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool point = false;
  while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || (s[i] == '.' && !point))) {
    if (s[i] == '.') point = true;
    ++i;
  }
  double v = 0;
  // The piece ends before a second point, so "12.5.7" gives 12.5. A sign with no digits after it
  // fails the scan and gives 0.
  return scan_number(s.substr(b, i - b), &v) ? v : 0;
}

std::optional<Date> parse_date(std::string_view s) {
  // trim(s), where s lies (a blank is never a trail byte).
  std::string_view t = s;
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  int parts[3] = {0, 0, 0};
  // Digit counts tell a two-digit year from a four-digit one, and an empty part from "00", as both
  // have the value 0.
  int widths[3] = {0, 0, 0};
  int k = 0;
  char sep = 0;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (t.size() == 8 && t[2] == '/' && t[5] == '/' && digit(t[0]) && digit(t[1]) && digit(t[3]) && digit(t[4]) &&
      digit(t[6]) && digit(t[7])) {
    // "yy/mm/dd", as nearly every log writes it: what the loop below
    // gives for it, without the loop.
    for (int f = 0; f < 3; ++f) {
      parts[f] = (t[static_cast<std::size_t>(3 * f)] - '0') * 10 + (t[static_cast<std::size_t>(3 * f + 1)] - '0');
      widths[f] = 2;
    }
    k = 2;
    // With t empty the loop does nothing, and the checks after it still apply to this form.
    t = {};
  }
  for (char c : t) {
    if (c >= '0' && c <= '9') {
      if (widths[k] >= 4) return std::nullopt;
      parts[k] = parts[k] * 10 + (c - '0');
      ++widths[k];
    } else if (c == '/' || c == '-') {
      if (sep && c != sep) return std::nullopt;
      sep = c;
      // A third separator is refused before k can index past the arrays, and so is one after an
      // empty part, as in "24//5".
      if (++k > 2 || widths[k - 1] == 0) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (k != 2 || widths[2] == 0) return std::nullopt;
  if (!(widths[0] == 2 || widths[0] == 4) || widths[1] > 2 || widths[2] > 2) return std::nullopt;
  Date d{parts[0], parts[1], parts[2]};
  // Only the two-digit form gets a century: "24" becomes 2024, while "0024" stays 24.
  if (widths[0] == 2) d.year += d.year < 30 ? 2000 : 1900;
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d.month < 1 || d.month > 12 || d.day < 1) return std::nullopt;
  int dim = days[d.month - 1];
  bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
  if (d.month == 2 && leap) dim = 29;
  if (d.day > dim) return std::nullopt;
  return d;
}

bool is_date(std::string_view s) { return parse_date(s).has_value(); }

std::string format_grouped(std::int64_t n) {
  if (n == 0) return {};
  bool neg = n < 0;
  // Negating as unsigned also works for the lowest int64 value, whose magnitude does not fit the
  // signed type.
  std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  std::string digits = std::to_string(u);
  std::string out;
  int count = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    // Counted from the right, 1234567 gets its commas after three and six digits: 1,234,567.
    if (count && count % 3 == 0) out.insert(out.begin(), ',');
    out.insert(out.begin(), *it);
    ++count;
  }
  if (neg) out.insert(out.begin(), '-');
  return out;
}

std::string format_zero_padded(std::int64_t n, int width) {
  bool neg = n < 0;
  std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  std::string digits = std::to_string(u);
  // The width covers digits only, so -42 at width 5 gives "-00042".
  if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), '0');
  return neg ? "-" + digits : digits;
}

std::string format_plain(std::int64_t n) { return std::to_string(n); }

std::string format_str(std::int64_t n) {
  return n < 0 ? std::to_string(n) : " " + std::to_string(n);
}

namespace {

// Runs iconv over the whole input; stops at the first byte it cannot map.
ConvertResult convert(const char* to, const char* from, std::string_view in) {
  ConvertResult r;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    r.ok = false;
    return r;
  }
  // Half-width katakana grow from one byte to three in UTF-8, hence the factor.
  r.text.resize(in.size() * 3 + 16);
  char* inp = const_cast<char*>(in.data());
  std::size_t inleft = in.size();
  char* outp = r.text.data();
  std::size_t outleft = r.text.size();
  while (inleft > 0) {
    std::size_t rc = iconv(cd, &inp, &inleft, &outp, &outleft);
    if (rc != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      // The resize may move the buffer, so the write position is kept as a count and the pointer
      // rebuilt from it.
      std::size_t used = static_cast<std::size_t>(outp - r.text.data());
      r.text.resize(r.text.size() * 2);
      outp = r.text.data() + used;
      outleft = r.text.size() - used;
      continue;
    }
    // EILSEQ (no mapping) or EINVAL (cut sequence at the end).
    r.ok = false;
    // iconv leaves inp at the start of the sequence it refused. The text converted before it stays
    // in the result.
    r.bad_offset = static_cast<std::size_t>(inp - in.data());
    break;
  }
  if (r.ok) {
    // Flush any shift state (none for these encodings, but iconv wants it).
    iconv(cd, nullptr, nullptr, &outp, &outleft);
  }
  r.text.resize(static_cast<std::size_t>(outp - r.text.data()));
  iconv_close(cd);
  return r;
}

}  // namespace

ConvertResult to_utf8(std::string_view cp932) { return convert("UTF-8", "CP932", cp932); }
ConvertResult from_utf8(std::string_view utf8) { return convert("CP932", "UTF-8", utf8); }

std::string to_utf8_lossy(std::string_view cp932) {
  std::string out;
  std::string_view rest = cp932;
  while (!rest.empty()) {
    ConvertResult r = to_utf8(rest);
    out += r.text;
    if (r.ok) break;
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(rest[r.bad_offset]));
    out += buf;
    // Only one byte is dropped, so the byte after it is tried again on its own, and each failure
    // shortens the rest, which ends the loop.
    rest = rest.substr(r.bad_offset + 1);
  }
  return out;
}

std::string sjis(std::string_view utf8) {
  ConvertResult r = from_utf8(utf8);
  if (!r.ok) {
    std::fprintf(stderr, "sjis(): text has no CP932 form at byte %zu\n", r.bad_offset);
    std::abort();
  }
  return r.text;
}

}  // namespace qovrim::sj
