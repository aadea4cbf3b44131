// The words every program answers before doing anything else: --help and
// --version, the command-line face's per-command help, and its JSON output.
#include <gtest/gtest.h>

#include "fs/fs.h"
#include "support/testing.h"

namespace qovrim {
namespace {

std::string bin(const char* program) { return "'" + test::bin_dir() + "/" + program + "'"; }

// The window program gets no display: had it made a window for the word,
// it would fail instead of answering.
const char* kNoDisplay = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb ";

TEST(ProgramWords, HelpAndVersionOfEveryProgram) {
  test::TempDir dir;
  const std::string err = dir.file("stderr.txt");
  for (const char* program : {"qovrim", "qovrim-cli", "qovrim-lha", "qovrim-sample"}) {
    SCOPED_TRACE(program);
    if (!fs::is_file(test::bin_dir() + "/" + program)) continue;  // a build without the window program
    const std::string prefix = std::string(program) == "qovrim" ? kNoDisplay : "";
    std::string out;
    ASSERT_EQ(test::run(prefix + bin(program) + " --version 2>'" + err + "'", &out), 0) << test::slurp(err);
    EXPECT_EQ(out, std::string(program) + " " + QOVRIM_VERSION + "\n");
    out.clear();
    ASSERT_EQ(test::run(prefix + bin(program) + " --help 2>'" + err + "'", &out), 0) << test::slurp(err);
    EXPECT_EQ(out.rfind(std::string("usage: ") + program + " ", 0), 0u) << out;
    EXPECT_NE(out.find("exit status"), std::string::npos) << out;
    EXPECT_EQ(test::slurp(err), "");
  }
  // Before anything else: a log folder that is not there, a second word.
  if (!fs::is_file(test::bin_dir() + "/qovrim")) return;
  std::string out;
  EXPECT_EQ(test::run(kNoDisplay + bin("qovrim") + " '" + dir.file("GONE") + "' --help", &out), 0);
  EXPECT_EQ(out.rfind("usage: qovrim ", 0), 0u);
  EXPECT_EQ(test::run(kNoDisplay + bin("qovrim") + " --no-such-option 2>/dev/null"), 2);
}

TEST(ProgramWords, CommandHelpRunsNothing) {
  test::TempDir dir;
  dir.write("FCOOK/ROOM01.TXT", "log\r\n");
  const std::string cli = bin("qovrim-cli") + " --dir '" + dir.path() + "' ";
  struct Case {
    const char* words;
    int status;
    const char* start;  // of stdout
  };
  for (const Case& c : {Case{"organize --yes --help", 0, "usage: qovrim-cli [--dir LOGDIR] organize [--yes] [--keep]\n"},
                        Case{"help survey", 0, "usage: qovrim-cli [--dir LOGDIR] survey [--json]\n"},
                        Case{"view -h", 0, "usage: qovrim-cli [--dir LOGDIR] view FILE"},
                        Case{"help no-such-command", 2, ""},
                        Case{"no-such-command --help", 2, ""}}) {
    SCOPED_TRACE(c.words);
    std::string out;
    EXPECT_EQ(test::run(cli + c.words + " 2>/dev/null", &out), c.status);
    EXPECT_EQ(out.rfind(c.start, 0), 0u) << out;
  }
  // The run was not started: the log is where it was, no history, no archive.
  EXPECT_TRUE(dir.has("FCOOK/ROOM01.TXT"));
  EXPECT_FALSE(dir.has("QOVRIM.LOG"));
  EXPECT_FALSE(dir.has("FCOOK/FCOOK.LZH"));
}

TEST(ProgramWords, SurveyJsonIsValidWithAwkwardNames) {
  test::TempDir dir;
  // A forum folder whose name holds a quote and kanji (CP932 on the way in,
  // UTF-8 on the disk and in the output).
  const std::string forum = "F\"\x93\xfa\x96\x7b";  // F"日本 in CP932
  dir.write(forum + "/ROOM01.TXT", "log\r\n");
  const std::string json = dir.file("out.json");
  ASSERT_EQ(test::run(bin("qovrim-cli") + " --dir '" + dir.path() + "' survey --json > '" + json + "'"), 0);
  const std::string check =
      "python3 -c 'import json,sys; d=json.load(open(sys.argv[1], encoding=\"utf-8\")); "
      "p=d[\"pages\"][0]; print(p[\"forum\"], sorted(r[\"file\"] for r in p[\"rows\"]), list(d))' '" + json + "'";
  std::string out;
  ASSERT_EQ(test::run(check, &out), 0) << test::slurp(json);
  EXPECT_EQ(out, "F\"日本 ['ROOM01.TXT'] ['logdir', 'forums', 'pages']\n");
}

}  // namespace
}  // namespace qovrim
