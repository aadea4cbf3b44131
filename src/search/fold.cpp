#include "search/fold.h"

#include <iconv.h>

#include <cstdint>
#include <cstring>

#include "text/cp932.h"

namespace qovrim::search {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Half-width katakana U+FF61..U+FF9F and their full-width forms.
constexpr char32_t kHalfKana[] = {
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30E3, 0x30E5,
    0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3,
    0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1, 0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC,
    0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4,
    0x30E6, 0x30E8, 0x30E9, 0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3, 0x309B, 0x309C,
};
static_assert(sizeof(kHalfKana) / sizeof(kHalfKana[0]) == 0xFF9F - 0xFF61 + 1);

bool voiceable(char32_t c) {
  // カ..ト take the voiced mark as the next code point; ハ..ホ as well, and
  // the semi-voiced as the one after.
  if (c >= 0x30AB && c <= 0x30C8) return c != 0x30C3 && ((c <= 0x30C1 && (c - 0x30AB) % 2 == 0) || c == 0x30C4 || c == 0x30C6 || c == 0x30C8);
  return c >= 0x30CF && c <= 0x30DB && (c - 0x30CF) % 3 == 0;
}

}  // namespace

namespace {

// A character's UTF-8 bytes, ready to be written out.
struct Utf8 {
  char b[3];
  unsigned char n;
};

// (CP932 maps into the first plane only: at most three bytes.)
Utf8 utf8_of(char32_t c) {
  if (c == 0) c = kReplacement;
  Utf8 u{};
  if (c < 0x80) {
    u.b[0] = static_cast<char>(c);
    u.n = 1;
  } else if (c < 0x800) {
    u.b[0] = static_cast<char>(0xC0 | (c >> 6));
    u.b[1] = static_cast<char>(0x80 | (c & 0x3F));
    u.n = 2;
  } else {
    u.b[0] = static_cast<char>(0xE0 | (c >> 12));
    u.b[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    u.b[2] = static_cast<char>(0x80 | (c & 0x3F));
    u.n = 3;
  }
  return u;
}

// Microsoft's CP932 table as glibc's iconv holds it, read out once into a
// lookup table of the UTF-8 bytes (one iconv call per message would cost
// more than the rest of the indexing). A byte or pair without a mapping
// gives U+FFFD.
struct Cp932Table {
  Utf8 single[256] = {};
  std::vector<Utf8> pairs = std::vector<Utf8>(65536, utf8_of(0));
  Cp932Table() {
    for (Utf8& u : single) u = utf8_of(0);
    iconv_t cd = iconv_open("UTF-32LE", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return;
    auto one = [&](const char* in, std::size_t n) -> char32_t {
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      char buf[16];
      char* inp = const_cast<char*>(in);
      char* outp = buf;
      std::size_t inleft = n, outleft = sizeof buf;
      if (iconv(cd, &inp, &inleft, &outp, &outleft) == static_cast<std::size_t>(-1) || inleft != 0 ||
          outp - buf != 4)
        return 0;
      unsigned char* u = reinterpret_cast<unsigned char*>(buf);
      return static_cast<char32_t>(u[0] | (u[1] << 8) | (u[2] << 16) | (u[3] << 24));
    };
    for (int b = 0x80; b < 256; ++b) {
      char c = static_cast<char>(b);
      single[b] = utf8_of(one(&c, 1));
    }
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
      if (!sj::is_lead(static_cast<unsigned char>(lead))) continue;
      for (int trail = 0x40; trail <= 0xFC; ++trail) {
        if (!sj::is_trail(static_cast<unsigned char>(trail))) continue;
        char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        pairs[static_cast<std::size_t>(lead << 8 | trail)] = utf8_of(one(in, 2));
      }
    }
    iconv_close(cd);
  }
};

const Cp932Table& table() {
  static const Cp932Table t;
  return t;
}

// Converts into `out`, which has room for 3 bytes a byte of `in` (no
// character takes more, and a lone byte gives at most U+FFFD); returns the
// end. ASCII goes eight bytes at a time.
char* convert(std::string_view in, char* out) {
  const Cp932Table& t = table();
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const unsigned char* const end = p + in.size();
  char* o = out;
  while (p < end) {
    if (end - p >= 8) {
      std::uint64_t eight;
      std::memcpy(&eight, p, 8);
      if ((eight & 0x8080808080808080ull) == 0) {
        std::memcpy(o, p, 8);
        p += 8;
        o += 8;
        continue;
      }
    }
    const unsigned char b = *p;
    if (b < 0x80) {
      *o++ = static_cast<char>(b);
      ++p;
      continue;
    }
    const Utf8* u;
    if (sj::is_lead(b) && p + 1 < end && sj::is_trail(p[1])) {
      u = &t.pairs[static_cast<std::size_t>(b << 8 | p[1])];
      p += 2;
    } else {
      u = &t.single[b];
      ++p;
    }
    std::memcpy(o, u->b, 3);
    o += u->n;
  }
  return o;
}

}  // namespace

char32_t cp932_code_point(unsigned code) {
  if (code < 0x80) return code;
  const Cp932Table& t = table();
  const Utf8& u = code < 0x100 ? t.single[code] : t.pairs[code & 0xFFFF];
  std::size_t i = 0;
  return next_char(std::string_view(u.b, u.n), i);
}

namespace {

// Short texts (fields, messages) are converted into a buffer kept from
// call to call and copied out at their size; a long one gets a string of
// its own, so that the buffer never holds a whole log.
constexpr std::size_t kBuffered = 64 << 10;

std::string_view converted(std::string_view cp932) {
  thread_local std::string buffer(kBuffered * 3, '\0');
  char* end = convert(cp932, buffer.data());
  return {buffer.data(), static_cast<std::size_t>(end - buffer.data())};
}

}  // namespace

std::string to_unicode(std::string_view cp932) {
  if (cp932.size() > kBuffered) {
    std::string out;
    to_unicode(cp932, out);
    return out;
  }
  return std::string(converted(cp932));
}

void to_unicode(std::string_view cp932, std::string& out) {
  // In place where the string has room for the longest outcome; else
  // through the buffer, so that it is given only the room it needs.
  if (out.capacity() >= cp932.size() * 3 || cp932.size() > kBuffered) {
    out.resize(cp932.size() * 3);
    out.resize(static_cast<std::size_t>(convert(cp932, out.data()) - out.data()));
    return;
  }
  out.assign(converted(cp932));
}

void append_utf8(std::string& out, char32_t c) {
  char buf[4];
  out.append(buf, static_cast<std::size_t>(put_utf8(buf, c) - buf));
}

char32_t fold_char(char32_t c) {
  if (c >= 0xFF01 && c <= 0xFF5E) c = c - 0xFF01 + 0x21;
  else if (c == 0x3000) c = 0x20;
  else if (c >= 0xFF61 && c <= 0xFF9F) c = kHalfKana[c - 0xFF61];
  else if (c == 0xFFE0) c = 0xA2;
  else if (c == 0xFFE1) c = 0xA3;
  else if (c == 0xFFE2) c = 0xAC;
  else if (c == 0xFFE4) c = 0xA6;
  else if (c == 0xFFE5) c = 0xA5;
  if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
  return c;
}

char32_t combine_mark(char32_t base, char32_t mark) {
  if (mark == 0x309B) {
    if (base == 0x30A6) return 0x30F4;  // ヴ
    if (voiceable(base)) return base + 1;
  } else if (mark == 0x309C) {
    if (base >= 0x30CF && base <= 0x30DB && (base - 0x30CF) % 3 == 0) return base + 2;
  }
  return 0;
}

CharClass classify(char32_t c) {
  if (c == '\n' || c == '\r') return CharClass::LineEnd;
  if (c < 0x80) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return alnum ? CharClass::Word : CharClass::Separator;
  }
  if (c < 0xC0 || c == 0xD7 || c == 0xF7) return CharClass::Separator;
  if (c < 0x2000) return CharClass::Word;  // Latin, Greek, Cyrillic letters
  if (c <= 0x206F) return CharClass::Separator;            // general punctuation
  if (c >= 0x2190 && c <= 0x2BFF) return CharClass::Separator;  // arrows, maths, boxes, shapes, signs
  if (c >= 0x3000 && c <= 0x3004) return CharClass::Separator;
  if (c >= 0x3008 && c <= 0x3020) return CharClass::Separator;  // brackets, postal mark
  if (c == 0x3030 || c == 0x303D || c == 0x30FB) return CharClass::Separator;
  if (c == kReplacement) return CharClass::Separator;
  return CharClass::Japanese;
}

std::vector<FoldedChar> fold_text(std::string_view utf8) {
  std::vector<FoldedChar> out;
  fold_text(utf8, out);
  return out;
}

void fold_text(std::string_view utf8, std::vector<FoldedChar>& out) {
  out.clear();
  out.reserve(utf8.size() / 2 + 1);
  fold_each(utf8, [&](const FoldedChar& f) { out.push_back(f); });
}

std::string fold_string(std::string_view utf8) {
  std::string s;
  for (const FoldedChar& f : fold_text(utf8)) append_utf8(s, f.cls == CharClass::Separator ? U' ' : f.c);
  return s;
}

}  // namespace qovrim::search
