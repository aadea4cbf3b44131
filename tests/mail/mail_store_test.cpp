// The mail store reader: little-endian records, the text reading rule,
// broken stores, and the owners the mail window offers.
#include <gtest/gtest.h>

#include "mail/mail_store.h"
#include "mail/support/mail_fixture.h"
#include "text/cp932.h"

namespace qovrim::mail {
namespace {

using test::StoreMail;
using test::TempDir;

TEST(MailStore, DecodesLittleEndianFieldsWhateverTheHost) {
  const unsigned char header[14] = {0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x01, 0x00, 0x00};
  EXPECT_EQ(decode_header(header).COUNT, 258);
  const unsigned char rec[24] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x04, 0x00, 0x10, 0x27, 0x00, 0x00,
                                 0x01, 0x00, 0x01, 0x00, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
  MIXRECORD r = decode_record(rec);
  EXPECT_EQ(r.LEVEL, -1);
  EXPECT_EQ(r.KIND, 4);
  EXPECT_EQ(r.TEXTPOS, 10000);
  EXPECT_EQ(r.TEXTLEN, 65537);
  EXPECT_EQ(encode_record(r), std::string(reinterpret_cast<const char*>(rec), 24));
}

TEST(MailStore, TextPositionZeroContinuesWhereTheLastReadEnded) {
  TempDir dir;
  // One: at 0; two: at its own position (after a CR LF gap); three: TEXTPOS 0,
  // directly after two; four: at its own position again.
  std::vector<StoreMail> mails = {{0, "AAAA"}, {1, "BBB"}, {1, "CC", true}, {0, "DDDDD"}};
  test::write_store(dir, "ABC01234", mails);
  auto read = read_mail_store(dir.file("MAIL/ABC01234.MIX"), dir.file("MAIL/ABC01234.TXT"));
  ASSERT_TRUE(read.ok) << read.error;
  ASSERT_EQ(read.store.mails.size(), 4u);
  std::vector<std::string> texts;
  for (const auto& m : read.store.mails) texts.push_back(m.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"AAAA", "BBB", "CC", "DDDDD"}));
  EXPECT_EQ(read.store.mails[2].offset, 9);  // 4 + CR LF + 3
  EXPECT_EQ(read.store.mails[2].record.TEXTPOS, 0);
}

TEST(MailStore, BrokenStoresAreRefusedWhole) {
  struct Case {
    const char* what;
    int drop_index_bytes;   // cut off the index file's end
    int drop_text_bytes;    // cut off the text file's end
    int count_extra;        // COUNT larger than the records
    const char* message_part;
  };
  const Case cases[] = {
      {"text file shorter than a record", 0, 3, 0, "索引より短く"},
      {"header cut", 1000, 0, 0, "見出しが足りません"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto s = test::store_bytes({{0, "AAAA"}, {1, "BBBB"}});
    MIXHEADER h;
    h.COUNT = 2 + c.count_extra;
    s.mix.replace(0, 14, encode_header(h));
    s.mix.resize(s.mix.size() > static_cast<std::size_t>(c.drop_index_bytes) ? s.mix.size() - c.drop_index_bytes : 0);
    s.txt.resize(s.txt.size() - static_cast<std::size_t>(c.drop_text_bytes));
    auto mix = dir.write("A.MIX", s.mix);
    auto txt = dir.write("A.TXT", s.txt);
    auto read = read_mail_store(mix, txt);
    EXPECT_FALSE(read.ok);
    EXPECT_TRUE(read.store.mails.empty());
    EXPECT_NE(read.error.find(c.message_part), std::string::npos) << read.error;
  }
  auto missing = read_mail_store("/nonexistent/X.MIX", "/nonexistent/X.TXT");
  EXPECT_FALSE(missing.ok);
  EXPECT_FALSE(missing.error.empty());
}

TEST(MailStore, CountThatDisagreesWithTheSizeMarksTheIndexMalformed) {
  const std::vector<StoreMail> mails = {{0, "AAAA"}, {1, "BBB"}, {1, "CC", true}};
  struct Case {
    const char* what;
    std::int32_t count;
    std::size_t tail;  // bytes of a cut record after the last whole one
    bool malformed;
  };
  const Case cases[] = {
      {"agrees", 3, 0, false}, {"zero", 0, 0, true},          {"one", 1, 0, true},
      {"negative", -1, 0, true}, {"larger", 4, 0, true}, {"agrees, but a cut record", 3, 7, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto s = test::raw_store(mails, c.count);
    auto read = read_mail_store(dir.write("A.MIX", s.mix + std::string(c.tail, 'x')), dir.write("A.TXT", s.txt));
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.malformed.empty(), !c.malformed) << read.malformed;
    EXPECT_EQ(read.held, 3);
    std::vector<std::string> texts;
    for (const auto& m : read.store.mails) texts.push_back(m.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"AAAA", "BBB", "CC"}));  // every record the file holds
  }
}

TEST(MailStore, OffersTheFirstThreeOwnersWithCountsFromTheFileSizes) {
  TempDir dir;
  dir.write("MAIL/DDD00004.MIX", std::string(14 + 24, '\0'));
  dir.write("MAIL/AAA00001.MIX", std::string(14 + 3 * 24, '\0'));
  dir.write("MAIL/CCC00003.MIX", std::string(10, '\0'));  // shorter than a header
  dir.write("MAIL/BBB00002.mix", std::string(14 + 2 * 24 + 5, '\0'));
  dir.write("MAIL/AAA00001.TXT", "");
  auto listing = list_mail_owners(dir.path());
  ASSERT_TRUE(listing.ok());
  ASSERT_EQ(listing->size(), 3u);
  EXPECT_EQ((*listing)[0].id, "AAA00001");
  EXPECT_EQ((*listing)[0].count, 3);
  EXPECT_EQ((*listing)[1].id, "BBB00002");
  EXPECT_EQ((*listing)[1].count, 2);
  EXPECT_EQ((*listing)[2].id, "CCC00003");
  EXPECT_EQ((*listing)[2].count, 0);
  // A lower-case store is found under its own name.
  EXPECT_EQ(index_path(dir.path(), "BBB00002"), dir.file("MAIL/BBB00002.mix"));
  EXPECT_EQ(text_path(dir.path(), "BBB00002"), dir.file("MAIL/BBB00002.TXT"));

  TempDir empty;
  EXPECT_FALSE(list_mail_owners(empty.path()).ok());  // no MAIL folder
  EXPECT_EQ(owner_id("ABC01234.OLD.MIX"), "ABC01234");
}

}  // namespace
}  // namespace qovrim::mail
