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

}  // namespace
