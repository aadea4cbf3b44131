// The terms of the index: the keys as they are stored (pinned values and
// their layout), the bag (distinct keys with counts over clears and
// growth), the UTF-8 path against the tokenizer's document tokens, and the
// CP932 path against the UTF-8 path of the converted text on hand-made
// byte strings, on every single byte and every lead and second byte, and
// on generated mixes of the bytes whose rules interact.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "search/fold.h"
#include "search/terms.h"
#include "search/tokenizer.h"
#include "text/cp932.h"

using namespace qovrim;
using namespace qovrim::search;

namespace {

struct Bag {
  std::vector<std::pair<TermKey, std::uint32_t>> terms;  // sorted by key
  std::uint32_t tokens = 0;
  bool operator==(const Bag&) const = default;
};

Bag sorted(const TermBag& b) {
  Bag out;
  for (const TermCount& t : b.terms()) out.terms.emplace_back(t.key, t.count);
  std::sort(out.terms.begin(), out.terms.end());
  out.tokens = b.tokens;
  return out;
}

Bag utf8_bag(std::string_view utf8, Space s) {
  TermBag b;
  add_text_terms(utf8, s, b);
  return sorted(b);
}

Bag cp932_bag(std::string_view cp932, Space s) {
  TermBag b;
  add_cp932_terms(cp932, s, b);
  return sorted(b);
}

std::string hex(std::string_view bytes) {
  std::string s;
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    s += buf;
  }
  return s;
}

std::string describe(const Bag& b) {
  std::string s = "tokens " + std::to_string(b.tokens) + ":";
  char buf[40];
  for (const auto& [k, n] : b.terms) {
    std::snprintf(buf, sizeof buf, " %llx*%u", static_cast<unsigned long long>(k), n);
    s += buf;
  }
  return s;
}

// The bag as the tokenizer's document tokens define it, gathered key by
// key through TermBag::add.
Bag token_bag(std::string_view utf8, Space s) {
  TermBag want;
  auto add = [&](TermKey k) {
    want.add(k);
    if (s == Space::Title) want.add(k | TermKey{1} << 59);
  };
  tokenize(utf8, false, [&](const Token& t) {
    ++want.tokens;
    std::size_t i = 0;
    const char32_t first = next_char(t.text, i);
    if (classify(first) == CharClass::Japanese && i < t.text.size()) add(char_key(first, Space::Any));
    add(key_of_token(t.text, Space::Any));
  });
  return sorted(want);
}

// The CP932 form gives the bag the UTF-8 form gives for the converted text.
::testing::AssertionResult same_bags(std::string_view cp932, Space s) {
  const Bag want = utf8_bag(to_unicode(cp932), s), got = cp932_bag(cp932, s);
  if (want == got) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "bytes " << hex(cp932) << "\n utf-8: " << describe(want)
                                       << "\n cp932: " << describe(got);
}

}  // namespace

// ------------------------------------------------------------------ keys

