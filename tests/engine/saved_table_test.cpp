// The saved forum table QOVRIM.DT1: its exact lines, the round trip, the
// rules that discard a damaged file or refuse a damaged line, and the exit
// step that writes it.
#include "engine/history.h"
#include "engine/saved_table.h"
#include "engine/support/engine_fixture.h"
#include "engine/survey.h"

namespace qovrim::engine {
namespace {

// Drives the table through its whole path: SAVE_TABLE writes state.PAGES to QOVRIM.DT1, LOAD_SAVED
// reads the file into state.SAVEDPAGES, and SURVEY carries saved marks, archive names and folders
// over to the logs it finds on disk. Damage has two grades: an unreadable count or too many pages
// empties everything, while an unreadable page line blanks its own page and leaves a fault record.
// Loops over cases reuse the fixture's one state and folder, so each case starts from what the
// last one left. Rows count from 1 in FORUMPAGE but from 0 in PageEntry.
class SavedTableTest : public test::EngineTest {
 protected:
  // Every row starts marked with a blank eight-character archive name, as an unused row does, so
  // tests set just the rows they care about. Pass at most ROWS_PER_PAGE names, since each one
  // takes the next row from 1 up.
  FORUMPAGE page(const std::string& forum, const std::string& folder, std::vector<std::string> names) {
    FORUMPAGE p;
    p.FORUM = forum;
    p.COPYDIR = sj::fixed(folder, 80);
    p.RCOUNT = static_cast<std::int16_t>(names.size());
    for (int j = 1; j <= ROWS_PER_PAGE; ++j) {
      p.HOZON[j] = 1;
      p.CFILE[j] = "        ";
    }
    for (std::size_t j = 0; j < names.size(); ++j) p.RNAME[j + 1] = names[j];
    return p;
  }
};

TEST_F(SavedTableTest, LinesAreWrittenInTheTableFormat) {
  FORUMPAGE p = page("FXYZ", "C:\\LOGSAVE", {"ROOM01.TXT", "ROOM02.TXT"});
  p.CFILE[1] = "FXYZ%T  ";
  p.HOZON[2] = 0;
  // Numbers carry a leading blank and text fields lose their trailing blanks, so "FXYZ%T  " is
  // written as FXYZ%T. Each field, the last included, ends with a semicolon: 3 for the head and 3
  // for each of ten rows make 33.
  std::string expect = "FXYZ;C:\\LOGSAVE; 2;ROOM01.TXT; 1;FXYZ%T;ROOM02.TXT; 0;;";
  for (int i = 0; i < 8; ++i) expect += "; 1;;";
  EXPECT_EQ(page_line(p), expect);

  state.FORUMCOUNT = 1;
  state.PAGECOUNT = 1;
  state.PAGES[1] = p;
  // fs::Error is true when something failed, so ASSERT_FALSE here means the write succeeded.
  ASSERT_FALSE(SAVE_TABLE(state));
  EXPECT_EQ(read("QOVRIM.DT1"), " 1 \r\n 1 \r\n" + expect + "\r\n");
  // Nothing but the table is left beside it (the file is replaced through a
  // temporary one).
  EXPECT_EQ(fs::list(dir.path(), "*", fs::EntryKind::Files).names, std::vector<std::string>{"QOVRIM.DT1"});
}

TEST_F(SavedTableTest, RoundTripKeepsEveryField) {
  state.FORUMCOUNT = 2;
  state.PAGECOUNT = 3;
  state.PAGES[1] = page("FCOOK", "/save/cook", {"ROOM01.TXT", "OR000007.TXT"});
  state.PAGES[1].CFILE[1] = " AB     ";  // leading blanks stay, trailing ones go
  state.PAGES[1].HOZON[2] = 0;
  state.PAGES[2] = page(sj::sjis("旅行"), sj::sjis("/保存/表"), {sj::sjis("ホーム会議室01.TXT")});
  state.PAGES[2].CFILE[1] = sj::fixed(sj::sjis("表%T"), 8);
  state.PAGES[3] = page("FEMPTY", "", {});
  ASSERT_FALSE(SAVE_TABLE(state));

  // A second state that shares only the folder shows that the values come from the file and not
  // from memory.
  SharedState back;
  back.LOGDIR = dir.path();
  ASSERT_TRUE(LOAD_SAVED(back));
  // Three different forums are saved under a count of 2, and it comes back as 2: the number is
  // stored as given, not worked out from the pages.
  EXPECT_EQ(back.FORUMCOUNT, 2);
  EXPECT_EQ(back.PAGECOUNT, 3);
  for (int i = 1; i <= 3; ++i) {
    const auto &a = state.PAGES[i], &b = back.SAVEDPAGES[i];
    EXPECT_EQ(a.FORUM, b.FORUM);
    // Padding is not kept in the file, so padded fields are compared without their trailing
    // blanks.
    EXPECT_EQ(sj::rtrim(a.COPYDIR), sj::rtrim(b.COPYDIR));
    EXPECT_EQ(a.RCOUNT, b.RCOUNT);
    for (int j = 1; j <= ROWS_PER_PAGE; ++j) {
      EXPECT_EQ(a.RNAME[j], b.RNAME[j]);
      EXPECT_EQ(a.HOZON[j], b.HOZON[j]);
      EXPECT_EQ(sj::rtrim(a.CFILE[j]), sj::rtrim(b.CFILE[j]));
    }
  }
  // The loader pads the name back to eight characters; the file itself holds " AB".
  EXPECT_EQ(back.SAVEDPAGES[1].CFILE[1], " AB     ");
  EXPECT_EQ(back.SAVEDPAGES[4].FORUM, "");  // beyond the file: blank saved pages
  EXPECT_EQ(back.SAVEDPAGES[4].HOZON[1], 1);
}

TEST_F(SavedTableTest, DamagedFilesDiscardTheWholeTable) {
  const std::string good = "FA;/x; 1;ROOM01.TXT; 0;AB;; 1;;; 1;;; 1;;; 1;;; 1;;; 1;;; 1;;; 1;;; 1;;";
  std::string many = " 1 \r\n 201 \r\n";
  // Count line and page lines agree on 201, and each line is good by itself, so the number of
  // pages is the sole reason for refusal.
  for (int i = 0; i < 201; ++i) many += good + "\r\n";
  struct Case {
    const char* what;
    std::optional<std::string> bytes;  // nullopt: no file
    bool loads;
  };
  // "counts only" loads although its page line is absent: a table shorter than its count is
  // accepted, and the pages without a line stay blank.
  const Case cases[] = {
      {"missing", std::nullopt, false},
      {"empty", std::string(), false},
      {"counts only", std::string(" 1 \r\n 1 \r\n"), true},
      {"one good page", " 1 \r\n 1 \r\n" + good + "\r\n", true},
      {"no page count", std::string(" 1 \r\n"), false},
      {"count not a number", " x \r\n 1 \r\n" + good + "\r\n", false},
      {"more page lines than the table holds", many, false},
      {"LF line ends", " 1 \n 1 \n" + good + "\n", true},
  };
  for (const auto& c : cases) {
    fs::ignore_error(fs::remove(state.table_path()));  // a case without a table starts from none
    if (c.bytes) dir.write("QOVRIM.DT1", *c.bytes);
    // Planted so that a failed load has to clear the pages; without it the check below could pass
    // on a page that was blank anyway.
    state.SAVEDPAGES[1].FORUM = "junk";
    EXPECT_EQ(LOAD_SAVED(state), c.loads) << c.what;
    if (!c.loads) {
      EXPECT_EQ(state.PAGECOUNT, 0) << c.what;
      EXPECT_EQ(state.FORUMCOUNT, 0) << c.what;
      EXPECT_EQ(state.SAVEDPAGES[1].FORUM, "") << c.what;
    }
  }
  // The one good page as it was read.
  dir.write("QOVRIM.DT1", " 3 \r\n 1 \r\n" + good + "\r\n");
  ASSERT_TRUE(LOAD_SAVED(state));
  EXPECT_EQ(state.FORUMCOUNT, 3);
  EXPECT_EQ(state.SAVEDPAGES[1].RNAME[1], "ROOM01.TXT");
  EXPECT_EQ(state.SAVEDPAGES[1].HOZON[1], 0);
  EXPECT_EQ(state.SAVEDPAGES[1].CFILE[1], "AB      ");
}

// Empty row triples, as the writer puts them after a page's last file.
std::string empty_triples(int n) {
  std::string out;
  // One triple is an empty name, mark 1 and an empty archive name, each closed by its semicolon.
  for (int i = 0; i < n; ++i) out += "; 1;;";
  return out;
}

TEST_F(SavedTableTest, PageLinesThatDoNotReadAreRefusedWhole) {
  // Nine triples fill rows 2 to 10, so the cases spell out just the head and row 1.
  const std::string rest = empty_triples(9);
  const std::string fb = "FB;/y; 1;ROOM01.TXT; 0;AB;" + rest;
  struct Case {
    const char* what;
    std::string line;
  };
  // The NUL case gives its length, 27 with the NUL counted, because a string built from the bare
  // literal would end at "FA;/x".
  const Case cases[] = {
      {"forum name with a ';' written raw", "F;X;/x; 1;ROOM01.TXT; 0;;" + rest},
      {"save folder with a ';' written raw", "FA;/x;old; 1;ROOM01.TXT; 0;;" + rest},
      {"cut short", "FA;/x; 1;ROOM01.TXT; 0;"},
      {"text after the last field", "FA;/x; 1;ROOM01.TXT; 0;;" + rest + "X"},
      {"room count that is no number", "FA;/x;x;ROOM01.TXT; 0;;" + rest},
      {"room count beyond ten", "FA;/x; 11;ROOM01.TXT; 0;;" + rest},
      {"mark that is no number", "FA;/x; 1;ROOM01.TXT;AB;;" + rest},
      {"NUL in the save folder", std::string("FA;/x\0/y; 1;ROOM01.TXT; 0;;", 27) + rest},
      {"tab in a file name", "FA;/x; 1;ROOM\t1.TXT; 0;;" + rest},
      {"archive name of nine characters", "FA;/x; 1;ROOM01.TXT; 0;ABCDEFGHI;" + rest},
      {"empty forum name", ";/x; 1;ROOM01.TXT; 0;;" + rest},
  };
  for (const auto& c : cases) {
    dir.write("QOVRIM.DT1", " 2 \r\n 2 \r\n" + c.line + "\r\n" + fb + "\r\n");
    // A refused line does not fail the load. Its page stays as a blank slot, which keeps FB at
    // index 2 instead of moving it up.
    ASSERT_TRUE(LOAD_SAVED(state)) << c.what;
    EXPECT_EQ(state.PAGECOUNT, 2) << c.what;
    // Nothing of the line is taken, shifted or in part.
    EXPECT_EQ(state.SAVEDPAGES[1].FORUM, "") << c.what;
    EXPECT_EQ(state.SAVEDPAGES[1].RCOUNT, 0) << c.what;
    EXPECT_EQ(state.SAVEDPAGES[1].RNAME[1], "") << c.what;
    EXPECT_EQ(sj::trim(state.SAVEDPAGES[1].COPYDIR), "") << c.what;
    // Exactly one fault in each round also shows that a load drops the faults of the load before
    // it.
    ASSERT_EQ(state.SAVEDFAULTS.size(), 1u) << c.what;
    EXPECT_EQ(state.SAVEDFAULTS[0].line, 3) << c.what;
    EXPECT_EQ(state.SAVEDFAULTS[0].text, c.line) << c.what;
    EXPECT_FALSE(state.SAVEDFAULTS[0].why.empty()) << c.what;
    // The good line beside it is read as ever.
    EXPECT_EQ(state.SAVEDPAGES[2].FORUM, "FB") << c.what;
    EXPECT_EQ(state.SAVEDPAGES[2].HOZON[1], 0) << c.what;
  }

  // Archive names of 8 characters, double-byte ones among them, are read
  // whole: 雑談フォーラム (7 characters, 14 bytes), 日本語の長い名前 (8, 16).
  const std::string zatsudan = "\x8E\x47\x92\x6B\x83\x74\x83\x48\x81\x5B\x83\x89\x83\x80";
  // Written as CP932 bytes, the encoding of the table. A limit of eight bytes would cut this name
  // after its fourth character.
  const std::string nagai = "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x92\xB7\x82\xA2\x96\xBC\x91\x4F";
  dir.write("QOVRIM.DT1", " 1 \r\n 1 \r\nFA;/x; 2;ROOM01.TXT; 1;" + zatsudan + ";ROOM02.TXT; 1;" + nagai + ";" +
                              empty_triples(8) + "\r\n");
  ASSERT_TRUE(LOAD_SAVED(state));
  EXPECT_TRUE(state.SAVEDFAULTS.empty());
  EXPECT_EQ(sj::rtrim(state.SAVEDPAGES[1].CFILE[1]), zatsudan);
  // Eight characters fill the field, so there is no padding to trim, unlike the seven-character
  // name above.
  EXPECT_EQ(state.SAVEDPAGES[1].CFILE[2], nagai);
}

TEST_F(SavedTableTest, ATableWithAFieldTheFileCannotHoldIsNotWritten) {
  // A valid older table is put in place first, so that the loop can show a refused save leaves it
  // byte for byte as it was.
  dir.write("QOVRIM.DT1", " 0 \r\n 0 \r\n");
  struct Case {
    const char* what;
    FORUMPAGE page;
  };
  std::vector<Case> cases = {
      {"';' in the forum name", page("F;X", "/x", {"ROOM01.TXT"})},
      {"line end in the save folder", page("FA", "/x\r\n/y", {"ROOM01.TXT"})},
      {"';' in a file name", page("FA", "/x", {"ROOM;1.TXT"})},
      {"';' in an archive name", page("FA", "/x", {"ROOM01.TXT"})},
  };
  // page() takes no archive names, so this one is set afterwards, already padded to eight
  // characters.
  cases[3].page.CFILE[1] = "A;B     ";
  for (const auto& c : cases) {
    state.FORUMCOUNT = 1;
    state.PAGECOUNT = 1;
    state.PAGES[1] = c.page;
    fs::Error e = SAVE_TABLE(state);
    ASSERT_TRUE(e) << c.what;
    // rfind with position 0 tests for a prefix; the message may go on with details after it.
    EXPECT_EQ(e.message.rfind(MSG_TABLE_NOT_WRITTEN, 0), 0u) << e.message;
    EXPECT_EQ(read("QOVRIM.DT1"), " 0 \r\n 0 \r\n") << c.what;
  }
}

TEST_F(SavedTableTest, OnlyTheCountedPagesAreSearched) {
  dir.write("FA/ROOM01.TXT", "x");
  const std::string unmarked = "FA;/x; 1;ROOM01.TXT; 0;ZZ;; 1;;; 1;;; 1;;; 1;;; 1;;; 1;;; 1;;; 1;;; 1;;";
  const std::string other = "FB;/y; 0;; 1;;; 1;;; 1;;; 1;;; 1;;; 1;;; 1;;; 1;;; 1;;; 1;;";
  // Line 2 says one page: the FA line (second) is loaded but never matched.
  dir.write("QOVRIM.DT1", " 2 \r\n 1 \r\n" + other + "\r\n" + unmarked + "\r\n");
  SURVEY(state, services);
  // With the FA line out of reach, the log counts as new: marked, with the forum name as its
  // archive name.
  EXPECT_EQ(state.PAGES[1].HOZON[1], 1);
  EXPECT_EQ(state.PAGES[1].CFILE[1], "FA      ");
  // Only the page count changes, from 1 to 2. The next survey reads the file again and now finds
  // FA at index 2, taking over its mark 0, the name ZZ and the folder.
  dir.write("QOVRIM.DT1", " 2 \r\n 2 \r\n" + other + "\r\n" + unmarked + "\r\n");
  SURVEY(state, services);
  EXPECT_EQ(state.PAGES[1].HOZON[1], 0);
  EXPECT_EQ(state.PAGES[1].CFILE[1], "ZZ      ");
  EXPECT_EQ(sj::rtrim(state.PAGES[1].COPYDIR), "/x");
}

TEST_F(SavedTableTest, ExitStepAnswers) {
  dir.write("FA/ROOM01.TXT", "x");
  PageEntry good;
  good.checked[0] = true;
  good.names[0] = "FA";
  PageEntry bad = good;
  // A checked row without an archive name does not pass the page check.
  bad.names[0] = "";

  // Before any survey: no question, nothing written.
  EXPECT_EQ(EXIT_SAVE(state, services, good), ExitStep::Quit);
  EXPECT_TRUE(dialogs.asked().empty());
  SURVEY(state, services);
  struct Case {
    Answer answer;
    const PageEntry* entry;
    ExitStep step;
    bool written;
  };
  const Case cases[] = {
      {Answer::Cancel, &good, ExitStep::Stay, false},
      {Answer::No, &good, ExitStep::Quit, false},
      {Answer::Yes, &bad, ExitStep::Quit, false},  // the check fails: nothing saved, the program ends
      {Answer::Yes, &good, ExitStep::Quit, true},
  };
  for (const auto& c : cases) {
    fs::ignore_error(fs::remove(state.table_path()));  // a case without a table starts from none
    ScriptedDialogs d;
    d.answer(c.answer);
    // Fresh dialogs for each case let the count below cover this exit alone; a failed page check
    // therefore adds no second dialog.
    Services s{d, clock, terminal, progress};
    EXPECT_EQ(EXIT_SAVE(state, s, *c.entry), c.step);
    ASSERT_EQ(d.asked().size(), 1u);
    EXPECT_EQ(d.asked()[0].text, MSG_SAVE_QUESTION);
    EXPECT_EQ(d.asked()[0].buttons, Buttons::YesNoCancel);
    EXPECT_EQ(d.asked()[0].icon, Icon::Question);
    EXPECT_EQ(has("QOVRIM.DT1"), c.written);
  }
  // A table that cannot be written: the system's text, and the program stays.
  EXPECT_FALSE(fs::remove(state.table_path()));
  // A folder under the table's own name makes the write fail.
  EXPECT_FALSE(fs::make_folder(state.table_path()));
  ScriptedDialogs d;
  d.answer(Answer::Yes);
  Services s{d, clock, terminal, progress};
  EXPECT_EQ(EXIT_SAVE(state, s, good), ExitStep::Stay);
  // First the save question, then the error, which names the file.
  ASSERT_EQ(d.asked().size(), 2u);
  EXPECT_NE(d.asked()[1].text.find("QOVRIM.DT1"), std::string::npos);
}

}  // namespace
}  // namespace qovrim::engine
