// qovrim-cli index and find end to end over the hand-made log folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "search/index.h"
#include "search_fixture.h"

using namespace qovrim;

namespace {

std::set<std::string> tree(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) out.insert(e.path().string());
  return out;
}

TEST(SearchCli, IndexThenFindInEveryFormAndRefusals) {
  test::LogFolder folder;
  test::TempDir cache{"qovrim-search-cli-"};
  const std::string cli = "XDG_CACHE_HOME=" + test::shq(cache.path()) + " " + test::bin_dir() +
                          "/qovrim-cli --dir " + test::shq(folder.logdir()) + " ";
  auto before = tree(folder.logdir());
  std::string out;
  auto run = [&](const std::string& args) {
    out.clear();
    return test::run(cli + args, &out);
  };
  ASSERT_EQ(run("index 2>&1"), 0) << out;
  EXPECT_NE(out.find("4 read, 0 unchanged"), std::string::npos) << out;
  // The default index is in the cache folder, nothing in the log folder.
  EXPECT_NE(out.find(cache.path() + "/qovrim/search/"), std::string::npos) << out;
  EXPECT_EQ(tree(folder.logdir()), before);

  ASSERT_EQ(run("find 能力 --json"), 0);
  EXPECT_NE(out.find("\"total\":1"), std::string::npos) << out;
  EXPECT_NE(out.find("\"number\":\"00001\""), std::string::npos) << out;
  EXPECT_NE(out.find("[能力]"), std::string::npos) << out;

  // One line per hit: date, forum, archive:member, number, ID, handle, title, snippet.
  ASSERT_EQ(run("find 大阪 --title"), 0);
  EXPECT_EQ(out, "1997-01-01 12:00  FORUM1  " + folder.save() + "/FORUM1.LZH:ROOM02.TXT  00001  QQQ00001  次郎  " +
                     "大阪の件  [大阪]の件\n");
  ASSERT_EQ(run("find 話 --forum FORUM1 --since 1996-06-02 --limit 1"), 0);
  EXPECT_EQ(out.substr(0, 16), "1996-07-15 23:59") << out;
  EXPECT_NE(out.find("最後の[話]です"), std::string::npos) << out;  // the one character marked, not its pair
  ASSERT_EQ(run("find 話 --id XYZ05678"), 0);
  EXPECT_NE(out.find("Re:東京の話"), std::string::npos) << out;

  // A second run reads nothing again; --rebuild reads everything.
  ASSERT_EQ(run("index 2>&1"), 0);
  EXPECT_NE(out.find("0 read, 4 unchanged"), std::string::npos) << out;
  ASSERT_EQ(run("index --rebuild 2>&1"), 0);
  EXPECT_NE(out.find("4 read, 0 unchanged"), std::string::npos) << out;

  // --index chooses another file; --add reads a folder of archives.
  test::TempDir extra{"qovrim-search-add-"};
  extra.write("in/M-1.TXT", test::crlf({"XYZ09999 会議のお知らせ", "来週は名古屋です"}));
  ASSERT_TRUE(test::jlha_add(extra.file("in"), extra.file("RMAIL.LZH"), "M-1.TXT"));
  const std::string other = cache.file("other.sqlite");
  ASSERT_EQ(run("index --index " + test::shq(other) + " --add " + test::shq(extra.path()) + " 2>&1"), 0)
      << out;
  EXPECT_NE(out.find("5 read"), std::string::npos) << out;
  ASSERT_EQ(run("find 名古屋 --index " + test::shq(other)), 0);
  EXPECT_NE(out.find("RMAIL.LZH:M-1.TXT"), std::string::npos) << out;
  EXPECT_NE(out.find("会議のお知らせ"), std::string::npos) << out;

  for (const char* bad : {"find 話 --since 1996-6-1", "find", "find 話 --limit x", "index --bogus"})
    EXPECT_EQ(test::run(cli + bad + " 2>/dev/null"), 2) << bad;
}

// A range's date must be a day of the calendar: a month past 12, a day past
// its month's last (29 February outside a leap year) is refused with exit
// status 2 before anything is read; real days, leap days too, search.
TEST(SearchCli, DatesTheCalendarLacksAreRefused) {
  test::LogFolder folder;
  test::TempDir cache{"qovrim-search-cli-"};
  const std::string cli = "XDG_CACHE_HOME=" + test::shq(cache.path()) + " " + test::bin_dir() +
                          "/qovrim-cli --dir " + test::shq(folder.logdir()) + " find 話 ";
  struct Case {
    const char* args;
    int status;
  } cases[] = {
      {"--since 1999-13-01", 2}, {"--since 1999-00-10", 2}, {"--until 1999-04-31", 2},
      {"--until 1999-02-29", 2}, {"--since 1900-02-29", 2}, {"--since 1996-06-00", 2},
      {"--since 1996-02-29", 0}, {"--since 2000-02-29 --until 2000-12-31", 0}, {"--until 1996-12-31", 0},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(test::run(cli + c.args + " 2>&1", &out), c.status) << c.args << "\n" << out;
    if (c.status == 2) {
      EXPECT_NE(out.find("dates are written YYYY-MM-DD"), std::string::npos) << c.args << "\n" << out;
    }
  }
}

// An organizing run brings an index that exists up to date itself: opened
// without an update afterwards, the index finds the log in its archive.
TEST(SearchCli, OrganizingRunBringsAnExistingIndexUpToDate) {
  test::LogFolder folder;
  test::TempDir cache{"qovrim-search-cli-"};
  const std::string cli = "XDG_CACHE_HOME=" + test::shq(cache.path()) + " QOVRIM_LHA_LOCK=" +
                          test::shq(cache.file("lha.lock")) + " " + test::bin_dir() + "/qovrim-cli --dir " +
                          test::shq(folder.logdir()) + " ";
  std::string out;
  ASSERT_EQ(test::run(cli + "index", &out), 0) << out;
  const std::string file = out.substr(out.rfind("index ") + 6, out.size() - out.rfind("index ") - 7);
  ASSERT_EQ(test::run(cli + "organize --yes 2>&1", &out), 0) << out;
  ASSERT_FALSE(std::filesystem::exists(folder.dir.file("FORUM1/ROOM01.TXT")));

  search::Index index;
  ASSERT_FALSE(index.open(file)) << file;
  search::Query q;
  q.words = "能力";
  auto f = index.find(q);
  ASSERT_TRUE(f.ok());
  ASSERT_EQ(f->hits.size(), 1u);
  EXPECT_EQ(f->hits[0].path, folder.save() + "/FORUM1.LZH");
  EXPECT_FALSE(f->hits[0].member.empty());
  // With no index, the run makes none.
  test::LogFolder other;
  test::TempDir empty{"qovrim-search-cli-"};
  ASSERT_EQ(test::run("XDG_CACHE_HOME=" + test::shq(empty.path()) + " QOVRIM_LHA_LOCK=" +
                          test::shq(empty.file("lha.lock")) + " " + test::bin_dir() + "/qovrim-cli --dir " +
                          test::shq(other.logdir()) + " organize --yes 2>&1",
                      &out),
            0)
      << out;
  EXPECT_FALSE(std::filesystem::exists(empty.path() + "/qovrim"));
}

}  // namespace
