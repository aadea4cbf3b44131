// The index's text path against plain references: CP932 converted as iconv
// converts each character, the table-driven folds against the character
// rules, and the one-pass folding and token cutting against a plain
// two-step version of the same rules (every character folded into a list
// first, line ends joined over the list, tokens cut from it), on every
// byte pair and on many generated texts of the characters whose rules
// interact: line ends, half-width marks, runs of each class, broken UTF-8.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "search/fold.h"
#include "search/tokenizer.h"
#include "text/cp932.h"

using namespace qovrim;
using namespace qovrim::search;

namespace {

const std::string kReplacementUtf8 = "\xEF\xBF\xBD";

// ------------------------------------------------------------ references

// CP932 to UTF-8 a character at a time through iconv: ASCII bytes as they
// are, a character iconv does not map as U+FFFD.
std::string reference_unicode(std::string_view cp932) {
  std::string out;
  for (std::size_t i = 0; i < cp932.size();) {
    std::size_t n = sj::char_bytes(cp932, i);
    if (static_cast<unsigned char>(cp932[i]) < 0x80) {
      out += cp932[i];
    } else {
      sj::ConvertResult r = sj::to_utf8(cp932.substr(i, n));
      out += r.ok && !r.text.empty() ? r.text : kReplacementUtf8;
    }
    i += n;
  }
  return out;
}

// Folding in two steps: every character folded into a list (a half-width
// mark combining with the one before), then the line ends over the list.
std::vector<FoldedChar> reference_fold(std::string_view utf8) {
  std::vector<FoldedChar> out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::size_t start = i;
    char32_t raw = next_char(utf8, i);
    char32_t c = fold_char(raw);
    if (raw >= 0xFF9E && raw <= 0xFF9F && !out.empty()) {
      if (char32_t both = combine_mark(out.back().c, c)) {
        out.back().c = both;
        out.back().end = i;
        continue;
      }
    }
    out.push_back({c, start, i, classify(c), false});
  }
  std::vector<FoldedChar> kept;
  for (std::size_t r = 0; r < out.size(); ++r) {
    if (out[r].cls != CharClass::LineEnd) {
      kept.push_back(out[r]);
      continue;
    }
    std::size_t n = r;
    while (n < out.size() && out[n].cls == CharClass::LineEnd) ++n;
    bool joins = !kept.empty() && kept.back().cls == CharClass::Japanese && n < out.size() &&
                 out[n].cls == CharClass::Japanese && n - r <= 2 && (n - r == 1 || out[r].c == '\r');
    for (std::size_t k = r; k < n && !joins; ++k) {
      kept.push_back(out[k]);
      kept.back().cls = CharClass::Separator;
    }
    r = n - 1;
  }
  return kept;
}

std::string utf8_of(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return s;
}

struct Tok {
  std::string text;
  std::size_t start, end;
  bool operator==(const Tok&) const = default;
};

// Tokens cut from the folded list: a word whole; in a document each
// Japanese character with the next, the run's last alone; in a query a
// one-character run alone, a longer one as its pairs and, when a word or
// Japanese character follows anywhere, its last character alone.
std::vector<Tok> reference_tokens(std::string_view utf8, bool query) {
  const std::vector<FoldedChar> chars = reference_fold(utf8);
  std::vector<Tok> out;
  auto counts = [](CharClass c) { return c == CharClass::Word || c == CharClass::Japanese; };
  for (std::size_t i = 0; i < chars.size();) {
    const CharClass cls = chars[i].cls;
    if (!counts(cls)) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < chars.size() && chars[j].cls == cls) ++j;
    if (cls == CharClass::Word) {
      std::string w;
      for (std::size_t k = i; k < j; ++k) w += utf8_of(chars[k].c);
      out.push_back({w, chars[i].start, chars[j - 1].end});
    } else {
      for (std::size_t k = i; k + 1 < j; ++k)
        out.push_back({utf8_of(chars[k].c) + utf8_of(chars[k + 1].c), chars[k].start, chars[k + 1].end});
      bool more = false;
      for (std::size_t k = j; k < chars.size(); ++k) more = more || counts(chars[k].cls);
      if (!query || j - i == 1 || more) out.push_back({utf8_of(chars[j - 1].c), chars[j - 1].start, chars[j - 1].end});
    }
    i = j;
  }
  return out;
}

bool reference_ends_in_single(std::string_view utf8) {
  std::vector<FoldedChar> chars = reference_fold(utf8);
  std::size_t n = chars.size();
  while (n > 0 && chars[n - 1].cls != CharClass::Word && chars[n - 1].cls != CharClass::Japanese) --n;
  return n > 0 && chars[n - 1].cls == CharClass::Japanese && (n == 1 || chars[n - 2].cls != CharClass::Japanese);
}

