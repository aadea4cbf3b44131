// A hit names where its message is: taking the member out of its archive
// and reading at the hit's offset gives that message. An archive made by
// jlha holds two logs of the same name in two folders; every hit of either
// must open its own.
#include <gtest/gtest.h>

#include <string>

#include "search/index.h"
#include "search/view.h"
#include "search_fixture.h"

using namespace qovrim;
using namespace qovrim::search;

namespace {

std::string log_of(const std::string& word, int n, int blank_lines) {
  std::string log(static_cast<std::size_t>(blank_lines) * 2, '\0');
  for (int i = 0; i < blank_lines; ++i) log.replace(static_cast<std::size_t>(i) * 2, 2, "\r\n");
  for (int i = 1; i <= n; ++i) {
    std::string num = sj::format_zero_padded(i, 5), all = sj::format_zero_padded(n, 5);
    log += test::crlf({num + "/" + all + " ABC01234  x  t" + std::to_string(i),
                       "(01)   98/03/05 10:0" + std::to_string(i) + "  ", "", word + " body", ""});
  }
  return log;
}

TEST(SearchHitLocation, SameNamedMembersInFoldersOpenTheirOwnMessage) {
  test::TempDir dir{"qovrim-search-where-"};
  test::TempDir cache{"qovrim-search-cache-"};
  test::TempDir work{"qovrim-search-work-"};
  dir.write("in/d1/R01_0101.LOG", log_of("alpha", 2, 0));
  dir.write("in/d2/R01_0101.LOG", log_of("omega", 3, 7));
  dir.write("FORUM1/ROOM01.TXT", log_of("live", 1, 0));
  ASSERT_TRUE(test::jlha_add(dir.file("in"), dir.file("FORUM1/FOLDERS.LZH"), "d1/R01_0101.LOG d2/R01_0101.LOG"));
  Index index;
  ASSERT_FALSE(index.open(cache.file("index.sqlite")));
  ASSERT_EQ(update_log_folder(index, dir.path()).messages, 6);
  for (const char* word : {"alpha", "omega"}) {
    Query q;
    q.words = word;
    auto f = index.find(q);
    ASSERT_TRUE(f.ok());
    ASSERT_EQ(f->hits.size(), std::string(word) == "alpha" ? 2u : 3u);
    for (const Hit& h : f->hits) {
      auto taken = take_out(h, work.path());
      ASSERT_TRUE(taken.ok()) << word << " " << taken.error.message;
      std::string text = test::slurp(taken->viewfile);
      ASSERT_LE(static_cast<std::size_t>(h.offset + h.length), text.size()) << word << " at " << h.offset;
      std::string message = text.substr(static_cast<std::size_t>(h.offset), static_cast<std::size_t>(h.length));
      EXPECT_EQ(message.rfind(sj::sjis(h.number) + "/", 0), 0u) << word << ": " << message;
      EXPECT_NE(message.find(word), std::string::npos) << word << ": " << message;
      ignore_error(fs::remove_tree(taken->folder));
    }
  }
}

}  // namespace
