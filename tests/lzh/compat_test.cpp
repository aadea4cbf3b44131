// Compatibility with the Debian LZH programs: what this library writes
// passes their tests and extracts byte for byte with each of them, with
// whatever method the writer gave each member; what jlha writes (-lh5-,
// -lh6-, -lh7-, header levels 0, 1 and 2) extracts byte for byte here.
#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

#include "fs/fs.h"
#include "lzh/archive/archive.h"
#include "lzh/api/operations.h"
#include "lzh/support/lzh_testing.h"
#include "lzh/archive/writer.h"
#include "support/testing.h"
#include "text/cp932.h"

namespace {

namespace stdfs = std::filesystem;
using namespace qovrim::lzh;
using namespace qovrim::lzh::test;
using qovrim::test::run;
using qovrim::test::ScopedEnv;
using qovrim::test::TempDir;

struct Sample {
  std::string name;
  std::string data;
};

std::vector<Sample> samples() {
  std::string noise;
  std::uint32_t x = 99;
  for (int i = 0; i < 40000; ++i) {
    x = x * 1664525u + 1013904223u;
    noise += static_cast<char>(x >> 24);
  }
  std::string runs;
  for (int i = 0; i < 300000; ++i) runs += static_cast<char>('a' + (i / 1000) % 3);
  return {
      {"R01_0614.LOG", sample_text(250000, 3)},
      // Long enough for several stretches, which the writer parses on
      // threads of their own.
      {"R02_0614.LOG", sample_text(1300000, 5)},
      {"Mixed.Case.Txt", sample_text(70000, 4)},
      {"NOISE.BIN", noise},
      {"RUNS.DAT", runs},
      {"EMPTY.TXT", ""},
      {"ONE.TXT", "x"},
  };
}

class Peers : public ::testing::TestWithParam<std::tuple<std::string, int>> {};

TEST_P(Peers, ExtractWhatTheWriterWrites) {
  const std::string method = std::get<0>(GetParam());
  const int level = std::get<1>(GetParam());
  TempDir tmp;
  std::vector<AddItem> items;
  auto files = samples();
  for (const auto& s : files) items.push_back({tmp.write("src/" + s.name, s.data), s.name});
  std::string archive = tmp.file("OUT.LZH");
  WriteOptions options;
  options.method = method;
  options.level = level;
  WriteResult w = add_files(archive, items, options);
  ASSERT_TRUE(w.ok()) << w.error.message;
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_TRUE(w.methods[i] == method || w.methods[i] == "-lh0-") << files[i].name << " " << w.methods[i];
    RecordProperty(files[i].name, w.methods[i]);
  }
  // The log text compresses well: it must get the method asked for.
  EXPECT_EQ(w.methods[0], method);

  struct Peer {
    const char* program;
    std::string test;
    std::string extract;  // run in the output folder
  };
  const std::string a = shq(archive);
  const Peer peers[] = {
      {"lhasa", "lhasa t " + a, "lhasa xq " + a},
      {"7zz", "7zz t " + a, "7zz x -y " + a},
      {"bsdtar", "bsdtar -tf " + a, "bsdtar -xf " + a},
  };
  for (const auto& p : peers) {
    SCOPED_TRACE(p.program);
    if (!have_program(p.program)) {
      ADD_FAILURE() << p.program << " is not installed (scripts/setup.sh installs it)";
      continue;
    }
    std::string out;
    EXPECT_EQ(run(p.test + " 2>&1", &out), 0) << out;
    std::string dir = tmp.file(std::string("x-") + p.program);
    stdfs::create_directories(dir);
    EXPECT_EQ(run("cd " + shq(dir) + " && " + p.extract + " >/dev/null 2>&1"), 0);
    for (const auto& s : files) EXPECT_EQ(qovrim::test::slurp(dir + "/" + s.name), s.data) << s.name;
  }
}

std::string method_label(const ::testing::TestParamInfo<std::tuple<std::string, int>>& p) {
  return std::get<0>(p.param).substr(1, 3) + "_level" + std::to_string(std::get<1>(p.param));
}

INSTANTIATE_TEST_SUITE_P(Methods, Peers,
                         ::testing::Combine(::testing::Values("-lh0-", "-lh5-", "-lh6-", "-lh7-"),
                                            ::testing::Values(2, 1, 0)),
                         method_label);