TEST(TermKeys, StoredValuesNeverChange) {
  // Written once from the layout and from FNV-1a 64 with the murmur3
  // finalizer computed apart from this code; index files hold these.
  struct Case {
    const char* what;
    TermKey got, want;
  } cases[] = {
      {"pair 日本", pair_key(U'日', U'本', Space::Any), 1152921559311083308ull},
      {"char あ in the title", char_key(U'あ', Space::Title), 2882303761517129794ull},
      {"word abc", word_key("abc", Space::Any), 3741276987793851837ull},
      {"word qovrim in the title", word_key("qovrim", Space::Title), 4176529402679403779ull},
      {"forum general", field_key(Field::Forum, "general"), 4679914280299427618ull},
      {"id AB12345 (case folded)", field_key(Field::Id, "AB12345"), 4785056482130896983ull},
      {"handle Taro", field_key(Field::Handle, "Taro"), 4949202391710386652ull},
      {"hash of nothing", term_hash(""), 0xefd01f60ba992926ull},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(TermKeys, LayoutSpacesAndFields) {
  // Every key is a non-negative SQLite integer with its kind on top.
  for (TermKey k : {pair_key(0x1FFFFF, 0x1FFFFF, Space::Title), char_key(0x1FFFFF, Space::Title),
                    word_key("\xFF\xFF", Space::Title), field_key(Field::Handle, "x")}) {
    EXPECT_LT(k, TermKey{1} << 63);
  }
  EXPECT_EQ(pair_key(U'日', U'本', Space::Title), pair_key(U'日', U'本', Space::Any) | TermKey{1} << 59);
  EXPECT_NE(pair_key(U'日', U'本', Space::Any), pair_key(U'本', U'日', Space::Any));
  EXPECT_EQ(char_key(U'本', Space::Any) >> 60, 2u);
  EXPECT_EQ(word_key("x", Space::Any) >> 60, 3u);
  // Forum and ID ignore ASCII case (and only ASCII), a handle keeps it;
  // the same value in two fields gives two keys.
  EXPECT_EQ(field_key(Field::Forum, "General"), field_key(Field::Forum, "gENERAL"));
  EXPECT_EQ(field_key(Field::Id, "Ab12345"), field_key(Field::Id, "aB12345"));
  EXPECT_NE(field_key(Field::Handle, "Taro"), field_key(Field::Handle, "taro"));
  EXPECT_NE(field_key(Field::Forum, "\xEF\xBC\xA1"), field_key(Field::Forum, "\xEF\xBD\x81"));  // Ａ, ａ
  EXPECT_NE(field_key(Field::Forum, "x"), field_key(Field::Id, "x"));
  EXPECT_NE(field_key(Field::Id, "x"), field_key(Field::Handle, "x"));
}

TEST(TermKeys, KeyOfToken) {
  struct Case {
    std::string token;
    TermKey want;
  } cases[] = {
      {"本", char_key(U'本', Space::Any)},
      {"日本", pair_key(U'日', U'本', Space::Any)},
      {"ー", char_key(U'ー', Space::Any)},  // the long vowel mark runs with kana
      {"a", word_key("a", Space::Any)},     // a one-letter word is a word
      {"ab", word_key("ab", Space::Any)},
      {"αβ", word_key("αβ", Space::Any)},   // two letters of another alphabet
      {"日本語", word_key("日本語", Space::Any)},  // no token has three; not a pair
      {"", word_key("", Space::Any)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(key_of_token(c.token, Space::Any), c.want) << c.token;
    EXPECT_EQ(key_of_token(c.token, Space::Title), c.want | TermKey{1} << 59) << c.token;
  }
}

// ------------------------------------------------------------------ bag

TEST(TermBagTest, CountsDistinctKeysOverClearsAndGrowth) {
  // Enough keys to grow the table several times, some of them added
  // again; then the same bag reused for a smaller set and a larger one.
  // The keys mix characters of the first plane in both spaces (which the
  // bag keeps apart from the hashed keys), characters beyond it, pairs and
  // words; each round's keys differ from the round before, in the same
  // places, so a place left from the round before must not be taken for
  // the key's own.
  auto key = [](TermKey k, int round) -> TermKey {
    const auto c = static_cast<char32_t>(k / 5 + static_cast<TermKey>(3 - round) * 0x101);
    switch (k % 5) {
      case 0: return char_key(0x3000 + c % 0xC000, Space::Any);
      case 1: return char_key(0x3000 + c % 0xC000, Space::Title);
      case 2: return char_key(0x10000 + c, Space::Any);
      case 3: return pair_key(c, c + 1, Space::Any);
      default: return word_key(std::to_string(k) + "w" + std::to_string(round), Space::Any);
    }
  };
  TermBag b;
  for (int round = 0; round < 4; ++round) {
    const TermKey n = round == 2 ? 7 : 5000 + 3000 * static_cast<TermKey>(round);
    b.clear();
    EXPECT_TRUE(b.terms().empty());
    EXPECT_EQ(b.tokens, 0u);
    for (TermKey k = 0; k < n; ++k) b.add(key(k, round));
    for (TermKey k = 0; k < n; k += 3) b.add(key(k, round));
    b.add(key(1, round), 5);
    ASSERT_EQ(b.terms().size(), n);
    for (TermKey k = 0; k < n; ++k) {
      const TermCount& t = b.terms()[k];
      EXPECT_EQ(t.key, key(k, round));
      ASSERT_EQ(t.count, (k % 3 == 0 ? 2u : 1u) + (k == 1 ? 5u : 0u)) << "round " << round << " key " << k;
    }
  }
}

// ------------------------------------------------------------------ UTF-8

TEST(TextTerms, DocumentTokensOfTheTokenizer) {
  // The bag is the tokenizer's document tokens mapped to their keys, with
  // one char key for every character of a Japanese run (the first of each
  // pair, and the run's last, which its final token stands for); a title's
  // terms come in both spaces.
  const char* texts[] = {
      "",
      "Hello World hello 123 abc",
      "ＡＢＣ　ａｂｃ ABC",
      "日本語の検索",
      "日本 日本 日本",
      "ｶﾞｷﾞｸﾞ ﾊﾟﾋﾟ ｳﾞ ﾞｱ",
      "日本\n語 と 日本\r\n語 と 日本\n\n語 と 日本\r\r語",
      "abc\ndef 本\nabc 本\n",
      "abc日本def本",
      "αβγ Привет café",
      "a 本 b 。、「引用」 ー・ー",
      "\xEF\xBF\xBD本\xEF\xBF\xBD",
      "x\xC3(y \xE6\x97\xA5\xE6\x9C",  // broken UTF-8 reads as U+FFFD
  };
  for (Space s : {Space::Any, Space::Title}) {
    for (const char* text : texts) EXPECT_EQ(utf8_bag(text, s), token_bag(text, s)) << text;
  }
}

TEST(TextTerms, EveryFormTheFolderReads) {
  // The UTF-8 path reads a character as fold_each does: longer forms than
  // a character needs (of a line end, a letter, a half-width mark), bad
  // bytes before and after the marks and line ends that join or separate.
  const std::string texts[] = {
      "\xE6\x97\xA5\xC0\x8A\xE6\x9C\xAC",                      // 日, a line end in two bytes, 本
      "\xE6\x97\xA5\r\xC0\x8A\xE6\x9C\xAC",                    // CR and a long LF join
      "\xE6\x97\xA5\xC0\x8A\xC0\x8A\xE6\x9C\xAC",              // two long LFs separate
      "\xEF\xBD\xB6\xF0\x8F\xBE\x9E \xE3\x82\xAB\xEF\xBE\x9E",  // ｶ with a four-byte ﾞ, カﾞ
      "\xE3\x82\xAB\xEF\xBE\x9E\xEF\xBE\x9E\xEF\xBE\x9F",      // カ with marks that do not all combine
      "\xC1\x81\xC1\x82 a\xC1\x82",                             // long forms of A and B in words
      "\xE6\x97\xA5\xEF\xBE",                                   // a mark cut short at the end
      "\xE6\x97\xA5\xEF\xBE\x9E\xE6\x9C\xAC",                   // 日ﾞ本: a mark that does not combine
      "\xE6\x97\xA5\n",
      "\xE6\x97\xA5\r",
      "\xE6\x97\xA5\xE6",                                       // a lead byte at the end
  };
  for (Space s : {Space::Any, Space::Title}) {
    for (const std::string& text : texts) EXPECT_EQ(utf8_bag(text, s), token_bag(text, s)) << hex(text);
  }
}

TEST(TextTerms, CountsAndTitle) {
  TermBag b;
  add_text_terms("本 本本", Space::Any, b);
  add_text_terms("Re: 本", Space::Title, b);
  const Bag got = sorted(b);
  TermBag w;
  for (int k = 0; k < 4; ++k) w.add(char_key(U'本', Space::Any));
  w.add(pair_key(U'本', U'本', Space::Any));
  w.add(char_key(U'本', Space::Title));
  w.add(word_key("re", Space::Any));
  w.add(word_key("re", Space::Title));
  w.tokens = 5;
  EXPECT_EQ(got, sorted(w)) << describe(got);
}

// ------------------------------------------------------------------ CP932

TEST(Cp932Terms, HandMadeBytes) {
  const std::string cases[] = {
      "",
      "\x93\xFA\x96\x7B\x8C\xEA",                    // 日本語
      "\x95\x5C\x8E\xA6 \x83\x5C\x83\x74\x83\x67",   // 表示 ソフト: 0x5C second bytes
      "\x83\x7C\x83\x8B \x8F\x5C",                   // ポル 十: 0x7C second byte
      "\xB6\xDE\xB7\xDF\xCA\xDF\xCA\xDE\xB3\xDE",    // ｶﾞｷﾟﾊﾟﾊﾞｳﾞ
      "\xDE\xDF\xB1\xDE \xB6\xDE\xDE \xCA\xDF\xDF",  // marks alone, on ｱ, twice
      "\x83\x4A\xDE \x83\x6E\xDF \x82\xA9\xDE",      // カﾞ ハﾟ かﾞ: full-width base
      "\xB6\n\xDE \xB6\r\n\xDE",                     // a mark after a line end
      "\x82\x60\x82\x61\x82\x62 \x82\x81\x82\x82 \x82\x4F\x82\x50",  // ＡＢ Ｃ ａｂ ０１
      "ABC\x82\x60\x82\x61xyz",                      // one word of both widths
      "\x83\x9F\x83\xA0 \x84\x40\x84\x70 \x81\x40\x93\xFA",  // αβ Аа, ideographic space
      "\x85\x40\x93\xFA\xEB\x40\x96\x7B\xF0\x40",    // unmapped pairs between kanji
      "\x93\xFA\x93",                                // a lead byte at the end
      "\x93\x0A\x96\x7B \x93 \x96\x7B \x93\x7F",     // a lead byte before no second byte
      "\x93\xFA\x80\x96\x7B\xA0\x93\xFA\xFD\x96\x7B\xFE\x93\xFA\xFF",  // singles
      "\x93\xFA\n\x96\x7B",                          // a line end joins a run
      "\x93\xFA\r\n\x96\x7B",                        // so do CR LF and CR CR
      "\x93\xFA\r\r\x96\x7B",
      "\x93\xFA\r\x96\x7B",
      "\x93\xFA\n\n\x96\x7B",                        // these separate
      "\x93\xFA\n\r\x96\x7B",
      "\x93\xFA\r\n\r\n\x96\x7B",
      "\x93\xFA\n\n\n\x96\x7B\n\x93\xFA",
      "\x93\xFA \n\x96\x7B",
      "\x93\xFA\nabc\ndef\n\x96\x7B",
      "\xB6\n\xB7 \xB6\r\n\xB7",                     // half-width katakana runs join too
      "\x93\xFA\n",                                  // line ends at the ends
      "\n\x93\xFA\r\n",
      "\r\n\r\n",
      "Hello World 123 abc\x93\xFA\x96\x7B" "def",
      std::string("a\0b\0\x93\xFA", 6),
      "\x81\x42\x81\x41\x81\x75\x88\xF8\x97\x70\x81\x76\x81\x5B\x81\x45\x81\x5B",  // 。、「引用」ー・ー
      "\xED\x40\xFA\x40\xF0\x9F\x87\x40",            // NEC and IBM extensions, user area
      "\x87\x40\x87\x54",                            // ①Ⅰ
  };
  for (Space s : {Space::Any, Space::Title}) {
    for (const std::string& bytes : cases) EXPECT_TRUE(same_bags(bytes, s));
  }
}

TEST(Cp932Terms, MarksAfterEveryClassAndLineJoinsAtTheEnds) {
  // Each kind of character, then no mark, one, two of either kind, then
  // each kind of character again or the end: the marks combine only with
  // a katakana from ウ to ホ (of either width), and stand as characters of
  // their own after anything else.
  const std::string before[] = {
      "a",        "7",        "\x82\x60",  // Ａ
      "\x93\xFA", "\x82\xA9",              // 日, か
      "\x83\x45", "\x83\x4A", "\x83\x7A",  // ウ, カ, ホ
      "\x83\x7D", "\x83\x94",              // マ, ヴ
      "\xB3",     "\xB6",     "\xCE",      // ｳ, ｶ, ﾎ
      "\xCF",     "\xB1",     "\x81\x41",  // ﾏ, ｱ, 、
      "\x83\x9F", "\n",       " ",         // α
      "\x85\x40", "\x93",                  // unmapped, a lead byte before a mark
  };
  const std::string marks[] = {"", "\xDE", "\xDF", "\xDE\xDE", "\xDF\xDE"};
  const std::string after[] = {"", "\x93\xFA", "\xB6", "a", "\n", "\r\n\x96\x7B", "\x93"};
  for (Space s : {Space::Any, Space::Title}) {
    for (const std::string& b : before) {
      for (const std::string& m : marks) {
        for (const std::string& a : after) ASSERT_TRUE(same_bags(b + m + a, s));
      }
    }
  }
  // Runs that end at a line end, or go on past one into what the short
  // way through a run does not take, at the very end of the text.
  const std::string ends[] = {
      "\x93\xFA\x96\x7B\n",         "\x93\xFA\x96\x7B\r",         "\x93\xFA\x96\x7B\r\n",
      "\x93\xFA\x96\x7B\n\x93",     "\x93\xFA\x96\x7B\n\x85\x40", "\x93\xFA\x96\x7B\n\xB6\xDE",
      "\x93\xFA\x96\x7B\r\n\xB6",   "\x93\xFA\x96\x7B\n\x96\x7B", "\x93\xFA\n\x96\x7B\n\x93\xFA\n",
      "\xB6\xDE\n\x93\xFA\x96\x7B", "\x93\xFA\x96\x7B\x8C",       "\x93\xFA\x96\x7B\xDE",
  };
  for (Space s : {Space::Any, Space::Title}) {
    for (const std::string& text : ends) {
      ASSERT_TRUE(same_bags(text, s));
      EXPECT_EQ(cp932_bag(text, s), token_bag(to_unicode(text), s)) << hex(text);
    }
  }
}

TEST(Cp932Terms, EverySingleByteAndEveryPair) {
  // Each byte alone and between two kanji; each lead byte with every
  // second byte, alone and between two kanji.
  const std::string kanji = "\x93\xFA";
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    ASSERT_TRUE(same_bags(one, Space::Any));
    ASSERT_TRUE(same_bags(kanji + one + kanji, Space::Any));
  }
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    if (!sj::is_lead(static_cast<unsigned char>(lead))) continue;
    for (int second = 0; second < 256; ++second) {
      const std::string two{static_cast<char>(lead), static_cast<char>(second)};
      ASSERT_TRUE(same_bags(two, Space::Any));
      ASSERT_TRUE(same_bags(kanji + two + kanji, Space::Any));
    }
  }
}

TEST(Cp932Terms, GeneratedMixes) {
  // Texts of the pieces whose rules meet: kanji and kana, half-width
  // katakana and marks, line ends, letters of both widths, separators,
  // lead bytes without a second byte, unmapped codes.
  const std::string pieces[] = {
      "\x93\xFA", "\x82\xA0", "\x83\x4A", "\x83\x6E", "\xB6", "\xCA", "\xB3", "\xDE", "\xDF", "\n", "\r",
      "\r\n",     "a",        "Z",        "1",        " ",    "\x82\x60", "\x81\x40", "\x81\x5B", "\x93",
      "\x85\x40", "\x80",     "\xFF",     "\x95\x5C", "\x83\x7C", "\x83\x9F", "\x81\x45", std::string(1, '\0'),
  };
  std::mt19937 rng(20261220);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1), length(0, 24);
  // One bag is also kept from text to text, as the index keeps it: what
  // an earlier text left in it must not show in the next one.
  TermBag reused;
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    for (std::size_t k = length(rng); k > 0; --k) text += pieces[piece(rng)];
    const Space s = n % 2 ? Space::Title : Space::Any;
    ASSERT_TRUE(same_bags(text, s));
    reused.clear();
    add_cp932_terms(text, s, reused);
    ASSERT_EQ(sorted(reused), token_bag(to_unicode(text), s)) << hex(text);
  }
}

