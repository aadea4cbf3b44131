// A hit names where its message is: taking the member out of its archive
// and reading at the hit's offset gives that message. An archive made by
// jlha holds two logs of the same name in two folders; every hit of either
// must open its own. Members are decoded one after another into the same
// memory: a small member after a big one, and a sound one after one whose
// data breaks off half way, give their own messages and nothing of the
// member before.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "lzh/archive/archive.h"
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

// Every hit of `word` opens a message of its member that holds the word;
// returns how many hits there were.
std::size_t expect_hits_open_their_message(const Index& index, const std::string& word, const std::string& work) {
  Query q;
  q.words = word;
  q.limit = 1000;
  auto f = index.find(q);
  EXPECT_TRUE(f.ok());
  if (!f.ok()) return 0;
  for (const Hit& h : f->hits) {
    auto taken = take_out(h, work);
    EXPECT_TRUE(taken.ok()) << word << " " << taken.error.message;
    if (!taken.ok()) continue;
    std::string text = test::slurp(taken->viewfile);
    EXPECT_LE(static_cast<std::size_t>(h.offset + h.length), text.size()) << word << " at " << h.offset;
    if (static_cast<std::size_t>(h.offset + h.length) <= text.size()) {
      std::string message = text.substr(static_cast<std::size_t>(h.offset), static_cast<std::size_t>(h.length));
      EXPECT_EQ(message.rfind(sj::sjis(h.number) + "/", 0), 0u) << word << ": " << message;
      EXPECT_NE(message.find(word), std::string::npos) << word << ": " << message;
      EXPECT_NE(h.snippet.find(word), std::string::npos) << word << ": " << h.snippet;
    }
    ignore_error(fs::remove_tree(taken->folder));
  }
  return f->hits.size();
}

TEST(SearchHitLocation, MembersDecodedOneAfterAnotherKeepNothingOfTheOneBefore) {
  test::TempDir dir{"qovrim-search-where-"};
  test::TempDir cache{"qovrim-search-cache-"};
  test::TempDir work{"qovrim-search-work-"};
  // Sizes down, up and down again; BROKEN's data is cut into below.
  dir.write("in/BIG.LOG", log_of("kappa", 200, 3));
  dir.write("in/SMALL.LOG", log_of("sigma", 1, 0));
  dir.write("in/BROKEN.LOG", log_of("delta", 300, 0));
  dir.write("in/TAIL.LOG", log_of("omega", 2, 1));
  dir.write("FORUM1/ROOM01.TXT", log_of("live", 1, 0));
  ASSERT_TRUE(test::jlha_add(dir.file("in"), dir.file("FORUM1/ROOMS.LZH"), "BIG.LOG SMALL.LOG BROKEN.LOG TAIL.LOG"));
  const std::string archive = dir.file("FORUM1/ROOMS.LZH");
  lzh::ArchiveReader reader;
  ASSERT_TRUE(reader.open(archive));
  ASSERT_EQ(reader.members().size(), 4u);
  const lzh::Member broken = reader.members()[2];
  ASSERT_EQ(broken.name, "BROKEN.LOG");
  ASSERT_GT(broken.packed, 64u);
  // The second half of its packed bytes turned to noise: the decoder has
  // written part of the member before it fails.
  std::string bytes = test::slurp(archive);
  for (std::uint64_t i = broken.data_offset + broken.packed / 2; i < broken.data_offset + broken.packed; ++i)
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(i * 37 + 11);
  std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
  Index index;
  ASSERT_FALSE(index.open(cache.file("index.sqlite")));
  const UpdateReport r = update_log_folder(index, dir.path());
  ASSERT_EQ(r.damaged.size(), 1u);
  EXPECT_NE(r.damaged[0].find("BROKEN.LOG"), std::string::npos) << r.damaged[0];
  EXPECT_EQ(expect_hits_open_their_message(index, "kappa", work.path()), 200u);
  EXPECT_EQ(expect_hits_open_their_message(index, "sigma", work.path()), 1u);
  EXPECT_EQ(expect_hits_open_their_message(index, "omega", work.path()), 2u);
  EXPECT_EQ(expect_hits_open_their_message(index, "delta", work.path()), 0u);
  EXPECT_EQ(r.messages, 204);
}

}  // namespace