// bsdtar converts a member name only when the header names its code page;
// without it a Shift-JIS name stops extraction under a UTF-8 locale.
TEST(Peers, ShiftJisNamesExtractUnderAUtf8Locale) {
  for (int level : {1, 2}) {
    SCOPED_TRACE("level " + std::to_string(level));
    TempDir tmp;
    const std::string name = qovrim::sj::sjis("日本語名.TXT");
    WriteOptions options;
    options.level = level;
    WriteResult w = add_files(tmp.file("N.LZH"), {{tmp.write("src/" + name, "sjis name\r\n"), name}}, options);
    ASSERT_TRUE(w.ok()) << w.error.message;
    const std::string a = shq(tmp.file("N.LZH"));
    std::string out;
    stdfs::create_directories(tmp.file("x"));
    EXPECT_EQ(run("cd " + shq(tmp.file("x")) + " && LC_ALL=C.UTF-8 bsdtar -xf " + a + " 2>&1", &out), 0) << out;
    EXPECT_EQ(qovrim::test::slurp(tmp.file("x") + "/日本語名.TXT"), "sjis name\r\n");
    // The other peers pass over the code-page header.
    for (const char* test : {"lhasa t ", "7zz t ", "jlha t "}) {
      EXPECT_EQ(run(test + a + " 2>&1", &out), 0) << test << out;
    }
    ArchiveReader r;
    ASSERT_TRUE(r.open(tmp.file("N.LZH"))) << r.error();
    EXPECT_EQ(r.members()[0].name, name);
  }
}

TEST(Jlha, ArchivesOfEveryMethodAndLevelExtract) {
  if (!have_program("jlha")) GTEST_FAIL() << "jlha is not installed (scripts/setup.sh installs it)";
  TempDir tmp;
  std::string text = sample_text(120000, 9);
  tmp.write("in/JTEXT.TXT", text);
  for (int method : {5, 6, 7}) {
    for (int level : {0, 1, 2}) {
      SCOPED_TRACE("-lh" + std::to_string(method) + "- level " + std::to_string(level));
      std::string archive = tmp.file("J" + std::to_string(method) + std::to_string(level) + ".LZH");
      // jlha reads the level before and the method after its quiet flag.
      std::string cmd = "cd " + shq(tmp.file("in")) + " && jlha a" + std::to_string(level) + "qo" +
                        std::to_string(method) + " " + shq(archive) + " JTEXT.TXT >/dev/null 2>&1";
      ASSERT_EQ(run(cmd), 0);
      ArchiveReader r;
      ASSERT_TRUE(r.open(archive)) << r.error();
      ASSERT_EQ(r.members().size(), 1u);
      EXPECT_EQ(r.members()[0].method, "-lh" + std::to_string(method) + "-");
      EXPECT_EQ(r.members()[0].level, level);
      StringSink out;
      const Error why = r.extract(0, &out);
      ASSERT_FALSE(why) << why.message;
      EXPECT_EQ(out.data, text);
    }
  }
}

TEST(QovrimLha, MethodOptionAndVerbsEndToEnd) {
  const std::string bin = qovrim::test::bin_dir() + "/qovrim-lha";
  if (!stdfs::exists(bin)) GTEST_SKIP() << "qovrim-lha not built";
  TempDir tmp;
  const ScopedEnv lock("QOVRIM_LHA_LOCK", tmp.file("lha.lock"));  // not the user's shared one
  std::string text = sample_text(200000, 5);
  tmp.write("T.TXT", text);
  tmp.write("sub/U.TXT", "u");
  const std::string lha = shq(bin);
  const std::string a = shq(tmp.file("Q.LZH"));
  std::string out;
  ASSERT_EQ(run("cd " + shq(tmp.path()) + " && " + lha + " -m 7 a " + a + " T.TXT sub/U.TXT 2>&1", &out), 0) << out;
  ASSERT_EQ(run(lha + " v " + a, &out), 0);
  EXPECT_NE(out.find("T.TXT"), std::string::npos) << out;
  ASSERT_EQ(run(lha + " t " + a + " >/dev/null"), 0);
  stdfs::create_directories(tmp.file("o"));
  ASSERT_EQ(run(lha + " e " + a + " " + shq(tmp.file("o") + "/") + " T.TXT >/dev/null"), 0);
  EXPECT_EQ(qovrim::test::slurp(tmp.file("o/T.TXT")), text);
  EXPECT_FALSE(stdfs::exists(tmp.file("o/U.TXT")));
  // A member named "ソ" ends in the byte 0x5C, yet is no folder.
  tmp.write(qovrim::sj::sjis("ソ"), "so");
  ASSERT_EQ(run("cd " + shq(tmp.path()) + " && " + lha + " a " + a + " ソ 2>&1", &out), 0) << out;
  ASSERT_EQ(run("cd " + shq(tmp.file("o")) + " && " + lha + " e " + a + " ソ >/dev/null"), 0);
  EXPECT_TRUE(stdfs::exists(stdfs::path(tmp.path()) / "o" / "ソ"));
  // Failures exit non-zero with one line on stderr.
  EXPECT_NE(run(lha + " e " + a + " " + shq(tmp.file("o") + "/") + " NONE.TXT 2>/dev/null"), 0);
  EXPECT_NE(run(lha + " t " + shq(tmp.file("none.lzh")) + " 2>/dev/null"), 0);
  EXPECT_NE(run(lha + " -m 9 a " + a + " T.TXT 2>/dev/null"), 0);
}

