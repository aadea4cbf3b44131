// Text as the search index sees it: CP932 converted to Unicode (bytes
// without a mapping become U+FFFD), folded so that the ways of writing the
// same letter match (full-width and half-width letters, digits and
// katakana, ASCII letter case), and each character classed as part of a
// word, a Japanese run or a separator.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qovrim::search {

// UTF-8 text of CP932 bytes; a byte (or pair) with no mapping gives U+FFFD.
std::string to_unicode(std::string_view cp932);
// The same into `out`, in the room it has (a field filled anew for every
// message allocates nothing once it has grown).
void to_unicode(std::string_view cp932, std::string& out);

// The character to_unicode gives for one CP932 code: a single byte (below
// 0x100), or a lead byte and a trail byte as lead << 8 | trail. U+FFFD for
// a byte or pair without a mapping.
char32_t cp932_code_point(unsigned code);

// Folds one character: full-width ASCII to ASCII, the ideographic space to
// a blank, half-width katakana to full-width, a few full-width signs to
// their plain forms, ASCII capitals to small letters.
char32_t fold_char(char32_t c);
// A half-width voiced or semi-voiced mark after a folded katakana: the
// combined letter, or 0 when the two do not combine.
char32_t combine_mark(char32_t base, char32_t mark);

enum class CharClass { Separator, Word, Japanese, LineEnd };
// The class of a folded character. Words are letters and digits of
// alphabetic scripts; every other character that is not punctuation, a
// blank or a symbol (kanji, kana, the long vowel mark, user-defined
// characters) belongs to a Japanese run.
CharClass classify(char32_t folded);

