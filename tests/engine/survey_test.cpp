// The survey: classification of folders and files, paging, the saved
// table taken over, the limits, and what one page shows.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "engine/history.h"
#include "engine/organize.h"
#include "engine/page.h"
#include "engine/saved_table.h"
#include "engine/survey.h"
#include "engine/support/engine_fixture.h"

namespace qovrim::engine {
namespace {

using test::EngineTest;

std::vector<std::string> rows_of(const SharedState& s, const std::string& forum) {
  std::vector<std::string> out;
  for (int i = 1; i <= s.PAGECOUNT; ++i) {
    const auto& p = s.PAGES[static_cast<std::size_t>(i)];
    if (p.FORUM != forum) continue;
    for (int j = 1; j <= p.RCOUNT; ++j) out.push_back(p.RNAME[j]);
  }
  return out;
}

class SurveyTest : public EngineTest {};

TEST_F(SurveyTest, SampleTreeIsClassifiedAndPaged) {
  write_sample();
  auto out = SURVEY(state, services);
  ASSERT_EQ(out.result, SurveyResult::Done);
  EXPECT_EQ(state.SURVEYED, 1);
  EXPECT_EQ(state.CURPAGE, 1);
  // Forums in byte order; FGAME's 25 logs on three pages; no folder that is
  // not a forum (DOWNLOAD, UPLOAD, MAIL, BILL, NEW, CLIP, OLD.BAK, the file FNOTE).
  std::vector<std::string> combo = {"FCOOK", "FGAME", "FGAME", "FGAME", "FPCUG", "FTRAVEL", "HP", "PATIO"};
  EXPECT_EQ(out.combo, combo);
  EXPECT_EQ(state.PAGECOUNT, 8);
  EXPECT_EQ(state.FORUMCOUNT, 6);
  for (const auto& f : sample::sample_forums()) EXPECT_EQ(rows_of(state, f.name), f.logs) << f.name;

  const int g = page_of("FGAME");
  EXPECT_EQ(state.PAGES[g].RCOUNT, 10);
  EXPECT_EQ(state.PAGES[g + 1].RCOUNT, 10);
  EXPECT_EQ(state.PAGES[g + 2].RCOUNT, 5);
  EXPECT_EQ(state.PAGES[g + 2].RNAME[5], "ROOM25.TXT");
  const std::string fgame = fs::join(dir.path(), "FGAME");
  for (int k = 0; k < 3; ++k) EXPECT_EQ(sj::rtrim(state.PAGES[g + k].COPYDIR), fgame);

  // New logs: marked, the forum name as archive name, the forum's own folder.
  const auto& cook = state.PAGES[page_of("FCOOK")];
  EXPECT_EQ(cook.HOZON[1], 1);
  EXPECT_EQ(cook.CFILE[1], "FCOOK   ");
  EXPECT_GT(cook.RLEN[1], 0);
  EXPECT_EQ(static_cast<std::uint64_t>(cook.RLEN[1]), *fs::length(fs::join(dir.path(), "FCOOK/ROOM01.TXT")));
  // A forum without logs: one page, no files, blank save folder.
  const auto& travel = state.PAGES[page_of("FTRAVEL")];
  EXPECT_EQ(travel.RCOUNT, 0);
  EXPECT_TRUE(sj::trim(travel.COPYDIR).empty());
  // The survey changed nothing on disk: no table, no history.
  EXPECT_FALSE(has("QOVRIM.DT1"));
  EXPECT_FALSE(has("QOVRIM.LOG"));
  EXPECT_EQ(progress.last(), MSG_SURVEY_DONE);
}

TEST_F(SurveyTest, FolderOrderSkipsAndClosedRoomsAfterSortedRooms) {
  for (const char* f : {"b/ROOM01.TXT", "Zeta/ROOM01.TXT", "A/ROOM01.TXT", "new/ROOM01.TXT", "Clip/ROOM01.TXT",
                        "X.Y/ROOM01.TXT", "upload/A.STX"})
    dir.write(f, "x");
  dir.write("FNOTE", "not a folder");
  // Ten rooms and two closed rooms: the closed ones fill a page of their
  // own; HP-like names in an ordinary forum are not logs.
  for (int r = 10; r >= 1; --r) dir.write("FBIG/ROOM" + std::string(r < 10 ? "0" : "") + std::to_string(r) + ".TXT", "x");
  dir.write("FBIG/OR000002.TXT", "x");
  dir.write("FBIG/OR000001.TXT", "x");
  dir.write("FBIG/HPT00001.TXT", "x");
  dir.write("FBIG/room11.txt", "x");
  // HP lists every *.TXT, closed-room names included.
  dir.write("hp/OR000001.TXT", "x");
  dir.write("hp/ROOM01.TXT", "x");
  dir.write("hp/ABC.TXT", "x");
  dir.write("hp/ABC.HIX", "x");

  auto out = SURVEY(state, services);
  ASSERT_EQ(out.result, SurveyResult::Done);
  EXPECT_EQ(out.combo, (std::vector<std::string>{"A", "FBIG", "FBIG", "Zeta", "b", "hp"}));
  const int big = page_of("FBIG");
  EXPECT_EQ(state.PAGES[big].RCOUNT, 10);
  EXPECT_EQ(state.PAGES[big].RNAME[1], "ROOM01.TXT");
  EXPECT_EQ(state.PAGES[big].RNAME[10], "ROOM10.TXT");
  // room11.txt sorts after ROOM10.TXT in byte order ("r" > "R").
  EXPECT_EQ(state.PAGES[big + 1].RCOUNT, 3);
  EXPECT_EQ(state.PAGES[big + 1].RNAME[1], "room11.txt");
  EXPECT_EQ(state.PAGES[big + 1].RNAME[2], "OR000001.TXT");
  EXPECT_EQ(state.PAGES[big + 1].RNAME[3], "OR000002.TXT");
  EXPECT_EQ(rows_of(state, "hp"), (std::vector<std::string>{"ABC.TXT", "OR000001.TXT", "ROOM01.TXT"}));
}

TEST_F(SurveyTest, SavedMarksNamesAndFoldersAreTakenOver) {
  write_sample();
  SURVEY(state, services);
  const int g = page_of("FGAME");
  // Unmark ROOM12 (page 2, row 2), rename ROOM25's archive, move FGAME's folder.
  state.PAGES[g + 1].HOZON[2] = 0;
  state.PAGES[g + 1].CFILE[2] = "        ";
  state.PAGES[g + 2].CFILE[5] = "GAME%T  ";
  for (int k = 0; k < 3; ++k) state.PAGES[g + k].COPYDIR = "/somewhere/else";
  ASSERT_FALSE(SAVE_TABLE(state));

  // A new room makes ROOM12 move: it stays unmarked wherever it now is.
  dir.write("FGAME/ROOM00.TXT", "new");
  SharedState again;
  again.LOGDIR = dir.path();
  auto out = SURVEY(again, services);
  ASSERT_EQ(out.result, SurveyResult::Done);
  const auto& p1 = again.PAGES[g];
  EXPECT_EQ(p1.RNAME[1], "ROOM00.TXT");
  EXPECT_EQ(p1.HOZON[1], 1);  // new: marked, with the forum name
  EXPECT_EQ(p1.CFILE[1], "FGAME   ");
  const auto& p2 = again.PAGES[g + 1];
  EXPECT_EQ(p2.RNAME[3], "ROOM12.TXT");
  EXPECT_EQ(p2.HOZON[3], 0);
  EXPECT_EQ(sj::rtrim(p2.CFILE[3]), "");
  const auto& p3 = again.PAGES[g + 2];
  EXPECT_EQ(p3.RNAME[6], "ROOM25.TXT");
  EXPECT_EQ(p3.CFILE[6], "GAME%T  ");
  // The saved folder holds for the whole forum, new file included.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(sj::rtrim(again.PAGES[g + k].COPYDIR), "/somewhere/else");
  EXPECT_EQ(again.PAGECOUNT, 8);
}

TEST_F(SurveyTest, LimitsEndTheSurveyWithTheirMessages) {
  struct Case {
    int forums, files_each, last_files;
    SurveyResult expect;
    const char* message;
  };
  const Case cases[] = {
      {99, 0, -1, SurveyResult::Done, nullptr},
      {100, 0, -1, SurveyResult::TooManyForums, MSG_TOO_MANY_FORUMS},
      {20, 100, 0, SurveyResult::TooManyPages1, MSG_TOO_MANY_PAGES1},
      {19, 100, 101, SurveyResult::TooManyPages2, MSG_TOO_MANY_PAGES2},
  };
  for (const auto& c : cases) {
    test::TempDir d;
    auto name = [](int i) { return "F" + std::to_string(1000 + i); };
    for (int i = 0; i < c.forums; ++i) {
      EXPECT_FALSE(fs::make_folder(fs::join(d.path(), name(i))));
      for (int r = 0; r < c.files_each; ++r) d.write(name(i) + "/ROOM" + std::to_string(100 + r) + ".TXT", "");
    }
    if (c.last_files >= 0) {
      EXPECT_FALSE(fs::make_folder(fs::join(d.path(), "FZZZ")));
      for (int r = 0; r < c.last_files; ++r) d.write("FZZZ/ROOM" + std::to_string(100 + r) + ".TXT", "");
    }
    SharedState s;
    s.LOGDIR = d.path();
    ScriptedDialogs sd;
    Services sv{sd, clock, terminal, progress};
    auto out = SURVEY(s, sv);
    EXPECT_EQ(out.result, c.expect) << c.forums;
    if (c.message) {
      ASSERT_EQ(sd.asked().size(), 1u);
      EXPECT_EQ(sd.asked()[0].text, c.message);
      EXPECT_EQ(sd.asked()[0].icon, Icon::Exclamation);
    } else {
      EXPECT_TRUE(sd.asked().empty());
      EXPECT_EQ(s.PAGECOUNT, 99);
    }
  }
}

TEST_F(SurveyTest, UnreadableForumIsLeftOutWithItsName) {
  if (geteuid() == 0) GTEST_SKIP() << "folder rights do not stop the super-user";
  dir.write("FA/ROOM01.TXT", "x");
  dir.write("FB/ROOM01.TXT", "x");
  dir.write("FC/ROOM01.TXT", "x");
  chmod(dir.file("FB").c_str(), 0);
  auto out = SURVEY(state, services);
  chmod(dir.file("FB").c_str(), 0755);
  EXPECT_EQ(out.result, SurveyResult::Done);
  EXPECT_EQ(out.combo, (std::vector<std::string>{"FA", "FC"}));
  ASSERT_EQ(dialogs.asked().size(), 1u);
  EXPECT_NE(dialogs.asked()[0].text.find("   FB"), std::string::npos) << dialogs.asked()[0].text;
}

// A name as the disk holds it (native bytes, not necessarily UTF-8).
void write_native(const std::string& folder, const std::string& name, const std::string& bytes) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
}

TEST_F(SurveyTest, NamesThatCannotBeListedOrStoredAreReportedInOneMessage) {
  const std::string d = dir.path();
  dir.write("FA/ROOM01.TXT", "x");
  write_native(d + "/FA", "ROOM\xF0\x9F\x98\x80.TXT", "emoji");  // a character CP932 does not have
  write_native(d + "/FA", "OR\xFF\xFE.TXT", "raw");                 // bytes that are no UTF-8
  write_native(d + "/FA", "\xFF.IDX", "no log");
  write_native(d + "/FA", "ROOM;1.TXT", "semicolon");
  write_native(d + "/F\xF0\x9F\x98\x80", "ROOM01.TXT", "x");
  write_native(d + "/F;X", "ROOM01.TXT", "x");
  write_native(d + "/F\tY", "ROOM01.TXT", "x");
  write_native(d + "/OLD\xFF.BAK", "ROOM01.TXT", "x");  // no forum at all: a dot in the name

  auto out = SURVEY(state, services);
  ASSERT_EQ(out.result, SurveyResult::Done);
  EXPECT_EQ(out.combo, std::vector<std::string>{"FA"});
  EXPECT_EQ(rows_of(state, "FA"), std::vector<std::string>{"ROOM01.TXT"});
  EXPECT_EQ(out.left_out.size(), 6u);
  ASSERT_EQ(dialogs.asked().size(), 1u);
  const std::string& text = dialogs.asked()[0].text;
  EXPECT_EQ(text.rfind(MSG_NAMES_LEFT_OUT, 0), 0u) << text;
  for (const char* shown : {"F\\u{1F600}（", "F;X（", "F\\x09Y（", "FA/ROOM\\u{1F600}.TXT（", "FA/OR\\xFF\\xFE.TXT（",
                            "FA/ROOM;1.TXT（"})
    EXPECT_NE(text.find(shown), std::string::npos) << shown << " in " << text;
  EXPECT_EQ(text.find("IDX"), std::string::npos) << text;
  EXPECT_EQ(text.find("BAK"), std::string::npos) << text;
  EXPECT_EQ(progress.last(), MSG_SURVEY_DONE);

  // What the table holds can be written and read back field for field.
  ASSERT_FALSE(SAVE_TABLE(state));
  auto lines = split_lines(read("QOVRIM.DT1"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(std::count(lines[2].begin(), lines[2].end(), ';'), 33);
}

TEST_F(SurveyTest, ASavedLineThatCannotBeReadHoldsItsForum) {
  const std::string d = dir.path();
  dir.write("FXYZ/ROOM01.TXT", "one\r\n");
  dir.write("FXYZ/ROOM02.TXT", "two\r\n");
  dir.write("FA/ROOM01.TXT", "a\r\n");
  EXPECT_FALSE(fs::make_folder(dir.file("SAVE")));
  // FXYZ's two logs were saved unmarked into the folder SAVE;OLD, written
  // raw: read by its semicolons the line names the folder SAVE and no log.
  const std::string fxyz = "FXYZ;" + d + "/SAVE;OLD; 2;ROOM01.TXT; 0;;ROOM02.TXT; 0;;; 1;;; 1;;; 1;;; 1;;; 1;;; 1;;; 1;;; 1;;";
  const std::string fa = "FA;" + d + "/SAVE; 1;ROOM01.TXT; 0;KEEP;; 1;;; 1;;; 1;;; 1;;; 1;;; 1;;; 1;;; 1;;; 1;;";
  dir.write("QOVRIM.DT1", " 2 \r\n 2 \r\n" + fxyz + "\r\n" + fa + "\r\n");

  auto out = SURVEY(state, services);
  ASSERT_EQ(out.result, SurveyResult::Done);
  EXPECT_EQ(out.held, std::vector<std::string>{"FXYZ"});
  ASSERT_EQ(dialogs.asked().size(), 1u);
  const std::string& text = dialogs.asked()[0].text;
  EXPECT_EQ(text.rfind(MSG_SAVED_LINES_BAD, 0), 0u) << text;
  EXPECT_NE(text.find("3 行目"), std::string::npos) << text;
  EXPECT_NE(text.find("FXYZ"), std::string::npos) << text;
  const int x = page_of("FXYZ");
  for (int j = 1; j <= 2; ++j) {
    EXPECT_EQ(state.PAGES[x].HOZON[j], 0) << j;
    EXPECT_TRUE(state.PAGES[x].HELD[j]) << j;
  }
  EXPECT_FALSE(state.PAGES[page_of("FA")].HELD[1]);

  // Neither the organizing run nor the deletion of unmarked logs touches a
  // held forum, and neither lists it.
  state.KAKUNIN = false;
  state.FNAME_IN = false;
  state.CURPAGE = 1;
  dialogs.answer(Answer::Ok).answer(Answer::Ok);
  ORGANIZE(state, services, entry_from_table(state));
  DELETE_UNMARKED(state, services, entry_from_table(state));
  EXPECT_TRUE(fs::list(dir.file("SAVE"), "*", fs::EntryKind::Files).names.empty());
  EXPECT_EQ(read("FXYZ/ROOM01.TXT"), "one\r\n");
  EXPECT_EQ(read("FXYZ/ROOM02.TXT"), "two\r\n");
  EXPECT_FALSE(has("FA/ROOM01.TXT"));  // unmarked in its good line: deleted
  for (const auto& q : dialogs.asked()) EXPECT_EQ(q.text.find("FXYZ\t"), std::string::npos) << q.text;

  // Marking a row again, either way, ends its hold.
  state.CURPAGE = static_cast<std::int16_t>(x);
  MARK_ROW(state, services, 0, true);
  MARK_ROW(state, services, 1, false);
  EXPECT_FALSE(state.PAGES[x].HELD[1]);
  EXPECT_FALSE(state.PAGES[x].HELD[2]);
  std::string marked, unmarked;
  LIST_TARGETS(state, 0, marked);
  LIST_TARGETS(state, 1, unmarked);
  EXPECT_EQ(marked, "FXYZ\t\t01 \r");
  EXPECT_EQ(unmarked, "FA\t\t01 \rFXYZ\t\t02 \r");  // FA's deleted log stays listed until the next survey
}

TEST_F(SurveyTest, ArchiveNamesCountCharactersNotBytes) {
  dir.write(sj::sjis("日本語の長い名前です/ROOM01.TXT"), "x");
  SURVEY(state, services);
  EXPECT_EQ(sj::rtrim(state.PAGES[1].CFILE[1]), sj::sjis("日本語の長い名前"));
  EXPECT_EQ(*MARK_ROW(state, services, 0, true).fill, sj::sjis("日本語の長い名前"));
  // A name typed in full stays whole through the page check and the table.
  PageEntry e = entry_from_table(state);
  e.names[0] = sj::sjis("雑談フォーラム");
  ASSERT_TRUE(CHECK_PAGE(state, services, e).ok());
  EXPECT_EQ(sj::rtrim(state.PAGES[1].CFILE[1]), sj::sjis("雑談フォーラム"));
  ASSERT_FALSE(SAVE_TABLE(state));
  SharedState back;
  back.LOGDIR = dir.path();
  ASSERT_TRUE(LOAD_SAVED(back));
  EXPECT_EQ(sj::rtrim(back.SAVEDPAGES[1].CFILE[1]), sj::sjis("雑談フォーラム"));
}

TEST_F(SurveyTest, EmptyFolderGivesTheBlankPage) {
  auto out = SURVEY(state, services);
  EXPECT_EQ(out.result, SurveyResult::Done);
  EXPECT_EQ(state.PAGECOUNT, 0);
  EXPECT_TRUE(out.combo.empty());
  for (const auto& r : out.view.rows) EXPECT_FALSE(r.visible);
  EXPECT_TRUE(out.view.room_lines.empty());
}

TEST_F(SurveyTest, ShowPageRowsAndRoomLists) {
  write_sample();
  dir.write("FCOOK/ROOM02.TXT", std::string(1234567, 'x'));
  auto out = SURVEY(state, services);
  const PageView& v = out.view;  // page 1: FCOOK
  EXPECT_EQ(sj::rtrim(v.copydir), fs::join(dir.path(), "FCOOK"));
  EXPECT_EQ(v.rows[0].name, "ROOM01");
  EXPECT_EQ(v.rows[1].size, "1,234,567");
  EXPECT_EQ(v.rows[4].name, "OR000007.TXT");
  EXPECT_TRUE(v.rows[4].visible && v.rows[4].checked);
  EXPECT_EQ(v.rows[4].cfile, "FCOOK");
  EXPECT_FALSE(v.rows[5].visible);
  std::vector<std::string> lines = {sj::sjis(" 1 総合案内・ごあいさつ"), sj::sjis(" 2 今日の晩ごはん"),
                                    sj::sjis(" 3 お菓子とパン作り"),   sj::sjis(" 4 ソース・調味料の研究"),
                                    " ",
                                    sj::sjis("閉鎖会議室"),
                                    sj::sjis("  7 旧・十割そば打ち会議室"), sj::sjis(" 10 旧・ワインと地酒")};
  EXPECT_EQ(v.room_lines, lines);
  EXPECT_EQ(state.SHOWING, 0);

  // FGAME has no closed-room list: the heading stays; FTRAVEL's list shows;
  // HP has no room list at all: nothing, not even the heading.
  auto game = SHOW_PAGE(state, services, page_of("FGAME"));
  EXPECT_EQ(game.room_lines.size(), 25u + 2u);
  EXPECT_EQ(game.room_lines.back(), sj::sjis("閉鎖会議室"));
  EXPECT_TRUE(SHOW_PAGE(state, services, page_of("HP")).room_lines.empty());
  EXPECT_EQ(SHOW_PAGE(state, services, page_of("HP")).rows[2].name, sj::sjis("ホーム会議室01.TXT"));
}

TEST_F(SurveyTest, ShowingAnUnmarkedRowOverACheckedBoxEmptiesItsName) {
  write_sample();
  SURVEY(state, services);
  state.PAGES[1].HOZON[2] = 0;
  std::array<bool, ROWS_PER_PAGE> boxes{};
  boxes.fill(true);
  auto v = SHOW_PAGE(state, services, 1, boxes);
  EXPECT_FALSE(v.rows[1].checked);
  EXPECT_EQ(v.rows[1].cfile, "");
  EXPECT_EQ(sj::rtrim(state.PAGES[1].CFILE[2]), "");
  // A box that was unchecked already changes nothing.
  state.PAGES[1].HOZON[3] = 0;
  boxes.fill(false);
  v = SHOW_PAGE(state, services, 1, boxes);
  EXPECT_EQ(v.rows[2].cfile, "FCOOK");
  // Hidden rows keep the state their box had.
  EXPECT_FALSE(v.rows[7].visible);
  EXPECT_FALSE(v.rows[7].checked);
}

// ---------------------------------------------------------------- page rules

class PageTest : public EngineTest {
 protected:
  void SetUp() override {
    write_sample();
    SURVEY(state, services);
  }
  PageEntry entry() const { return entry_from_table(state); }
};

TEST_F(PageTest, CheckPageNames) {
  struct Case {
    const char* name;
    int result;
    const char* message;
  };
  const Case cases[] = {
      {"ABCDE", 0, nullptr},         {"%TABC", 0, nullptr},        {"ABCD%T", 0, nullptr},
      {"ABCDE%T", 1, MSG_CHECK_NAME}, {"ABC%t", 0, nullptr},        {"", 1, MSG_ENTER_NAME},
      {"   ", 1, MSG_ENTER_NAME},    {"A/B", 1, MSG_CHECK_NAME},  {"..", 1, MSG_CHECK_NAME},
      {"CON", 1, MSG_CHECK_NAME},    {"A:B", 1, MSG_CHECK_NAME},  {"表", 0, nullptr},  // trail byte 0x5C
      {"A;B", 1, MSG_CHECK_NAME},    {"ABCDEFGHI", 1, MSG_CHECK_NAME}, {"ABCDEFGH", 0, nullptr},
      {"日本語の長い名前", 0, nullptr}, {"日本語の長い名前で", 1, MSG_CHECK_NAME},
  };
  for (const auto& c : cases) {
    PageEntry e = entry();
    e.names[2] = sj::sjis(c.name);
    auto r = CHECK_PAGE(state, services, e);
    EXPECT_EQ(r.result, c.result) << c.name;
    if (c.result) {
      EXPECT_EQ(r.row, 2) << c.name;
      EXPECT_EQ(r.message.rfind(c.message, 0), 0u) << c.name << ": " << r.message;
      EXPECT_EQ(progress.last(), r.message);
    } else {
      EXPECT_EQ(sj::rtrim(state.PAGES[1].CFILE[3]), sj::sjis(c.name)) << c.name;
    }
  }
  // An unchecked row is not checked, and its text is copied all the same.
  PageEntry e = entry();
  e.checked[0] = false;
  e.names[0] = "A/B";
  EXPECT_TRUE(CHECK_PAGE(state, services, e).ok());
  EXPECT_EQ(state.PAGES[1].CFILE[1], "A/B     ");
  // ... but it is kept in the saved table: one that the table cannot hold
  // fails.
  e.names[0] = "A;B";
  EXPECT_EQ(CHECK_PAGE(state, services, e).row, 0);
  EXPECT_EQ(state.PAGES[1].CFILE[1], "A/B     ");
}

TEST_F(PageTest, MovesCheckFirstAndStayOnFailure) {
  PageEntry e = entry();
  EXPECT_FALSE(MOVE_PAGE(state, services, e, 0).moved);  // previous on page 1
  auto m = MOVE_PAGE(state, services, e, 2);
  ASSERT_TRUE(m.moved);
  EXPECT_EQ(state.CURPAGE, 2);
  EXPECT_EQ(m.view->page, 2);
  EXPECT_FALSE(MOVE_PAGE(state, services, e, state.PAGECOUNT + 1).moved);  // next on the last page
  e = entry();
  e.names[0] = "";
  m = MOVE_PAGE(state, services, e, 3);
  EXPECT_FALSE(m.moved);
  EXPECT_EQ(m.check.row, 0);
  EXPECT_EQ(m.check.message, MSG_ENTER_NAME);
  EXPECT_EQ(state.CURPAGE, 2);
}

TEST_F(PageTest, MarkingARowAndChoosingTheSaveFolder) {
  state.CURPAGE = 2;  // FGAME page 1
  auto m = MARK_ROW(state, services, 3, true);
  EXPECT_EQ(*m.fill, "FGAME");
  EXPECT_TRUE(m.focus);
  EXPECT_EQ(progress.last(), MSG_ENTER_NAME);
  m = MARK_ROW(state, services, 3, false);
  EXPECT_EQ(*m.fill, "");
  EXPECT_EQ(state.PAGES[2].HOZON[4], 0);
  EXPECT_EQ(state.PAGES[2].CFILE[4], "");
  state.SHOWING = 1;
  EXPECT_FALSE(MARK_ROW(state, services, 3, true).fill.has_value());
  state.SHOWING = 0;

  EXPECT_FALSE(SET_COPYDIR(state, services, "").has_value());  // picker cancelled
  const std::string target = fs::join(dir.path(), "save");
  EXPECT_FALSE(fs::make_folder(target));
  auto shown = SET_COPYDIR(state, services, target);
  ASSERT_TRUE(shown);
  // Linux tells letter case apart: the folder stays as chosen.
  EXPECT_EQ(sj::rtrim(*shown), target);
  for (int k = 2; k <= 4; ++k) EXPECT_EQ(sj::rtrim(state.PAGES[k].COPYDIR), target);
  EXPECT_NE(sj::rtrim(state.PAGES[1].COPYDIR), target);
  // A long folder is kept whole.
  std::string deep = "/" + std::string(120, 'd');
  EXPECT_EQ(sj::rtrim(*SET_COPYDIR(state, services, deep)), deep);
}

TEST_F(PageTest, SaveFoldersThatCannotBeStoredOrUsedAreRefused) {
  state.CURPAGE = 2;
  const std::string before = state.PAGES[2].COPYDIR;
  for (const std::string& name : {std::string("SAVE;OLD"), std::string("SA\tVE"), std::string("CON"),
                                  std::string("A*B")}) {
    const std::string folder = fs::join(dir.path(), name);
    std::filesystem::create_directory(folder);
    ScriptedDialogs sd;
    Services s{sd, clock, terminal, progress};
    EXPECT_FALSE(SET_COPYDIR(state, s, folder).has_value()) << name;
    ASSERT_EQ(sd.asked().size(), 1u) << name;
    EXPECT_EQ(sd.asked()[0].text.rfind(MSG_FOLDER_REFUSED, 0), 0u) << sd.asked()[0].text;
    for (int k = 2; k <= 4; ++k) EXPECT_EQ(state.PAGES[k].COPYDIR, before) << name;
  }
}

}  // namespace
}  // namespace qovrim::engine