// A file in the way of extraction is replaced only when the user says so:
// asked on a terminal, refused without one, replaced with -f.
TEST(QovrimLha, ReplacesAFileInTheWayOnlyWhenTold) {
  const std::string bin = qovrim::test::bin_dir() + "/qovrim-lha";
  if (!stdfs::exists(bin)) GTEST_SKIP() << "qovrim-lha not built";
  TempDir tmp;
  const ScopedEnv lock("QOVRIM_LHA_LOCK", tmp.file("lha.lock"));
  const std::string a = shq(tmp.write("A.LZH", level0_member("R01_0614.LOG", "archived\r\n") + std::string(1, '\0')));
  const std::string lha = "cd " + shq(tmp.file("o")) + " && " + shq(bin);
  struct Case {
    std::string command;
    bool ok;
    const char* after;
  };
  const bool have_script = have_program("script");
  std::vector<Case> cases = {
      {lha + " e " + a + " </dev/null", false, "mine"},
      {lha + " x " + a + " </dev/null", false, "mine"},
      {lha + " -f e " + a + " </dev/null", true, "archived\r\n"},
  };
  // On a terminal the user is asked: "n" keeps the file, "y" replaces it.
  if (have_script) {
    cases.push_back({"printf 'n\\n' | script -qec " + shq(lha + " e " + a) + " /dev/null", true, "mine"});
    cases.push_back({"printf 'q\\n' | script -qec " + shq(lha + " e " + a) + " /dev/null", false, "mine"});
    cases.push_back({"printf 'y\\n' | script -qec " + shq(lha + " e " + a) + " /dev/null", true, "archived\r\n"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    tmp.write("o/R01_0614.LOG", "mine");
    std::string out;
    EXPECT_EQ(run(c.command + " 2>&1", &out) == 0, c.ok) << out;
    EXPECT_EQ(qovrim::test::slurp(tmp.file("o/R01_0614.LOG")), c.after) << out;
  }
}

// Adding to an archive that already holds a damaged member: refused, the
// archive as it was; with -f the member goes in and the damage is named.
TEST(QovrimLha, WarnsOfADamagedMemberBeforeAdding) {
  const std::string bin = qovrim::test::bin_dir() + "/qovrim-lha";
  if (!stdfs::exists(bin)) GTEST_SKIP() << "qovrim-lha not built";
  TempDir tmp;
  const ScopedEnv lock("QOVRIM_LHA_LOCK", tmp.file("lha.lock"));
  std::string member = level0_member("OLD.LOG", "old log\r\n");
  member[member.size() - 2] ^= 0x20;
  const std::string archive = tmp.write("D.LZH", member + std::string(1, '\0'));
  tmp.write("NEW.LOG", "new log\r\n");
  const std::string add = "cd " + shq(tmp.path()) + " && " + shq(bin);
  std::string out;
  EXPECT_NE(run(add + " a D.LZH NEW.LOG 2>&1", &out), 0);
  EXPECT_NE(out.find("damaged member: OLD.LOG: CRC error"), std::string::npos) << out;
  EXPECT_EQ(qovrim::test::slurp(archive), member + std::string(1, '\0'));
  EXPECT_EQ(run(add + " -f a D.LZH NEW.LOG 2>&1", &out), 0) << out;
  EXPECT_NE(out.find("warning: the archive holds 1 damaged member"), std::string::npos) << out;
  ArchiveReader r;
  ASSERT_TRUE(r.open(archive)) << r.error();
  EXPECT_EQ(r.members().size(), 2u);
}

// At a terminal the short listing gets a heading and a total line; the
// archiver entry point's "l" keeps member lines only.
TEST(QovrimLha, ListingHasAHeadingAndATotal) {
  const std::string bin = qovrim::test::bin_dir() + "/qovrim-lha";
  if (!stdfs::exists(bin)) GTEST_SKIP() << "qovrim-lha not built";
  const std::string archive = corpus_dir() + "/archives/regression/multiple.lzh";
  if (!stdfs::exists(archive)) GTEST_SKIP() << "no corpus";
  TempDir tmp;
  const ScopedEnv lock("QOVRIM_LHA_LOCK", tmp.file("lha.lock"));
  std::string out;
  ASSERT_EQ(run(shq(bin) + " l " + shq(archive), &out), 0);
  std::vector<std::string> lines;
  for (std::size_t at = 0, lf; (lf = out.find('\n', at)) != std::string::npos; at = lf + 1)
    lines.push_back(out.substr(at, lf - at));
  ASSERT_EQ(lines.size(), 2u + 5u + 2u) << out;
  EXPECT_EQ(lines[0].rfind("  NAME ", 0), 0u) << out;
  EXPECT_EQ(lines[1], lines[7]);
  EXPECT_EQ(lines[2].rfind("  file1.txt               11 100.0% -lh0- ", 0), 0u) << out;
  // The count in the name column, the sizes added up under theirs.
  EXPECT_EQ(lines[8], "  5 files                 64 100.0%");
  CommandResult entry = list_command(archive, ListStyle::Lines);
  ASSERT_TRUE(entry.ok());
  EXPECT_EQ(entry.output.rfind("  file1.txt ", 0), 0u) << entry.output;
  EXPECT_EQ(entry.output.find("5 files"), std::string::npos);
}

}  // namespace
