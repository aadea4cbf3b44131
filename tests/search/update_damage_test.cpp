// An archive damaged where it lies after it was indexed: the packed bytes
// of its second member go bad while every header stays as it was. The
// update that follows must answer as an index built afresh from the same
// archive does: the damaged member reported, its messages gone, the sound
// member still found.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "lzh/archive/archive.h"
#include "search/index.h"
#include "search_fixture.h"

using namespace qovrim;
using namespace qovrim::search;

namespace {

std::string log_of(const std::string& word) {
  std::string log;
  for (int i = 1; i <= 3; ++i) {
    std::string num = sj::format_zero_padded(i, 5);
    log += test::crlf({num + "/00003 ABC01234  x  t" + std::to_string(i), "(01)   98/03/05 10:0" + std::to_string(i) + "  ",
                       "", word + " body " + std::to_string(i) + " and some more text " + word + word + word, ""});
  }
  return log;
}

std::set<std::string> found(const Index& index, const char* word) {
  Query q;
  q.words = word;
  std::set<std::string> out;
  auto f = index.find(q);
  if (f)
    for (const Hit& h : f->hits) out.insert(h.member + ":" + std::to_string(h.offset));
  return out;
}

// A folder with one archive of two logs (alpha, then omega; three
// messages each) and its index, built.
struct Indexed {
  explicit Indexed(const char* name) : dir{name} {
    dir.write("in/R01_0101.LOG", log_of("alpha"));
    dir.write("in/R02_0101.LOG", log_of("omega"));
    dir.write("FORUM1/ROOMLIST.DAT", "01 test\r\n");
    archive = dir.file("FORUM1/ARC.LZH");
    made = test::jlha_add(dir.file("in"), archive, "R01_0101.LOG R02_0101.LOG") &&
           !index.open(cache.file("index.sqlite")) && update_log_folder(index, dir.path()).messages == 6;
  }
  test::TempDir dir;
  test::TempDir cache{"qovrim-search-cache-"};
  std::string archive;
  Index index;
  bool made = false;
};

TEST(SearchUpdateDamage, MemberDamagedInPlaceAnswersAsARebuild) {
  Indexed t{"qovrim-search-damage-"};
  ASSERT_TRUE(t.made);
  test::TempDir &dir = t.dir, &cache = t.cache;
  const std::string& archive = t.archive;
  Index& index = t.index;
  ASSERT_EQ(found(index, "omega").size(), 3u);

  // Bytes in the middle of the second member's packed data, flipped.
  std::size_t from = 0, packed = 0;
  {
    lzh::ArchiveReader a;
    ASSERT_TRUE(a.open(archive));
    ASSERT_EQ(a.members().size(), 2u);
    from = static_cast<std::size_t>(a.members()[1].data_offset);
    packed = static_cast<std::size_t>(a.members()[1].packed);
  }
  ASSERT_GT(packed, 8u);
  std::string bytes = test::slurp(archive);
  for (std::size_t i = from + packed / 2; i < from + packed / 2 + 4; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
  dir.write("FORUM1/ARC.LZH", bytes);

  UpdateReport r = update_log_folder(index, dir.path());
  EXPECT_EQ(r.damaged.size(), 1u);
  Index fresh;
  ASSERT_FALSE(fresh.open(cache.file("fresh.sqlite")));
  UpdateReport rf = update_log_folder(fresh, dir.path());
  ASSERT_EQ(rf.damaged.size(), 1u);
  for (const char* word : {"alpha", "omega"}) EXPECT_EQ(found(index, word), found(fresh, word)) << word;
  EXPECT_TRUE(found(index, "omega").empty());
  EXPECT_EQ(found(index, "alpha").size(), 3u);
}

// An archive that comes to list a member twice alike (the same header and
// data again after the others) after it was indexed: the update must count
// its messages as an index built afresh from the same archive does.
TEST(SearchUpdateListing, MemberListedTwiceAfterwardsAnswersAsARebuild) {
  Indexed t{"qovrim-search-twice-"};
  ASSERT_TRUE(t.made);
  test::TempDir &dir = t.dir, &cache = t.cache;
  const std::string& archive = t.archive;
  Index& index = t.index;

  // The first member's header and data written once more before the end mark.
  std::string bytes = test::slurp(archive);
  std::size_t head = 0, end = 0, last_end = 0;
  {
    lzh::ArchiveReader a;
    ASSERT_TRUE(a.open(archive));
    ASSERT_EQ(a.members().size(), 2u);
    head = static_cast<std::size_t>(a.members()[0].header_offset);
    end = static_cast<std::size_t>(a.members()[0].data_offset + a.members()[0].packed);
    last_end = static_cast<std::size_t>(a.members()[1].data_offset + a.members()[1].packed);
  }
  dir.write("FORUM1/ARC.LZH", bytes.substr(0, last_end) + bytes.substr(head, end - head) + std::string(1, '\0'));

  update_log_folder(index, dir.path());
  Index fresh;
  ASSERT_FALSE(fresh.open(cache.file("fresh.sqlite")));
  update_log_folder(fresh, dir.path());
  for (const char* word : {"alpha", "omega"}) {
    Query q;
    q.words = word;
    auto a = index.find(q);
    auto b = fresh.find(q);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->hits.size(), b->hits.size()) << word;
  }
}

}  // namespace
