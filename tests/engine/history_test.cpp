// The run table of the history file and its lines.
#include "engine/history.h"
#include "engine/support/engine_fixture.h"

namespace qovrim::engine {
namespace {

TEST(HistoryTest, HeaderTest) {
  struct Case {
    const char* line;
    bool header;
  };
  const Case cases[] = {
      {"1996-06-15  21:30:05", true},
      {"1996/06/15  21:30:05", true},
      {"  1996-06-15  21:30:05  ", false},  // the date must start the line
      {"1996-06-15  21:30:05 ", true},      // trailing blanks are trimmed
      {"1996-13-15  21:30:05", false},
      {"FCOOK       ROOM01.TX", false},
      {"FCOOK     ROOM01.TXT ", false},    // 20 characters, no date
      {"1996-06-15  21:30", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_header_line(c.line), c.header) << c.line;
}

TEST(HistoryTest, RunTableOfSeveralRuns) {
  test::TempDir d;
  const std::string body1 = history_line("FCOOK", "ROOM01.TXT", 7139, "/s/FCOOK.LZH");
  const std::string body2 = history_line(sj::sjis("旅行フォーラム"), "OR000123.TXT", 123456789, "/s/T9606.LZH");
  const std::string text = "stray line\r\n"
                           "1996-06-14  10:00:00\r\n" + body1 + "\r\n" + "FCOOK     ROOM01.TXT\r\n" +
                           "1996-06-15  11:00:00\r\n"
                           "1996-06-16  12:00:00\r\n" + body2 + "\r\n" + body1 + "\r\n";
  const std::string path = d.write("QOVRIM.LOG", text);
  auto t = LOAD_HISTORY(path);
  ASSERT_TRUE(t.ok());
  ASSERT_EQ(t.runs.size(), 3u);
  EXPECT_EQ(t.runs[0].START, 1);
  EXPECT_EQ(t.runs[0].SPAN, 3);
  EXPECT_EQ(t.runs[1].START, 4);
  EXPECT_EQ(t.runs[1].SPAN, 1);
  EXPECT_EQ(t.runs[2].START, 5);
  EXPECT_EQ(t.runs[2].SPAN, 3);
  EXPECT_EQ(t.runs[1].item(), "   1996-06-15  11:00:00");
  EXPECT_EQ(RUN_LINES(path, t.runs[0]), (std::vector<std::string>{body1, "FCOOK     ROOM01.TXT"}));
  EXPECT_TRUE(RUN_LINES(path, t.runs[1]).empty());
  EXPECT_EQ(RUN_LINES(path, t.runs[2]), (std::vector<std::string>{body2, body1}));
  EXPECT_FALSE(LOAD_HISTORY(d.file("MISSING.LOG")).ok());
}

// The file is read in blocks of 64 KiB: line ends split between two blocks,
// and lines far longer than a header, give the same runs and lines as the
// file read whole.
TEST(HistoryTest, LinesAcrossBlocksAndLongLines) {
  test::TempDir d;
  const std::string header = "1996-06-15  21:30:05";
  const std::string body = history_line("FCOOK", "ROOM01.TXT", 7139, "/s/FCOOK.LZH");
  // A body line whose CR ends the first block and whose LF starts the next.
  const std::string head = header + "\r\n";
  const std::string filler(65535 - head.size(), 'x');
  const std::string split_end = head + filler + "\r\n" + header + "\r\n" + body + "\r\n";
  // A header followed by more blanks than are kept, and a line that is a
  // header for its first bytes but has text far beyond them.
  const std::string long_blank = header + std::string(70000, ' ') + "\r\n" + body + "\r\n";
  const std::string long_text = header + "\r\n" + header + std::string(5000, ' ') + "x\r\n" + body;
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t runs;
    std::vector<std::string> last_run_lines;
  };
  const Case cases[] = {
      {"CR LF split between blocks", split_end, 2, {body}},
      {"header with 70000 trailing blanks", long_blank, 1, {body}},
      {"long line with text beyond the header", long_text, 1, {header + std::string(5000, ' ') + "x", body}},
  };
  for (const auto& c : cases) {
    const std::string path = d.write("QOVRIM.LOG", c.bytes);
    auto t = LOAD_HISTORY(path);
    ASSERT_TRUE(t.ok()) << c.what;
    ASSERT_EQ(t.runs.size(), c.runs) << c.what;
    EXPECT_EQ(RUN_LINES(path, t.runs.back()), c.last_run_lines) << c.what;
    EXPECT_EQ(t.runs.back().header.substr(0, 20), header) << c.what;
    EXPECT_LE(t.runs.back().header.size(), 4096u) << c.what;
  }
  // Read whole, the first case's first run holds the long line.
  auto t = LOAD_HISTORY(d.write("QOVRIM.LOG", split_end));
  EXPECT_EQ(RUN_LINES(d.file("QOVRIM.LOG"), t.runs[0]), (std::vector<std::string>{filler}));
  // A folder in the file's place cannot be read.
  EXPECT_FALSE(LOAD_HISTORY(d.path()).ok());
}

TEST(HistoryTest, LineLayout) {
  EXPECT_EQ(history_header("1996-06-15", "21:30:05"), "1996-06-15  21:30:05");
  EXPECT_EQ(history_line("FCOOK", "ROOM01.TXT", 7139, "/s/FCOOK.LZH"),
            "FCOOK       ROOM01.TXT      7,139   /s/FCOOK.LZH");
  // Long names are cut: the forum to its first 10 characters, the file and
  // the size to their last 12 and 10; double-byte characters count as one.
  EXPECT_EQ(history_line(sj::sjis("旅行フォーラム会議室ＡＢ"), sj::sjis("ホーム会議室01.TXT"), 1234567890, "A"),
            sj::sjis("旅行フォーラム会議室ホーム会議室01.TXT 34,567,890   A"));
  EXPECT_EQ(history_line("F", "OR0000000123.TXT", 0, "A"), "F         00000123.TXT              A");
}

}  // namespace
}  // namespace qovrim::engine