TEST(Cp932Terms, LongTextsOutgrowTheBag) {
  // Thousands of distinct kanji, so that the pairs and characters of one
  // text outgrow the bag's first table and its room for terms many times
  // over, in the middle of runs; now and then a piece that leaves the
  // short way through a run (a half-width katakana with its mark, a line
  // end inside the run, a word). Both with a new bag and with one that a
  // small text has used before.
  std::string text;
  int n = 0;
  for (int lead = 0x88; lead <= 0x9F; ++lead) {
    for (int second = 0x9F; second <= 0xFC; ++second) {
      text += static_cast<char>(lead);
      text += static_cast<char>(second);
      if (++n % 97 == 0) text += "\xB6\xDE";
      if (n % 131 == 0) text += "\n";
      if (n % 389 == 0) text += " abc ";
    }
  }
  const std::string twice = text + text;  // every key again, counts of 2
  for (Space s : {Space::Any, Space::Title}) {
    for (const std::string* t : std::initializer_list<const std::string*>{&text, &twice}) {
      ASSERT_TRUE(same_bags(*t, s));
      TermBag reused;
      add_cp932_terms("\x93\xFA\x96\x7B", s, reused);
      reused.clear();
      add_cp932_terms(*t, s, reused);
      EXPECT_EQ(sorted(reused), utf8_bag(to_unicode(*t), s));
    }
  }
}