// Decodes one UTF-8 character at s[i]; advances i. Bad bytes give U+FFFD
// (and advance by one byte).
inline char32_t next_char(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  if (b >= 0xE0 && b < 0xF0 && i + 2 < s.size()) {
    // Three bytes: kana and kanji, the most common by far.
    const auto t1 = static_cast<unsigned char>(s[i + 1]), t2 = static_cast<unsigned char>(s[i + 2]);
    if ((t1 & 0xC0) != 0x80 || (t2 & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    i += 3;
    return static_cast<char32_t>((b & 0x0F) << 12 | (t1 & 0x3F) << 6 | (t2 & 0x3F));
  }
  const int n = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
  if (n < 0 || i + static_cast<std::size_t>(n) >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t c = b & (0x3F >> n);
  for (int k = 1; k <= n; ++k) {
    const auto t = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((t & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (t & 0x3F);
  }
  i += static_cast<std::size_t>(n) + 1;
  return c;
}

// Writes one character as UTF-8 at o (room for 4 bytes); returns the end.
inline char* put_utf8(char* o, char32_t c) {
  if (c < 0x80) {
    *o++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *o++ = static_cast<char>(0xC0 | (c >> 6));
    *o++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *o++ = static_cast<char>(0xE0 | (c >> 12));
    *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *o++ = static_cast<char>(0xF0 | (c >> 18));
    *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return o;
}
void append_utf8(std::string& out, char32_t c);

// A character folded, and the class of the folded character.
struct FoldedClass {
  char32_t c;
  CharClass cls;
};

namespace detail {
// fold_char and classify for the characters below U+0080.
inline constexpr struct AsciiFolds {
  FoldedClass at[128];
  constexpr AsciiFolds() : at() {
    for (char32_t c = 0; c < 128; ++c) {
      char32_t f = c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
      bool alnum = (f >= '0' && f <= '9') || (f >= 'a' && f <= 'z');
      at[c] = {f, f == '\n' || f == '\r' ? CharClass::LineEnd : alnum ? CharClass::Word : CharClass::Separator};
    }
  }
} kAsciiFolds;
}  // namespace detail

// classify(fold_char(c)) with its folded character: ASCII from a table,
// kana and the ideographs (which fold to themselves and belong to Japanese
// runs) by their ranges, every other character through the two functions.
inline FoldedClass fold_classify(char32_t c) {
  if (c < 0x80) return detail::kAsciiFolds.at[c];
  // Hiragana and katakana up to U+30FA; U+30FB (the middle dot) separates.
  if (c - 0x3041u <= 0x30FAu - 0x3041u || c - 0x3400u <= 0xFF00u - 0x3400u) return {c, CharClass::Japanese};
  const char32_t f = fold_char(c);
  return {f, classify(f)};
}

// A folded character with the bytes of the UTF-8 text it came from.
struct FoldedChar {
  char32_t c;
  std::size_t start, end;
  CharClass cls;
  // Are the bytes it came from its UTF-8 form (nothing folded, combined or
  // written in a longer form than it needs)?
  bool same;
};
// Folds UTF-8 text character by character. Half-width marks combine with
// the letter before them. A line end between two characters of Japanese
// runs is dropped, so that a word wrapped onto the next line is still one
// run; every other line end is a separator.
std::vector<FoldedChar> fold_text(std::string_view utf8);
// The same into `out` (emptied first), reusing its memory.
void fold_text(std::string_view utf8, std::vector<FoldedChar>& out);

// The same, one character at a time: `each` gets every FoldedChar that
// fold_text would give, in order, and nothing is kept.
template <class Each>
void fold_each(std::string_view utf8, Each&& each);

// The folded text as plain UTF-8 (for tests and for finding a hit again).
std::string fold_string(std::string_view utf8);

// ------------------------------------------------------------------
// fold_each. A character takes the half-width marks after it that combine
// with it; the line ends of a run wait for the character after them, which
// tells whether they join two lines of one Japanese run (and are dropped)
// or separate.

namespace detail {

template <class Each>
class LineEndJoiner {
 public:
  explicit LineEndJoiner(Each& each) : each_(each) {}
  void push(const FoldedChar& f) {
    if (f.cls == CharClass::LineEnd) {
      // More than two line ends in a row never join: they all separate.
      if (long_run_) return separate(f);
      if (held_ < 2) {
        ends_[held_++] = f;
        return;
      }
      flush();
      long_run_ = true;
      return separate(f);
    }
    if (held_ > 0) {
      const bool joins = after_japanese_ && f.cls == CharClass::Japanese && (held_ == 1 || ends_[0].c == '\r');
      if (joins) held_ = 0;
      else flush();
    }
    long_run_ = false;
    after_japanese_ = f.cls == CharClass::Japanese;
    each_(f);
  }
  void finish() { flush(); }

 private:
  void separate(FoldedChar f) {
    f.cls = CharClass::Separator;
    each_(f);
  }
  void flush() {
    for (int k = 0; k < held_; ++k) separate(ends_[k]);
    held_ = 0;
  }
  Each& each_;
  FoldedChar ends_[2];
  int held_ = 0;
  bool long_run_ = false;
  bool after_japanese_ = false;
};

}  // namespace detail

// Does the text at i hold a half-width voiced or semi-voiced mark (in any
// form next_char reads as one)? Only a lead byte of 0xEF or above can start
// one; i then moves past it and `mark` holds it.
inline bool half_width_mark_at(std::string_view utf8, std::size_t& i, char32_t& mark) {
  if (i >= utf8.size() || static_cast<unsigned char>(utf8[i]) < 0xEF) return false;
  std::size_t j = i;
  const char32_t c = next_char(utf8, j);
  if (c != 0xFF9E && c != 0xFF9F) return false;
  mark = c;
  i = j;
  return true;
}

template <class Each>
void fold_each(std::string_view utf8, Each&& each) {
  detail::LineEndJoiner<Each> lines(each);
  std::size_t i = 0;
  while (i < utf8.size()) {
    const std::size_t start = i;
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      // No mark combines with an ASCII character.
      const FoldedClass f = detail::kAsciiFolds.at[b];
      lines.push(FoldedChar{f.c, start, ++i, f.cls, f.c == b});
      continue;
    }
    const char32_t raw = next_char(utf8, i);
    const FoldedClass f = fold_classify(raw);
    const std::size_t form = raw < 0x800 ? 2 : raw < 0x10000 ? 3 : 0;
    FoldedChar out{f.c, start, i, f.cls, f.c == raw && i - start == form};
    // Half-width marks that follow combine with it where they can (only
    // katakana from ウ to ホ take one).
    std::size_t after = i;
    char32_t mark;
    while (out.c - 0x30A6u <= 0x30DBu - 0x30A6u && half_width_mark_at(utf8, after, mark)) {
      const char32_t both = combine_mark(out.c, fold_char(mark));
      if (!both) break;
      out.c = both;
      out.end = i = after;
      out.same = false;
    }
    lines.push(out);
  }
  lines.finish();
}

}  // namespace qovrim::search
