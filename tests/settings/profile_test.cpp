#include <gtest/gtest.h>

#include "fs/fs.h"
#include "settings/profile.h"
#include "support/testing.h"
#include "text/cp932.h"

using namespace qovrim;

namespace {

// A file as earlier runs and a user's editor leave it: CR LF,
// Shift-JIS, odd letter case, blanks around "=".
const std::string kHandWritten =
    "; 設定\r\n"
    "[user]\r\n"
    "INFORMATION = -1\r\n"
    "name=0\r\n"
    "\r\n"
    "[FONT]\r\n"
    "FontName=" + sj::sjis("ＭＳ ゴシック") + "\r\n"
    "fontsize=12pt\r\n"
    "[Other]\r\n"
    "Key=Value\r\n";

}  // namespace

TEST(Profile, ReadsAHandWrittenFile) {
  EXPECT_EQ(settings::read_int_from(kHandWritten, "User", "Information", 5), -1);
  EXPECT_EQ(settings::read_int_from(kHandWritten, "User", "Name", -1), 0);
  EXPECT_EQ(settings::read_int_from(kHandWritten, "Font", "Fontsize", 0), 12);  // digits, rest ignored
  EXPECT_EQ(settings::read_int_from(kHandWritten, "Font", "FontName", 7), 7);   // no digits: default
  EXPECT_EQ(settings::read_int_from(kHandWritten, "User", "Missing", -1), -1);
  EXPECT_EQ(settings::read_int_from(kHandWritten, "Nope", "Name", 3), 3);
  EXPECT_EQ(settings::read_text_from(kHandWritten, "font", "FONTNAME", "FixedSys"), sj::sjis("ＭＳ ゴシック"));
  EXPECT_EQ(settings::read_text_from(kHandWritten, "Font", "Other", "FixedSys"), "FixedSys");
  // A key of another section is not found in this one.
  EXPECT_EQ(settings::read_text_from(kHandWritten, "User", "Key", "d"), "d");
}

TEST(Profile, TextIsCutTo254BytesWithoutSplittingACharacter) {
  std::string longv = "a" + std::string(200, 'x');
  for (int i = 0; i < 30; ++i) longv += sj::sjis("表");
  auto v = settings::read_text_from("[F]\r\nK=" + longv + "\r\n", "F", "K", "");
  EXPECT_EQ(v.size(), 253u);  // 254 would split a double-byte character
  EXPECT_TRUE(sj::to_utf8(v).ok);
}

TEST(Profile, WritingOneKeyKeepsEveryOtherByte) {
  // Replacing a value changes only that line.
  std::string out = settings::write_text_into(kHandWritten, "USER", "information", "0");
  std::string expect = kHandWritten;
  expect.replace(expect.find("INFORMATION = -1"), 16, "information=0");
  EXPECT_EQ(out, expect);

  // A new key goes to the end of its section, before the blank line.
  out = settings::write_text_into(kHandWritten, "user", "Extra", "1");
  expect = kHandWritten;
  expect.insert(expect.find("name=0\r\n") + 8, "Extra=1\r\n");
  EXPECT_EQ(out, expect);

  // A new section is appended.
  out = settings::write_text_into(kHandWritten, "New", "K", "v");
  EXPECT_EQ(out, kHandWritten + "[New]\r\nK=v\r\n");
  // An empty file gets the section and the key.
  EXPECT_EQ(settings::write_text_into("", "User", "Name", "-1"), "[User]\r\nName=-1\r\n");
  // A file without a final line end.
  EXPECT_EQ(settings::write_text_into("[A]\r\nX=1", "A", "Y", "2"), "[A]\r\nX=1\r\nY=2\r\n");
}

TEST(Profile, FileAccessNeverCreatesOnRead) {
  test::TempDir dir;
  std::string ini = fs::join(dir.path(), "QOVRIM.INI");
  EXPECT_EQ(settings::read_int("User", "Information", -1, ini), -1);
  EXPECT_EQ(settings::read_text("Font", "FontName", "FixedSys", ini), "FixedSys");
  EXPECT_FALSE(fs::exists(ini));

  ASSERT_TRUE(settings::write_text("User", "Information", "0", ini));
  ASSERT_TRUE(settings::write_text("User", "Name", "-1", ini));
  EXPECT_EQ(dir.read("QOVRIM.INI"), "[User]\r\nInformation=0\r\nName=-1\r\n");
  EXPECT_EQ(settings::read_int("User", "Information", -1, ini), 0);
  EXPECT_EQ(settings::read_int("user", "NAME", 0, ini), -1);

  // Writing into a folder that does not exist fails and says so.
  EXPECT_FALSE(settings::write_text("User", "Name", "0", fs::join(dir.path(), "no/such/QOVRIM.INI")));
}

// A last line that ends in a carriage return alone (the file cut after its
// CR, or written by an editor with CR line ends) holds the same value as
// with CR LF, before and after another key is written behind it.
TEST(Profile, CarriageReturnEndingTheFileIsNoPartOfTheValue) {
  for (const std::string ini : {"[LOGDIR]\r\nDIR=C:\\LOG\r", "[LOGDIR]\nDIR=C:\\LOG  \r"}) {
    EXPECT_EQ(settings::read_text_from(ini, "LOGDIR", "DIR", ""), "C:\\LOG");
    for (const char* section : {"LOGDIR", "FONT"}) {
      const std::string out = settings::write_text_into(ini, section, "SIZE", "12");
      EXPECT_EQ(settings::read_text_from(out, "LOGDIR", "DIR", ""), "C:\\LOG") << section;
      EXPECT_EQ(settings::read_int_from(out, section, "SIZE", 0), 12) << section;
    }
  }
  // A file of one such line: the lines written after it end in CR LF.
  EXPECT_EQ(settings::write_text_into("; x\r", "LOGDIR", "DIR", "C:\\LOG"), "; x\r\n[LOGDIR]\r\nDIR=C:\\LOG\r\n");
}
