// The fields of a message header whose names hold characters with a "["
// as their trail byte (ー is 81 5B, ゼ 83 5B): the bracket that opens the
// date of a board header is the first one that begins a character, so the
// date, the time and the handle come out whole. Logs written byte by byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/messages.h"
#include "search_fixture.h"
#include "viewer/log_index.h"

using namespace qovrim;
using namespace qovrim::search;

namespace {

TEST(SearchFields, TrailBytesThatLookLikeABracketStayInTheirNames) {
  struct Case {
    int logkind;
    std::vector<std::string> lines;
    const char *id, *handle, *title, *date, *time;
  } cases[] = {
      {viewer::KIND_HP, {"001 XYZ00001  ラーメン [96/05/10 21:05]", "題名：麺の話", "", "とんこつ"},
       "XYZ00001", "ラーメン", "麺の話", "1996-05-10", "21:05"},
      {viewer::KIND_HP, {"002 ZZZ00002  ゼロ ジョーカー [97/01/02 08:30]", "題名：[予告]", "", "本文"},
       "ZZZ00002", "ゼロ ジョーカー", "[予告]", "1997-01-02", "08:30"},
      {viewer::KIND_FORUM, {"00001/00001 ABC01234  ジョーカー  [告知] ゼミ", "(01)   96/06/01 21:05  ", "", "本文"},
       "ABC01234", "ジョーカー", "[告知] ゼミ", "1996-06-01", "21:05"},
  };
  for (const Case& c : cases) {
    std::vector<Record> got;
    split_log(test::crlf(c.lines), c.logkind, [&](Record& r) { got.push_back(r); });
    ASSERT_EQ(got.size(), 1u) << c.lines[0];
    EXPECT_EQ(got[0].id, c.id) << c.lines[0];
    EXPECT_EQ(got[0].handle, c.handle) << c.lines[0];
    EXPECT_EQ(got[0].title, c.title) << c.lines[0];
    EXPECT_EQ(got[0].date, c.date) << c.lines[0];
    EXPECT_EQ(got[0].time, c.time) << c.lines[0];
  }
}

// The text of a message as the index keeps it: the lines after the header
// and date lines, joined by LF whatever ended them (CR LF, a lone CR, LF),
// without the empty lines before it and the blanks and empty lines after
// it; a message at the end of the log may end without a line end.
TEST(SearchFields, MessageTextJoinsItsLinesByLineFeeds) {
  const std::string head = "00001/00001 ABC01234  花子  題\r\n(01)   96/06/01 21:05  \r\n";
  const struct Case {
    const char *name, *after_head, *raw;  // UTF-8, written in CP932
  } cases[] = {
      {"CR LF", "\r\n本文\r\n二行目\r\n", "本文\n二行目"},
      {"lone CR and LF", "\r本文\r二行目\n三行目\r", "本文\n二行目\n三行目"},
      {"empty lines inside", "\r\na\r\n\r\n\nb\r\n", "a\n\n\nb"},
      {"blanks and empty lines at the end", "\r\na  \r\n \r\n\r\n", "a"},
      {"blank, CR, blank at the end", "\r\nabc \r ", "abc"},
      {"no line end at the end of the log", "\r\n\r\n末尾", "末尾"},
      {"only empty lines", "\r\n\r\n\r\n", ""},
      {"blanks before the text stay", "\r\n  字下げ\r\n", "  字下げ"},
      {"a 0x5C trail byte before CR LF", "\r\n表\r\nソ\r\n", "表\nソ"},
  };
  for (const Case& c : cases) {
    for (bool second : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (second ? ", second message" : ""));
      // The same message alone, and after another one.
      const std::string before = second ? "00000/00000 XYZ00001  x  y\r\n(01)   96/05/31 10:00  \r\n\r\nz\r\n" : "";
      const std::string log = before + sj::sjis(head) + sj::sjis(c.after_head), raw = sj::sjis(c.raw);
      std::vector<Record> got;
      split_log(log, viewer::KIND_FORUM, [&](Record& r) { got.push_back(r); });
      ASSERT_EQ(got.size(), second ? 2u : 1u);
      EXPECT_EQ(got.back().raw, raw);
      EXPECT_EQ(got.back().body, c.raw);
      EXPECT_EQ(got.back().offset, static_cast<std::int64_t>(before.size()));
      EXPECT_EQ(got.back().length, static_cast<std::int64_t>(log.size() - before.size()));
      if (second) {
        EXPECT_EQ(got.front().raw, "z");
      }
    }
  }
}

// The same over lines of every length up to past two blocks of sixteen
// bytes, so that each kind of line end (CR LF, a lone CR, LF, and CR LF
// split by a block's end) falls at every place of a block; lines start
// with double-byte characters whose trail bytes are 0x5C and with blanks.
TEST(SearchFields, MessageTextJoinsLinesWhereverTheirEndsFall) {
  const std::string head = "00001/00001 ABC01234  花子  題\r\n(01)   96/06/01 21:05  \r\n\r\n";
  const char* ends[] = {"\r\n", "\r", "\n"};
  const std::string starts[] = {"", "表", " ", "ソソ"};
  for (int shift = 0; shift < 3; ++shift) {
    SCOPED_TRACE(shift);
    // The first line moves every later one by a few bytes.
    std::string text = sj::sjis("先頭" + starts[shift]) + "\r\n", raw = sj::sjis("先頭" + starts[shift]) + "\n";
    for (std::size_t length = 0; length <= 40; ++length) {
      std::string line = sj::sjis(starts[length % 4]);
      while (line.size() < length) line += static_cast<char>('a' + length % 26);
      std::string end = ends[(length + static_cast<std::size_t>(shift)) % 3];
      // An empty line after a lone CR: its LF would make the CR a CR LF.
      if (line.empty() && end == "\n" && text.size() > 0 && text.back() == '\r') end = "\r\n";
      text += line + end;
      raw += line + "\n";
    }
    text += "last";
    raw += "last";
    std::vector<Record> got;
    split_log(sj::sjis(head) + text, viewer::KIND_FORUM, [&](Record& r) { got.push_back(r); });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].raw, raw);
  }
}

}  // namespace
