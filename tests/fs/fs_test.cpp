#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "fs/fs.h"
#include "support/testing.h"
#include "text/cp932.h"

using namespace qovrim;

TEST(FsPaths, JoinNeverDoublesASeparator) {
  EXPECT_EQ(fs::join("/", "QOVRIM.INI"), "/QOVRIM.INI");
  EXPECT_EQ(fs::join("/logs", "QOVRIM.INI"), "/logs/QOVRIM.INI");
  EXPECT_EQ(fs::join("/logs/", "QOVRIM.INI"), "/logs/QOVRIM.INI");
  EXPECT_EQ(fs::join("", "X"), "X");
  EXPECT_EQ(fs::file_name("/a/b/ROOM01.TXT"), "ROOM01.TXT");
  EXPECT_EQ(fs::parent("/a/b/ROOM01.TXT"), "/a/b");
  EXPECT_EQ(fs::parent("/ROOM01.TXT"), "/");
  // 表 ends in byte 0x5C; on every platform it stays part of the name.
  std::string kanji = sj::sjis("/ログ/表");
  EXPECT_EQ(fs::file_name(kanji), sj::sjis("表"));
  EXPECT_EQ(fs::join(kanji, "A"), kanji + "/A");
}

TEST(FsPatterns, DosWildcardsIgnoreLetterCase) {
  struct Case { const char* pattern; const char* name; bool match; };
  const Case cases[] = {
      {"ROOM*.TXT", "ROOM01.TXT", true}, {"ROOM*.TXT", "room01.txt", true},
      {"ROOM*.TXT", "ROOM01.TXT.BAK", false}, {"ROOM*.TXT", "OR01.TXT", false},
      {"*.TXT", "A.TXT", true}, {"*.TXT", "A.TX", false}, {"*", "ANY.THING", true},
      {"*.*", "NODOT", true}, {"??????.LOG", "960615.LOG", true}, {"??????.LOG", "MEMO.LOG", false},
      {"OR*.TXT", "OR1234.TXT", true}, {"*.MIX", "ABC01234.mix", true},
  };
  for (const auto& c : cases) EXPECT_EQ(fs::matches(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  EXPECT_TRUE(fs::matches_any("*.LZH;*.lzs", "A.LZS"));
  EXPECT_FALSE(fs::matches_any("*.LZH;*.lzs", "A.ZIP"));
  // A trail byte never matches a pattern's "?" or literal on its own.
  EXPECT_TRUE(fs::matches(sj::sjis("?.TXT"), sj::sjis("表.TXT")));
  EXPECT_FALSE(fs::matches("\\*", sj::sjis("表")));
}

TEST(FsListing, ByteOrderKindsAndNames) {
  test::TempDir dir;
  for (const char* n : {"ROOM10.TXT", "ROOM02.TXT", "room03.txt", "OR01.TXT", "ROOM01.IDX"}) dir.write(n, "x");
  dir.write(sj::sjis("ROOM表.TXT"), "y");  // UTF-8 on disk, CP932 in the program
  dir.write("FORUM/ROOM01.TXT", "z");
  std::filesystem::create_directory(dir.path() + "/A.DIR");
  std::filesystem::create_symlink(dir.path() + "/ROOM02.TXT", dir.path() + "/ROOM99.TXT");

  auto files = fs::list(dir.path(), "ROOM*.TXT", fs::EntryKind::Files);
  ASSERT_FALSE(files.error);
  std::vector<std::string> want = {"ROOM02.TXT", "ROOM10.TXT", sj::sjis("ROOM表.TXT"), "room03.txt"};
  EXPECT_EQ(files.names, want);  // ascending byte order; links are not files of the tree

  auto folders = fs::list(dir.path(), "*", fs::EntryKind::Folders);
  EXPECT_EQ(folders.names, (std::vector<std::string>{"A.DIR", "FORUM"}));

  auto many = fs::list(dir.path(), "OR*.TXT;*.IDX", fs::EntryKind::Files);
  EXPECT_EQ(many.names, (std::vector<std::string>{"OR01.TXT", "ROOM01.IDX"}));

  // A native name that CP932 cannot hold is counted, not listed.
  { std::ofstream(dir.path() + "/ROOM\xF0\x9F\x98\x80.TXT") << "e"; }
  auto again = fs::list(dir.path(), "ROOM*.TXT", fs::EntryKind::Files);
  EXPECT_EQ(again.names.size(), 4u);
  EXPECT_EQ(again.skipped, 1u);
  // ... and, when it matches, named in an escaped form: a character CP932
  // lacks as \u{...}, a byte that is no UTF-8 as \xNN.
  { std::ofstream(dir.path() + "/ROOM\xFF" "A.TXT") << "r"; }
  { std::ofstream(dir.path() + "/OR\xF0\x9F\x98\x80.TXT") << "o"; }
  auto named = fs::list(dir.path(), "ROOM*.TXT", fs::EntryKind::Files);
  EXPECT_EQ(named.skipped, 3u);
  EXPECT_EQ(named.skipped_names, (std::vector<std::string>{"ROOM\\u{1F600}.TXT", "ROOM\\xFFA.TXT"}));
}

TEST(FsErrors, MappedToTheThreeKinds) {
  test::TempDir dir;
  dir.write("A.TXT", "abc");
  EXPECT_EQ(fs::remove(dir.file("NONE.TXT")).kind, fs::ErrorKind::FileNotFound);
  EXPECT_EQ(fs::remove(dir.file("NODIR/NONE.TXT")).kind, fs::ErrorKind::PathNotFound);
  EXPECT_EQ(fs::list(dir.file("NODIR"), "*", fs::EntryKind::Files).error.kind, fs::ErrorKind::PathNotFound);
  EXPECT_EQ(fs::rename(dir.file("NONE.TXT"), dir.file("B.TXT")).kind, fs::ErrorKind::FileNotFound);
  auto len = fs::length(dir.file("A.TXT"));
  ASSERT_TRUE(len.ok());
  EXPECT_EQ(*len, 3u);
  auto e = fs::length(dir.file("NONE.TXT")).error;
  EXPECT_EQ(e.kind, fs::ErrorKind::FileNotFound);
  EXPECT_NE(e.message.find("NONE.TXT"), std::string::npos);  // the system's text names the path

  if (geteuid() != 0) {  // root ignores the rights this case relies on
    std::filesystem::create_directory(dir.path() + "/RO");
    dir.write("RO/F.TXT", "x");
    chmod((dir.path() + "/RO").c_str(), 0555);
    EXPECT_EQ(fs::remove(dir.file("RO/F.TXT")).kind, fs::ErrorKind::PathFileAccess);
    chmod((dir.path() + "/RO").c_str(), 0755);
  }
  EXPECT_EQ(fs::remove(dir.path()).kind, fs::ErrorKind::PathFileAccess);  // a folder is not a file
}

TEST(FsWrite, AtomicReplaceAndAppend) {
  test::TempDir dir;
  std::string p = dir.file("QOVRIM.DT1");
  ASSERT_FALSE(fs::write_atomic(p, "old\r\n"));
  ASSERT_FALSE(fs::write_atomic(p, "new\r\n"));
  EXPECT_EQ(dir.read("QOVRIM.DT1"), "new\r\n");
  // Nothing is left beside it.
  EXPECT_EQ(fs::list(dir.path(), "*", fs::EntryKind::Files).names, std::vector<std::string>{"QOVRIM.DT1"});
  EXPECT_TRUE(fs::write_atomic(dir.file("NODIR/X"), "y"));
  ASSERT_FALSE(fs::append(dir.file("QOVRIM.LOG"), "a"));
  ASSERT_FALSE(fs::append(dir.file("QOVRIM.LOG"), "b"));
  EXPECT_EQ(dir.read("QOVRIM.LOG"), "ab");

  auto priv = fs::make_private_folder(dir.path(), "view");
  ASSERT_TRUE(priv.ok());
  struct stat st;
  ASSERT_EQ(stat(priv->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::remove_tree(*priv));
  EXPECT_FALSE(fs::exists(*priv));
}

TEST(FsWrite, NeverThroughASymbolicLink) {
  // Appending to a link, and a link planted at the temporary name of an
  // atomic write: the file outside keeps its bytes.
  test::TempDir dir, outside;
  outside.write("target", "the user's file\n");
  const std::string target = outside.file("target");
  std::filesystem::create_symlink(target, dir.file("QOVRIM.LOG"));
  EXPECT_TRUE(fs::append(dir.file("QOVRIM.LOG"), "line\r\n"));
  std::filesystem::create_symlink(target, dir.file("QOVRIM.JNL.qovrim-tmp-" + std::to_string(::getpid())));
  ASSERT_FALSE(fs::write_atomic(dir.file("QOVRIM.JNL"), "journal\r\n"));
  EXPECT_EQ(dir.read("QOVRIM.JNL"), "journal\r\n");
  EXPECT_FALSE(std::filesystem::is_symlink(dir.file("QOVRIM.JNL")));
  // A link in the place of the file written atomically is replaced, not followed.
  std::filesystem::create_symlink(target, dir.file("QOVRIM.DT1"));
  ASSERT_FALSE(fs::write_atomic(dir.file("QOVRIM.DT1"), "table\r\n"));
  EXPECT_FALSE(std::filesystem::is_symlink(dir.file("QOVRIM.DT1")));
  EXPECT_EQ(outside.read("target"), "the user's file\n");
  // A folder or a pipe is no file to append to (and a pipe does not block).
  ASSERT_EQ(::mkfifo(dir.file("PIPE").c_str(), 0600), 0);
  EXPECT_TRUE(fs::append(dir.file("PIPE"), "x"));
  ASSERT_FALSE(fs::make_folder(dir.file("FOLDER")));
  EXPECT_TRUE(fs::append(dir.file("FOLDER"), "x"));
}

TEST(FsVolumes, RootComesFirst) {
  auto v = fs::volumes();
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v.front(), "/");
}

// A NUL byte would make the system act on the path before it: "D/SAVE\0X"
// names nothing rather than "D/SAVE", so no write lands at the cut path.
TEST(FsPaths, NulByteNamesNoPath) {
  test::TempDir dir;
  dir.write("SAVE", "user's file");
  const std::string cut = dir.file("SAVE") + std::string("\0/NEW.LZH", 9);
  EXPECT_FALSE(fs::to_native(cut).has_value());
  EXPECT_TRUE(fs::write_atomic(cut, "archive"));
  EXPECT_TRUE(fs::append(cut, "x"));
  EXPECT_FALSE(fs::exists(cut));
  EXPECT_EQ(dir.read("SAVE"), "user's file");
}

TEST(FsNames, EachFaultGetsItsOwnReason) {
  struct Case {
    std::string name;
    std::string reason;  // empty: a usable name
  } cases[] = {
      {"FORUM.LZH", ""},
      {sj::from_utf8("表示.LZH").text, ""},  // trail byte 0x5C is no separator
      {".", "「.」だけの名前は使えません"},
      {" . ", "「.」だけの名前は使えません"},
      {"..", "「..」は使えません"},
      {"A..LZH", "「..」は使えません"},
      {"", "名前がありません"},
      {"A/B", "区切り文字（\\ や /）は使えません"},
      {"AUX.LZH", "装置名 AUX は使えません"},
      {"com3", "装置名 COM3 は使えません"},
      {"A?B", "ファイル名に使えない文字 ? が含まれています"},
  };
  for (const auto& c : cases) {
    const fs::Error e = fs::name_problem(c.name);
    EXPECT_EQ(e.message, c.reason) << c.name;
    EXPECT_EQ(e.kind, c.reason.empty() ? fs::ErrorKind::None : fs::ErrorKind::BadName) << c.name;
  }
}
