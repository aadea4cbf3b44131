// How a term written with or without a blank between a word and a Japanese
// run finds text written either way: as a scan of the folded text finds
// it, the blank is part of the term. Touching in the term finds only
// touching text; a blank in the term finds a blank, a comma or a line end
// there, not the touching form. A log written byte by byte, one message
// per way of writing.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "search/index.h"
#include "search_fixture.h"

using namespace qovrim;
using namespace qovrim::search;

namespace {

// Bodies, each in a message titled t1, t2, ... in this order.
const std::vector<std::string> kBodies = {
    "abc京都",      // t1: touching
    "abc 京都",     // t2: a blank
    "abc、京都",    // t3: a comma
    "abc",          // t4: a line end (the next line below)
    "xabc京都",     // t5: not the word abc
    "nifty電話",    // t6
    "nifty　電話",  // t7: the ideographic blank
};

std::string log_of_bodies() {
  std::string log;
  for (std::size_t i = 0; i < kBodies.size(); ++i) {
    std::string n = sj::format_zero_padded(static_cast<std::int64_t>(i + 1), 5);
    std::vector<std::string> lines = {n + "/00007 ABC01234  x  t" + std::to_string(i + 1),
                                      "(01)   96/06/01 21:0" + std::to_string(i) + "  ", "", kBodies[i]};
    if (i == 3) lines.push_back("京都");
    lines.push_back("");
    log += test::crlf(lines);
  }
  return log;
}

TEST(SearchQueryForms, ABlankBetweenAWordAndARunIsPartOfTheTerm) {
  test::TempDir dir{"qovrim-search-forms-"};
  test::TempDir cache{"qovrim-search-cache-"};
  dir.write("FORUM1/ROOM01.TXT", log_of_bodies());
  Index index;
  ASSERT_FALSE(index.open(cache.file("index.sqlite")));
  ASSERT_EQ(update_log_folder(index, dir.path()).messages, static_cast<std::int64_t>(kBodies.size()));
  using Titles = std::set<std::string>;
  struct Case {
    const char* words;
    Titles titles;
  } cases[] = {
      {"abc京都", {"t1"}},
      {"abc京", {"t1"}},                  // the last character alone: as a prefix
      {"\"abc　京都\"", {"t2", "t3", "t4"}},  // written with a blank (a separator or a line end there)
      {"nifty電", {"t6"}},
      {"\"nifty　電話\"", {"t7"}},
      {"京都", {"t1", "t2", "t3", "t4", "t5"}},
  };
  for (const Case& c : cases) {
    Query q;
    q.words = c.words;
    auto f = index.find(q);
    ASSERT_TRUE(f.ok()) << c.words;
    Titles got;
    for (const Hit& h : f->hits) got.insert(h.title);
    EXPECT_EQ(got, c.titles) << c.words;
  }
}

// The snippet is cut around the first hit and marks it: the hit in the
// title when the text holds the word only inside a longer one, one
// character found in a long text (where the snippet is cut) marked itself.
TEST(SearchQueryForms, SnippetMarksTheHitWhereItIs) {
  struct Case {
    const char* title;
    std::vector<std::string> body;
    const char* words;
    const char* marked;
  } cases[] = {
      {"TEMP", {"本文 TEMPNIFTY abc"}, "temp", "TEMP"},
      {"t2", {"電車", "　test123ログ南北ポスト", "電車予定", "表検索通信"}, "信", "信"},
      {"t3", {"ｶﾞｯｺｳの話", "です"}, "ガッコウ", "ｶﾞｯｺｳ"},
  };
  test::TempDir dir{"qovrim-search-snippet-"};
  test::TempDir cache{"qovrim-search-cache-"};
  std::string log;
  int n = 0;
  for (const Case& c : cases) {
    std::string num = sj::format_zero_padded(++n, 5);
    std::vector<std::string> lines = {num + "/00003 ABC01234  x  " + c.title, "(01)   96/06/0" + std::to_string(n) + " 21:05  ", ""};
    lines.insert(lines.end(), c.body.begin(), c.body.end());
    lines.push_back("");
    log += test::crlf(lines);
  }
  dir.write("FORUM1/ROOM01.TXT", log);
  Index index;
  ASSERT_FALSE(index.open(cache.file("index.sqlite")));
  ASSERT_EQ(update_log_folder(index, dir.path()).messages, 3);
  for (const Case& c : cases) {
    Query q;
    q.words = c.words;
    auto f = index.find(q);
    ASSERT_TRUE(f.ok()) << c.words;
    ASSERT_EQ(f->hits.size(), 1u) << c.words;
    const std::string& s = f->hits[0].snippet;
    std::vector<std::string> marks;
    for (std::size_t b = s.find(HIT_BEGIN); b != std::string::npos; b = s.find(HIT_BEGIN, b + 1)) {
      std::size_t e = s.find(HIT_END, b);
      if (e == std::string::npos) break;
      marks.push_back(s.substr(b + 1, e - b - 1));
    }
    EXPECT_EQ(marks, std::vector<std::string>{c.marked}) << c.words << ": " << s;
  }
}

// A term of three or more characters of one run is checked on the text
// as the log writes it: full-width, half-width, a full-width letter with a
// half-width mark after it, over a line end that joins two lines of the
// run; not inside another character's bytes, not over a blank line, not
// where a mark after its last letter makes it another letter. Each body
// also holds the term's pairs apart, so that every message is a candidate
// and only the check tells them apart.
TEST(SearchQueryForms, ARunIsFoundHoweverTheTextWritesIt) {
  struct Case {
    const char* title;  // UTF-8
    std::string body;   // CP932 bytes
  } cases[] = {
      {"t1", "\x83\x51\x81\x5B\x83\x80"},                          // ゲーム
      {"t2", "\xB9\xDE\xB0\xD1"},                                  // ｹﾞｰﾑ
      {"t3", "\x83\x50\xDE\x81\x5B\x83\x80"},                      // ケ and a half-width ﾞ, ーム
      {"t4", "\x83\x51\x81\x5B\r\n\x83\x80"},                      // ゲー, a line end, ム
      {"t5", "\x83\x51\x81\x5B\r\n\r\n\x83\x80\x81\x41\x83\x51\x81\x5B\x81\x41\x81\x5B\x83\x80"},  // a blank line
      {"t6", "\x8A\x83\x51\x81\x5B\x83\x80\x81\x41\x83\x51\x81\x5B"},  // 8A 83 51: a kanji and Q, not ゲ
      {"t7", "\x83\x65\x83\x58\x83\x67\xDE\x81\x41\x83\x58\x83\x67"},  // テスト and ﾞ: テスド; スト
      {"ｹﾞｰﾑの話", "\x83\x51\x81\x5B\x81\x41\x81\x5B\x83\x80"},  // in the title, half-width
      {"テストの話", "\x83\x65\x83\x58"},                          // in the title as it stands
  };
  test::TempDir dir{"qovrim-search-runs-"};
  test::TempDir cache{"qovrim-search-cache-"};
  std::string log;
  int n = 0;
  for (const Case& c : cases) {
    std::string num = sj::format_zero_padded(++n, 5);
    log += test::crlf({num + "/00009 ABC01234  x  " + c.title, "(01)   96/06/0" + std::to_string(n) + " 21:05  ", ""});
    log += c.body + "\r\n\r\n";
  }
  dir.write("FORUM1/ROOM01.TXT", log);
  Index index;
  ASSERT_FALSE(index.open(cache.file("index.sqlite")));
  ASSERT_EQ(update_log_folder(index, dir.path()).messages, n);
  using Titles = std::set<std::string>;
  const struct {
    const char* words;
    bool title_only;
    Titles titles;
  } queries[] = {
      {"ゲーム", false, {"t1", "t2", "t3", "t4", "ｹﾞｰﾑの話"}},
      {"ｹﾞｰﾑ", false, {"t1", "t2", "t3", "t4", "ｹﾞｰﾑの話"}},
      {"テスト", false, {"テストの話"}},
      {"テスド", false, {"t7"}},
      {"ゲーム", true, {"ｹﾞｰﾑの話"}},
  };
  for (const auto& c : queries) {
    Query q;
    q.words = c.words;
    q.title_only = c.title_only;
    auto f = index.find(q);
    ASSERT_TRUE(f.ok()) << c.words;
    Titles got;
    for (const Hit& h : f->hits) got.insert(h.title);
    EXPECT_EQ(got, c.titles) << c.words << (c.title_only ? " (titles)" : "");
  }
}

}  // namespace
