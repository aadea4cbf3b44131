// The short listing's columns, read the way the archive contents window
// reads them: characters, a double-byte character counting as one.
#include <gtest/gtest.h>

#include <regex>

#include "lzh/archive/listing.h"
#include "text/cp932.h"

namespace {

using namespace qovrim;
using namespace qovrim::lzh;

TEST(Listing, ColumnsStayInPlaceForEveryName) {
  struct Case {
    std::string name;         // stored CP932 name
    std::string column;       // characters 3 to 14
    std::string full;         // from character 66 on
    std::uint64_t original = 1234;
    std::uint64_t packed = 600;
    std::string size_column;  // characters 16 to 28, trimmed
  };
  const std::string long_jp = sj::sjis("ログ整理の記録ファイル一覧.TXT");
  const Case cases[] = {
      {"R01_0614.LOG", "R01_0614.LOG", "R01_0614.LOG", 1234, 600, "1234"},
      {"A.LOG", "A.LOG       ", "A.LOG", 0, 0, "0"},
      {"MAIL_ARCHIVE_0614.TXT", "MAIL_ARCHIVE", "MAIL_ARCHIVE_0614.TXT", 5, 5, "5"},
      {sj::sjis("ソフト.TXT"), sj::sjis("ソフト.TXT") + "     ", sj::sjis("ソフト.TXT"), 7, 7, "7"},
      {long_jp, sj::left(long_jp, 12), long_jp, 9, 9, "9"},
      // The double-byte character is the twelfth.
      {sj::sjis("ABCDEFGHIJK表.TXT"), sj::sjis("ABCDEFGHIJK表"), sj::sjis("ABCDEFGHIJK表.TXT"), 9, 9, "9"},
      // Lead bytes without their trail bytes, at the cut and at the end.
      {"ABCDEFGHIJK\x81.TXT", "ABCDEFGHIJK?", "ABCDEFGHIJK?.TXT", 9, 9, "9"},
      {"ESC\x81\x1B[2J.TXT", "ESC?^[[2J.TX", "ESC?^[[2J.TXT", 9, 9, "9"},
      {"END.TXT\x81", "END.TXT?    ", "END.TXT?", 9, 9, "9"},
      // A member that grew, and a declared size too long for its column.
      {"GREW.TXT", "GREW.TXT    ", "GREW.TXT", 1, 5000, "1"},
      {"HUGE.TXT", "HUGE.TXT    ", "HUGE.TXT", 1ull << 62, 100, "*************"},
  };
  const std::regex stamp("\\d{4}-\\d\\d-\\d\\d  \\d\\d:\\d\\d");
  for (const auto& c : cases) {
    SCOPED_TRACE(sj::to_utf8_lossy(c.name));
    Member m;
    m.name = c.name;
    m.method = "-lh5-";
    m.original = c.original;
    m.packed = c.packed;
    m.mtime = 1700000000;
    std::string line = listing_line(m);
    ASSERT_EQ(line.back(), '\n');
    line.pop_back();
    EXPECT_EQ(sj::mid(line, 1, 2), "  ");
    EXPECT_EQ(sj::mid(line, 3, 12), c.column);
    EXPECT_EQ(sj::mid(line, 15, 1), " ");
    EXPECT_EQ(sj::trim(sj::mid(line, 16, 13)), c.size_column);
    EXPECT_EQ(sj::mid(line, 42, 1), " ");
    EXPECT_TRUE(std::regex_match(sj::mid(line, 43, 17), stamp)) << sj::mid(line, 43, 17);
    EXPECT_EQ(sj::mid(line, 60, 1), " ");
    EXPECT_EQ(sj::mid(line, 66), c.full);
    EXPECT_EQ(line.find('\x1B'), std::string::npos);
  }
}

}  // namespace