std::vector<Tok> tokens_of(std::string_view utf8, bool query) {
  std::vector<Tok> out;
  tokenize(utf8, query, [&](const Token& t) { out.push_back({t.text, t.start, t.end}); });
  return out;
}

// Texts made of the pieces whose rules meet: line ends of each kind,
// katakana that take marks and marks in every form next_char reads
// (including overlong ones), words, separators, and broken sequences.
std::vector<std::string> generated_texts(int count) {
  const std::vector<std::string> pieces = {
      "a", "Q", "7", " ", "\r", "\n", "\r\n", "\t", "東", "京", "話", "ア", "カ", "ハ", "ウ", "ツ", "ー", "・",
      "、", "「", "ｶ", "ﾊ", "ｳ", "ﾂ", "ｱ", "ﾞ", "ﾟ", "ﾞ", "ﾟ", "Ａ", "ｚ", "１", "é", "Ω", "Я", "\u3000",
      "￥", "\uFFFD", "\xFF", "\x80", "\xC3", "\xE3\x81", "\xC1\x81", "\xF0\x8F\xBE\x9E", "\xF8\x8F\xBE\x9F",
      "\xF0\x9F\x98\x80", "\xF8\x9F\x98\x80", "\xED\xA0\x80", "々", "〇", "_", "."};
  std::mt19937 rng(20261220);
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 24);
  std::vector<std::string> texts;
  for (int t = 0; t < count; ++t) {
    std::string s;
    for (int n = length(rng); n > 0; --n) s += pieces[piece(rng)];
    texts.push_back(s);
  }
  return texts;
}

// ---------------------------------------------------------------- tests

TEST(SearchConversion, EveryByteAndPairConvertsAsIconvConvertsIt) {
  // Every single byte, and every byte of 0x80 and above with every byte
  // after it, a blank between them (which never pairs): long enough for
  // the conversion of whole logs.
  std::string all;
  for (int b = 0; b < 256; ++b) all += {static_cast<char>(b), ' '};
  for (int lead = 0x80; lead < 256; ++lead)
    for (int next = 0; next < 256; ++next) all += {static_cast<char>(lead), static_cast<char>(next), ' '};
  ASSERT_GT(all.size(), 64u << 10);
  EXPECT_EQ(to_unicode(all), reference_unicode(all));
  // Short texts (fields and messages), ending in a lead byte, with runs of
  // ASCII longer than eight bytes between double-byte characters.
  const std::vector<std::string> texts = {
      "", "\x81", "abc\x81", "\x95\x5C\x83\x5C\\", "0123456789abcdef\x82\xA0", "\xB6\xDE\xAF\xBA\xB3",
      "\x85\x40x", "\xFD\xFE\xFF\x80\xA0", "abcdefgh\x88\x9F" "abcdefghijklmnop\x81"};
  for (const std::string& t : texts) EXPECT_EQ(to_unicode(t), reference_unicode(t)) << t;
}

TEST(SearchFold, TableFoldsAgreeWithTheCharacterRules) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const FoldedClass f = fold_classify(c);
    const char32_t want = fold_char(c);
    ASSERT_EQ(f.c, want) << std::hex << static_cast<std::uint32_t>(c);
    ASSERT_EQ(f.cls, classify(want)) << std::hex << static_cast<std::uint32_t>(c);
  }
}

TEST(SearchFold, OnePassFoldsAsTheTwoStepRules) {
  std::vector<std::string> texts = generated_texts(30000);
  // Every character of the first plane before each half-width mark.
  for (char32_t c = 1; c < 0x10000; ++c)
    for (const char* mark : {"ﾞ", "ﾟ"}) texts.push_back(utf8_of(c) + mark);
  for (const std::string& s : texts) {
    const std::vector<FoldedChar> got = fold_text(s), want = reference_fold(s);
    ASSERT_EQ(got.size(), want.size()) << s;
    for (std::size_t k = 0; k < got.size(); ++k) {
      ASSERT_EQ(got[k].c, want[k].c) << s << " at " << k;
      ASSERT_EQ(got[k].start, want[k].start) << s << " at " << k;
      ASSERT_EQ(got[k].end, want[k].end) << s << " at " << k;
      ASSERT_EQ(got[k].cls, want[k].cls) << s << " at " << k;
      // A character said to stand as it is must be its own UTF-8 bytes.
      if (got[k].same) {
        ASSERT_EQ(s.substr(got[k].start, got[k].end - got[k].start), utf8_of(got[k].c)) << s;
      }
    }
  }
}

TEST(SearchTokenizer, OnePassCutsAsTheListRules) {
  for (const std::string& s : generated_texts(30000)) {
    ASSERT_EQ(tokens_of(s, false), reference_tokens(s, false)) << s;
    ASSERT_EQ(tokens_of(s, true), reference_tokens(s, true)) << s;
    ASSERT_EQ(ends_in_single(s), reference_ends_in_single(s)) << s;
  }
}

}  // namespace
