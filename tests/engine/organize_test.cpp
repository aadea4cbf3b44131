// The organizing run and the deletion commands: dated names, archive names,
// the two options and their answers, index files per forum kind, the
// closed-room list, the history lines, and every way a log must survive.
#include <unistd.h>

#include <functional>

#include "engine/history.h"
#include "engine/organize.h"
#include "engine/page.h"
#include "engine/support/engine_fixture.h"
#include "engine/survey.h"
#include "lzh/api/busy_lock.h"

namespace qovrim::engine {
namespace {

TEST(DatedNameTest, EveryForumKind) {
  struct Case {
    const char *forum, *rname, *date, *dated;
  };
  // On HP and PATIO a name with an ASCII stem keeps its first three characters, so ROOM01.TXT
  // becomes ROO_1201.LOG there and not R01_1201.LOG. A name that starts with double-byte
  // characters gives 旧 and the two digits before the extension: 旧, 01 and 0615 fill eight bytes in
  // Shift_JIS.
  const Case cases[] = {
      {"HP", "HPT00123.TXT", "1996-06-15", "HPT_0615.LOG"},
      {"PATIO", "PAT00045.TXT", "1996-06-15", "PAT_0615.LOG"},
      {"PATIO", "ROOM01.TXT", "1996-12-01", "ROO_1201.LOG"},
      {"HP", "ホーム会議室01.TXT", "1996-06-15", "旧010615.LOG"},
      {"PATIO", "パティオ会議01.TXT", "1996-06-15", "旧010615.LOG"},
      {"FCOOK", "ROOM07.TXT", "1996-06-15", "R07_0615.LOG"},
      {"FCOOK", "OR000123.TXT", "1996-06-15", "OR230615.LOG"},
      {"FCOOK", "OR000007.TXT", "1997-01-02", "OR070102.LOG"},
  };
  // The table is written in UTF-8 while the engine works on Shift_JIS bytes, so both the arguments
  // and the expected name are converted before they are compared.
  for (const auto& c : cases)
    EXPECT_EQ(dated_name(sj::sjis(c.forum), sj::sjis(c.rname), c.date), sj::sjis(c.dated)) << c.rname;
}

// %T stands for the last two digits of the year and the month, so 1996-06-15 gives 9606. Only the
// capital form counts, and only the first one in a name is replaced: %T%T in November 2001 becomes
// 0111%T. The blanks that pad the fields to their fixed width do not reach the path.
TEST(ArchivePathTest, MonthToken) {
  FORUMPAGE p;
  p.COPYDIR = sj::fixed("/save", 80);
  p.CFILE[1] = "MES%T   ";
  p.CFILE[2] = "MES%t   ";
  p.CFILE[3] = "%T%T    ";
  EXPECT_EQ(archive_path(p, 1, "1996-06-15"), "/save/MES9606.LZH");
  EXPECT_EQ(archive_path(p, 2, "1996-06-15"), "/save/MES%t.LZH");
  EXPECT_EQ(archive_path(p, 3, "2001-11-15"), "/save/0111%T.LZH");
}

// The message is empty for a usable name. Device names are refused in any letter case and also
// with an extension (con.LZH), but COM0 and CONS merely resemble them. A leading blank is allowed,
// a name of blanks alone is not. 表示 guards the double-byte handling: the second byte of 表 in
// Shift_JIS is 0x5C, the code of the backslash, so a search byte by byte would refuse it as a
// separator.
TEST(NameProblemTest, NamesThatCannotBecomeFiles) {
  const char* good[] = {"FCOOK", "MES9606", "表示", "A.B", " AB", "ABCDEFGH.LOG", "COM0", "CONS"};
  const char* bad[] = {"", "   ", "A/B", "A\\B", "..", "A..B", ".", "CON", "con.LZH", "LPT1", "COM9.LOG",
                       "NUL", "A:B", "A*B", "A?B", "A|B", "A\"B", "A<B", "A\tB"};
  for (const char* n : good) EXPECT_EQ(name_problem(sj::sjis(n)).message, "") << n;
  for (const char* n : bad) EXPECT_NE(name_problem(sj::sjis(n)).message, "") << n;
}

// The tests share one order: write the logs, survey them into the page table, set the two options,
// queue the answers, then start the run. Tests that go through several cases in a loop give each
// case its own folder, state and dialogs, so that no answer or page is carried over.
class OrganizeTest : public test::EngineTest {
 protected:
  // A small tree: an ordinary forum with a room and a closed room, HP and
  // PATIO logs, each with its index files.
  void small_tree() {
    // Seven double-byte characters and CR LF make 16 bytes in Shift_JIS, which is the size the
    // history line must show for this log.
    dir.write("FCOOK/ROOM01.TXT", sj::sjis("会議室１のログ\r\n"));
    dir.write("FCOOK/ROOM01.IDX", "i");
    dir.write("FCOOK/ROOM01.OIX", "o");
    dir.write("FCOOK/OR000123.TXT", "closed room\r\n");
    dir.write("FCOOK/OR000123.IDX", "i");
    dir.write("FCOOK/OLDRLIST.DAT", " 5 other\r\n123 this one\r\n");
    dir.write("HP/HPT00123.TXT", "hp log\r\n");
    dir.write("HP/HPT00123.HIX", "h");
    // An .IDX file belongs to an ordinary forum's log; HP uses .HIX, PATIO .PIX and .OPX. The .IDX
    // files beside the HP and PATIO logs are there to show that a deletion takes the extensions of
    // the log's own forum kind and no others.
    dir.write("HP/HPT00123.IDX", "not HP's");
    dir.write("PATIO/PAT00045.TXT", "patio log\r\n");
    dir.write("PATIO/PAT00045.PIX", "p");
    dir.write("PATIO/PAT00045.OPX", "q");
    dir.write("PATIO/PAT00045.IDX", "not PATIO's");
  }
  // A failed ASSERT leaves only this helper, not the test that called it, so the checks after the
  // call still run and may fail as a consequence.
  void survey() { ASSERT_EQ(SURVEY(state, services).result, SurveyResult::Done); }
  // Without a save folder or an archive name of its own, a surveyed page archives into the forum's
  // folder under the forum's name.
  std::string archive(const std::string& forum) { return fs::join(fs::join(dir.path(), forum), forum + ".LZH"); }
  // With KAKUNIN set the run asks before it deletes each archived log; with FNAME_IN set it asks
  // for each member name. With both off, the only question of a run without failures is the one
  // that starts it.
  void options(bool kakunin, bool fname_in) {
    state.KAKUNIN = kakunin;
    state.FNAME_IN = fname_in;
  }
};

TEST_F(OrganizeTest, RunArchivesDeletesAndRecords) {
  small_tree();
  // The bytes are read before the run, because the run deletes the log they are compared with.
  const std::string room = read("FCOOK/ROOM01.TXT");
  survey();
  options(false, false);
  dialogs.answer(Answer::Ok);
  RunReport r = ORGANIZE(state, services, entry_from_table(state));
  ASSERT_EQ(r.result, RunResult::Done) << r.error;
  EXPECT_EQ(r.archived, 4);
  EXPECT_EQ(r.failed, 0);
  // The confirmation lists the marked logs per page.
  ASSERT_FALSE(dialogs.asked().empty());
  // Closed-room, HP and PATIO logs are listed by their names without the extension, but ROOM01 is
  // shortened to its number 01. The text is UTF-8, unlike the names on disk.
  EXPECT_EQ(dialogs.asked()[0].text,
            "ログ整理を開始します、いいですか？\n\nFCOOK\t\t01 OR000123 \nHP\t\tHPT00123 \nPATIO\t\tPAT00045 \n");
  EXPECT_EQ(dialogs.asked()[0].buttons, Buttons::OkCancel);
  EXPECT_EQ(dialogs.asked().size(), 1u);

  EXPECT_EQ(test::member_bytes(archive("FCOOK"), "R01_0615.LOG"), room);
  EXPECT_EQ(test::member_bytes(archive("FCOOK"), "OR230615.LOG"), "closed room\r\n");
  EXPECT_EQ(test::member_bytes(archive("HP"), "HPT_0615.LOG"), "hp log\r\n");
  EXPECT_EQ(test::member_bytes(archive("PATIO"), "PAT_0615.LOG"), "patio log\r\n");
  // Logs and their own kind's index files are gone; the others stay.
  for (const char* gone : {"FCOOK/ROOM01.TXT", "FCOOK/ROOM01.IDX", "FCOOK/ROOM01.OIX", "FCOOK/OR000123.TXT",
                           "FCOOK/OR000123.IDX", "HP/HPT00123.TXT", "HP/HPT00123.HIX", "PATIO/PAT00045.TXT",
                           "PATIO/PAT00045.PIX", "PATIO/PAT00045.OPX", "FCOOK/R01_0615.LOG"})
    EXPECT_FALSE(has(gone)) << gone;
  EXPECT_TRUE(has("HP/HPT00123.IDX"));
  EXPECT_TRUE(has("PATIO/PAT00045.IDX"));
  // OR000123 has the room number 123, so the run drops the line that starts with 123 and leaves
  // the one for room 5.
  EXPECT_EQ(read("FCOOK/OLDRLIST.DAT"), " 5 other\r\n");
  EXPECT_FALSE(has("FCOOK/OLDRLIST.RNW"));

  const std::string d = dir.path();
  // Each line has the forum in 10 columns, the log's name right-aligned in 12, a blank, the size
  // right-aligned in 10, three blanks and the archive's path. The order is that of the pages and,
  // within a page, of the table.
  EXPECT_EQ(read("QOVRIM.LOG"), "1996-06-15  21:30:05\r\n"
                                "FCOOK       ROOM01.TXT         16   " + d + "/FCOOK/FCOOK.LZH\r\n"
                                "FCOOK     OR000123.TXT         13   " + d + "/FCOOK/FCOOK.LZH\r\n"
                                "HP        HPT00123.TXT          8   " + d + "/HP/HP.LZH\r\n"
                                "PATIO     PAT00045.TXT         11   " + d + "/PATIO/PATIO.LZH\r\n");
  EXPECT_EQ(progress.last(), MSG_ORGANIZE_DONE);
  // Every switch to busy must be followed by a switch back; a missing false would leave the
  // display busy after the work has ended.
  EXPECT_EQ(progress.busy_calls, (std::vector<bool>{true, false, true, false}));  // survey, run
}

// The answer decides about the log on disk alone. By the time the question comes the member is
// already in the archive, so after No the log exists in both places and still has its history
// line.
TEST_F(OrganizeTest, DeletionQuestionAnswers) {
  for (Answer a : {Answer::Yes, Answer::No}) {
    test::TempDir d;
    state = SharedState();
    state.LOGDIR = d.path();
    d.write("FCOOK/ROOM01.TXT", "log");
    d.write("FCOOK/ROOM01.IDX", "i");
    d.write("FCOOK/OR000007.TXT", "closed");
    d.write("FCOOK/OLDRLIST.DAT", "7 x\r\n");
    ScriptedDialogs sd;
    // The first answer starts the run; the other two go to the deletion questions, one for each of
    // the two logs. That also gives the three dialogs expected below.
    sd.answer(Answer::Ok).answer(a).answer(a);
    Services s{sd, clock, terminal, progress};
    SURVEY(state, s);
    options(true, false);
    RunReport r = ORGANIZE(state, s, entry_from_table(state));
    ASSERT_EQ(r.result, RunResult::Done);
    ASSERT_EQ(sd.asked().size(), 3u);
    EXPECT_EQ(sd.asked()[1].text, "削除しますか？\n\nFCOOK ROOM01.TXT");
    EXPECT_EQ(sd.asked()[1].buttons, Buttons::YesNo);
    const std::string arc = fs::join(d.path(), "FCOOK/FCOOK.LZH");
    EXPECT_EQ(test::member_bytes(arc, "R01_0615.LOG"), "log");
    const bool kept = a == Answer::No;
    // Log, index file and closed-room list share one fate: after No all of them stay, after Yes
    // all of them go.
    EXPECT_EQ(fs::exists(d.file("FCOOK/ROOM01.TXT")), kept);
    EXPECT_EQ(fs::exists(d.file("FCOOK/ROOM01.IDX")), kept);
    EXPECT_EQ(fs::exists(d.file("FCOOK/OLDRLIST.DAT")), kept);  // emptied and removed when deleted
    EXPECT_FALSE(fs::exists(d.file("FCOOK/R01_0615.LOG")));
    // The counters do not overlap. A log that was compressed but left on disk counts as kept and
    // not as archived, so archived means that the log itself is gone as well.
    EXPECT_EQ(r.kept, kept ? 2 : 0);
    EXPECT_EQ(r.archived, kept ? 0 : 2);
    auto t = LOAD_HISTORY(state.history_path());
    ASSERT_EQ(t.runs.size(), 1u);
    EXPECT_EQ(RUN_LINES(state.history_path(), t.runs[0]).size(), 2u);  // written in both cases
  }
}

// The deletion question waits while the terminal writes on into the log:
// what the archive holds is no longer the whole log, so the log stays.
TEST_F(OrganizeTest, LogWrittenWhileTheDeletionQuestionWaitsIsKept) {
  // The hook runs before the answer is given back, so the log changes after its bytes went into
  // the archive and before the run acts on the Yes. That is the one moment at which deleting it
  // would lose what was just written.
  class WritingDialogs : public ScriptedDialogs {
   public:
    std::function<void()> on_delete_question;
    Answer ask(std::string_view text, Buttons buttons, Icon icon, std::string_view title) override {
      if (text.starts_with(MSG_DELETE_QUESTION) && on_delete_question) on_delete_question();
      return ScriptedDialogs::ask(text, buttons, icon, title);
    }
  };
  struct Case {
    const char* what;
    std::string written;  // the log's bytes once the question is shown
  };
  // Both texts of the second case are 10 bytes long, so a comparison of sizes alone would not
  // notice the change and the log would be deleted.
  const Case cases[] = {
      {"a new message appended", "log line\r\nnew message\r\n"},
      {"rewritten, same size", "LOG LINE\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir d;
    state = SharedState();
    state.LOGDIR = d.path();
    d.write("FCOOK/ROOM01.TXT", "log line\r\n");
    WritingDialogs wd;
    wd.answer(Answer::Ok);  // start the run
    // Every question after the first is answered Yes. The log can then stay only because the run
    // finds it changed, not because the user declined.
    wd.set_fallback(Answer::Yes);
    wd.on_delete_question = [&] { d.write("FCOOK/ROOM01.TXT", c.written); };
    Services s{wd, clock, terminal, progress};
    SURVEY(state, s);
    options(true, false);
    RunReport r = ORGANIZE(state, s, entry_from_table(state));
    // A log that changed is a failure and not a kept one: the user asked for its deletion and did
    // not get it.
    EXPECT_EQ(r.archived, 0);
    EXPECT_EQ(r.failed, 1);
    EXPECT_EQ(test::slurp(d.file("FCOOK/ROOM01.TXT")), c.written);
    EXPECT_FALSE(fs::exists(d.file("FCOOK/R01_0615.LOG")));
  }
}

// A typed name is cut to eight characters and gets .LOG. A blank or cancelled input falls back to
// the dated name, and a refused name brings a message and the same input again.
TEST_F(OrganizeTest, MemberNamesTypedByHand) {
  // A reply of nullopt stands for a cancelled input. Each refused reply costs one message, so the
  // replies A/B, .., CON and OK need four inputs and three refusals.
  struct Case {
    std::vector<std::optional<std::string>> replies;
    const char* member;
    int refusals;
  };
  const Case cases[] = {
      {{"ABCDEFGHIJ"}, "ABCDEFGH.LOG", 0},
      {{"AB"}, "AB.LOG", 0},
      {{std::nullopt}, "R01_0615.LOG", 0},
      {{"   "}, "R01_0615.LOG", 0},
      {{"A/B", "..", "CON", "OK"}, "OK.LOG", 3},
      {{"A/B", std::nullopt}, "R01_0615.LOG", 1},
      {{"表示"}, "表示.LOG", 0},
  };
  for (const auto& c : cases) {
    test::TempDir d;
    state = SharedState();
    state.LOGDIR = d.path();
    d.write("FCOOK/ROOM01.TXT", "log");
    ScriptedDialogs sd;
    sd.answer(Answer::Ok);
    for (const auto& rep : c.replies) sd.reply(rep);
    Services s{sd, clock, terminal, progress};
    SURVEY(state, s);
    options(false, true);
    RunReport r = ORGANIZE(state, s, entry_from_table(state));
    ASSERT_EQ(r.result, RunResult::Done);
    EXPECT_EQ(test::member_names(fs::join(d.path(), "FCOOK/FCOOK.LZH")), std::vector<std::string>{sj::sjis(c.member)})
        << c.member;
    // Inputs and messages are recorded in one list. The question that starts the run has OK and
    // Cancel, so counting the dialogs with a single OK button finds the refusals alone.
    int inputs = 0, refusals = 0;
    for (const auto& a : sd.asked()) {
      if (a.is_input) {
        ++inputs;
        EXPECT_EQ(a.text, "FCOOK\n\n ROOM01.TXT");
        EXPECT_EQ(a.title, MSG_NAME_TITLE);
      } else if (a.buttons == Buttons::Ok) {
        ++refusals;
      }
    }
    EXPECT_EQ(inputs, static_cast<int>(c.replies.size())) << c.member;
    EXPECT_EQ(refusals, c.refusals) << c.member;
    EXPECT_FALSE(fs::exists(d.file("FCOOK/ROOM01.TXT")));
  }
}

// A dated name holds only month and day, so a second log of the same room on the same day asks for
// a member name that is already taken. The run must then fail for that log, because replacing the
// member would destroy the only copy of the first log.
TEST_F(OrganizeTest, SecondRunOnOneDayKeepsTheFirstMember) {
  dir.write("FCOOK/ROOM01.TXT", "first");
  dir.write("FCOOK/ROOM01.IDX", "i1");
  survey();
  options(false, false);
  // Three answers cover both runs: one start question each, and the message about the log that
  // could not be compressed in the second.
  dialogs.answer(Answer::Ok).answer(Answer::Ok).answer(Answer::Ok);
  ASSERT_EQ(ORGANIZE(state, services, entry_from_table(state)).archived, 1);
  dir.write("FCOOK/ROOM01.TXT", "second");
  dir.write("FCOOK/ROOM01.IDX", "i2");
  // The table still describes the first log, so the new one has to be surveyed before the second
  // run.
  survey();
  RunReport r = ORGANIZE(state, services, entry_from_table(state));
  EXPECT_EQ(r.result, RunResult::Done);
  EXPECT_EQ(r.failed, 1);
  EXPECT_EQ(test::member_bytes(archive("FCOOK"), "R01_0615.LOG"), "first");
  EXPECT_EQ(read("FCOOK/ROOM01.TXT"), "second");
  EXPECT_EQ(read("FCOOK/ROOM01.IDX"), "i2");
  EXPECT_FALSE(has("FCOOK/R01_0615.LOG"));
  const auto& told = dialogs.asked().back();
  // A search from the end that may match only at position 0 tests whether the text starts with the
  // given words; the reason follows after them and must name the member that was in the way.
  EXPECT_EQ(told.text.rfind("圧縮できませんでした\n\nFCOOK ROOM01.TXT", 0), 0u) << told.text;
  EXPECT_NE(told.text.find("R01_0615.LOG"), std::string::npos);
  // The next day's run adds its own member beside the first.
  clock.set("1996-06-16", "08:00:00");
  dialogs.answer(Answer::Ok);
  // No new survey is needed: the failed run left the log on disk and its entry in the table, so
  // the same page is organized again under the new date.
  EXPECT_EQ(ORGANIZE(state, services, entry_from_table(state)).archived, 1);
  EXPECT_EQ(test::member_bytes(archive("FCOOK"), "R01_0615.LOG"), "first");
  EXPECT_EQ(test::member_bytes(archive("FCOOK"), "R01_0616.LOG"), "second");
  // Three runs, the failed one with a header and no line.
  auto t = LOAD_HISTORY(state.history_path());
  ASSERT_EQ(t.runs.size(), 3u);
  // SPAN counts the header line too, so a run that recorded no log has a span of 1.
  EXPECT_EQ(t.runs[1].SPAN, 1);
}

// Whatever stops the archiving, the log and its index file must stay, no working file may be left,
// and the history may get its header but no line for the log. The run itself still ends as Done,
// since one failed log does not stop it.
TEST_F(OrganizeTest, FailuresKeepTheLogUnderItsOwnName) {
  // The page is given copydir and cfile after the survey, as if they had been read from a stored
  // table. An empty copydir keeps the folder the survey set. With make_copydir the folder exists
  // beforehand, so the refusal must come from its name and not from its absence.
  struct Case {
    const char* what;
    std::string copydir;  // "$D" stands for the log folder
    std::string cfile;
    const char* reason;  // part of the message
    bool make_copydir = false;
  };
  const Case cases[] = {
      {"save folder missing", "/nonexistent/folder", "FCOOK", "No such file or directory"},
      {"save folder relative", "../OUTSIDE", "FCOOK", "保存ディレクトリ ../OUTSIDE は相対パスです"},
      // A save folder read from the table: a NUL would cut the path to the
      // plain file $D/SAVE, a control character or a device name would
      // make a folder no archive name could be.
      {"save folder with a NUL", std::string("$D/SAVE\0/X", 10), "FCOOK", "制御文字を含む名前は保存情報に書けません"},
      {"save folder with a control character", "$D/SA\x01VE", "FCOOK", "制御文字を含む名前は保存情報に書けません", true},
      {"save folder through a device name", "$D/CON", "FCOOK", "装置名 CON は使えません", true},
      {"archive name with a separator", "", "A/B", "区切り文字"},
      {"archive name going up", "", "..%T", "「..」は使えません"},
      {"archive name of a dot", "", ".", "「.」だけの名前は使えません"},
      {"device name", "", "NUL", "装置名 NUL"},
      {"archive that is not an archive", "", "BROKEN", "に追加できませんでした（書庫ではありません"},
      {"archive that is a folder", "", "FOLDER", "に追加できませんでした（書庫ではありません"},
      {"archive holding a damaged member", "", "DAMAGED", "に追加できませんでした（書庫が壊れています（"
                                                         "the archive already holds a damaged member: OLD.LOG: CRC error"},
      {"blank archive name (a page never shown)", "", "", "書庫名がありません"},
  };
  for (const auto& c : cases) {
    test::TempDir d;
    state = SharedState();
    state.LOGDIR = d.path();
    d.write("FCOOK/ROOM01.TXT", "log");
    d.write("FCOOK/ROOM01.IDX", "i");
    d.write("FCOOK/BROKEN.LZH", "this is not an archive at all, just some text");
    // The fs calls return an error value, so false means success; the same holds for remove and
    // remove_tree in these tests.
    EXPECT_FALSE(fs::make_folder(d.file("FCOOK/FOLDER.LZH")));
    // A level-0 member OLD.LOG stored as -lh0- with the CRC of "old log\r\n",
    // its data changed to "old log-\n", and the end mark.
    d.write("FCOOK/DAMAGED.LZH", std::string("\x1d\x72-lh0-\x09\0\0\0\x09\0\0\0\0\0\xcf\x2c\x20\0\x07OLD.LOG\x75\x7c"
                                             "old log-\n\0", 41));
    ScriptedDialogs sd;
    Services s{sd, clock, terminal, progress};
    SURVEY(state, s);
    options(false, false);
    std::string copydir = c.copydir;
    // The log folder is a new temporary one for each case, so the table can only hold a marker for
    // it. Cases without the marker, such as the relative path, are used as written.
    if (copydir.rfind("$D", 0) == 0) copydir.replace(0, 2, d.path());
    if (c.make_copydir) {
      ASSERT_FALSE(fs::make_folder(copydir)) << c.what;
    }
    if (!copydir.empty()) state.PAGES[1].COPYDIR = sj::fixed(copydir, 80);
    // The field has a fixed width of eight, so the empty name of the last case is stored as blanks
    // and must be recognized as no name at all.
    state.PAGES[1].CFILE[1] = sj::fixed(c.cfile, 8);
    // ORGANIZE would check the page shown and ask first. Calling the run directly shows that it
    // refuses these names by itself, whichever way they got into the table.
    RunReport r = ARCHIVE_LOGS(state, s);
    EXPECT_EQ(r.result, RunResult::Done) << c.what;
    EXPECT_EQ(r.failed, 1) << c.what;
    EXPECT_EQ(fs::read_all(d.file("FCOOK/ROOM01.TXT")).value, std::optional<std::string>("log")) << c.what;
    EXPECT_TRUE(fs::exists(d.file("FCOOK/ROOM01.IDX"))) << c.what;
    EXPECT_FALSE(fs::exists(d.file("FCOOK/R01_0615.LOG"))) << c.what;
    if (!c.make_copydir) {
      // No folder may appear beside FCOOK: a path cut at its NUL would otherwise leave a SAVE
      // entry in the log folder.
      EXPECT_EQ(fs::list(d.path(), "*", fs::EntryKind::Folders).names, std::vector<std::string>{"FCOOK"}) << c.what;
    } else {
      EXPECT_TRUE(fs::list(copydir, "*", fs::EntryKind::Files).names.empty()) << c.what;
    }
    // Nothing beside the history, which names no archive.
    EXPECT_EQ(fs::list(d.path(), "*", fs::EntryKind::Files).names, std::vector<std::string>{"QOVRIM.LOG"}) << c.what;
    EXPECT_EQ(split_lines(*fs::read_all(d.file("QOVRIM.LOG"))).size(), 1u) << c.what;
    ASSERT_FALSE(sd.asked().empty());
    EXPECT_EQ(sd.asked().back().text.rfind(MSG_COMPRESS_FAILED, 0), 0u) << sd.asked().back().text;
    EXPECT_NE(sd.asked().back().text.find(c.reason), std::string::npos) << sd.asked().back().text;
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_NE(r.failures[0].find(c.reason), std::string::npos) << r.failures[0];
    EXPECT_EQ(fs::read_all(d.file("FCOOK/BROKEN.LZH")).value,
              std::optional<std::string>("this is not an archive at all, just some text"));
  }
}

// The refusals come in the order in which ORGANIZE meets them: terminal running, fault on the
// page, Cancel, archiver busy. None of them may touch a log or write the history, so the history
// file first appears with the last run below.
TEST_F(OrganizeTest, RefusalsBeforeTheRun) {
  small_tree();
  survey();
  // NifTerm running: the message, and nothing else.
  terminal.set(true);
  RunReport r = ORGANIZE(state, services, entry_from_table(state));
  EXPECT_EQ(r.result, RunResult::TerminalRunning);
  ASSERT_EQ(dialogs.asked().size(), 1u);
  EXPECT_EQ(dialogs.asked()[0].text, TERMINAL_RUNNING_MESSAGE);
  terminal.set(false);
  // A faulty name on the page shown: no question.
  PageEntry e = entry_from_table(state);
  // Seven characters are typed, but %T grows from two to four, so the name would be ABCDE9606 with
  // nine, one more than an archive name can have.
  e.names[0] = "ABCDE%T";
  r = ORGANIZE(state, services, e);
  EXPECT_EQ(r.result, RunResult::CheckFailed);
  // The row counts from 0 like the names of the entry, while the arrays of the page table are used
  // from 1.
  EXPECT_EQ(r.check.row, 0);
  EXPECT_EQ(dialogs.asked().size(), 1u);
  // Cancel: nothing at all.
  dialogs.answer(Answer::Cancel);
  EXPECT_EQ(ORGANIZE(state, services, entry_from_table(state)).result, RunResult::Cancelled);
  // Archiver busy: the message names the program holding it; no history
  // written, and the run does not end as finished.
  lzh::BusyLock lock;
  // The test holds the lock in its own process, so the message must show this program's name and
  // process number. It is released right after the refused run, or the last run of this test would
  // be refused too.
  ASSERT_TRUE(lock.acquire(1000));
  dialogs.answer(Answer::Ok);
  r = ORGANIZE(state, services, entry_from_table(state));
  lock.release();
  EXPECT_EQ(r.result, RunResult::ArchiverBusy);
  const std::string busy = dialogs.asked().back().text;
  EXPECT_EQ(busy.rfind("test_engine (PID " + std::to_string(::getpid()) + ") ", 0), 0u) << busy;
  EXPECT_NE(busy.find(MSG_ARCHIVER_BUSY), std::string::npos) << busy;
  EXPECT_EQ(progress.last(), busy);
  EXPECT_FALSE(has("QOVRIM.LOG"));
  EXPECT_TRUE(has("FCOOK/ROOM01.TXT"));
  // No marked log: a header line only.
  for (int i = 1; i <= state.PAGECOUNT; ++i)
    for (int j = 1; j <= 10; ++j) state.PAGES[i].HOZON[j] = 0;
  dialogs.answer(Answer::Ok);
  // Marking nothing is no error: the run is confirmed with an empty list, ends as Done and leaves
  // its header in the history.
  r = ORGANIZE(state, services, entry_from_table(state));
  EXPECT_EQ(r.result, RunResult::Done);
  EXPECT_EQ(dialogs.asked().back().text, "ログ整理を開始します、いいですか？\n\n");
  EXPECT_EQ(read("QOVRIM.LOG"), "1996-06-15  21:30:05\r\n");
}

// Rooms are matched by the value of the number at the start of a line, not by its text, and every
// matching line goes. A list that cannot be read as expected is left exactly as it was, with one
// message, rather than rewritten in part.
TEST_F(OrganizeTest, DropOldRoomByLeadingNumber) {
  struct Case {
    const char* file;
    std::optional<std::string> before;
    std::optional<std::string> after;  // nullopt: no file afterwards
    bool ok;
  };
  // For OR000123 the starts 123, blanks and 123, and 0123 all have the value 123 and are dropped;
  // 12 and 1234 share digits with it but are other rooms. A list that loses its last line is
  // removed. A final line without an end gets CR LF even when no line was dropped.
  const Case cases[] = {
      {"OR000123.TXT", "123 a\r\n  123 b\r\n0123 c\r\n 12 d\r\n1234 e\r\n", " 12 d\r\n1234 e\r\n", true},
      {"OR000045.TXT", "045 x\r\n  9 y\r\n", "  9 y\r\n", true},
      {"OR000009.TXT", "  9 only\r\n", std::nullopt, true},
      {"OR000009.TXT", std::nullopt, std::nullopt, true},
      {"OR000009.TXT", "  9 a\r\n\r\n 5 b\r\n", "  9 a\r\n\r\n 5 b\r\n", false},   // empty line
      {"OR000009.TXT", "  9 a\r\n 5\r\n", "  9 a\r\n 5\r\n", false},              // no blank after the number
      {"OR000009.TXT", " 7 last line without end", " 7 last line without end\r\n", true},
  };
  for (const auto& c : cases) {
    fs::ignore_error(fs::remove(dir.file("F/OLDRLIST.DAT")));  // a case without a list starts from none
    EXPECT_FALSE(fs::make_folder(dir.file("F")));
    if (c.before) dir.write("F/OLDRLIST.DAT", *c.before);
    ScriptedDialogs sd;
    Services s{sd, clock, terminal, progress};
    EXPECT_EQ(DROP_OLDROOM(state, s, "F", c.file), c.ok) << c.file;
    auto now = fs::read_all(dir.file("F/OLDRLIST.DAT"));
    EXPECT_EQ(now.value, c.after) << c.file;
    EXPECT_EQ(sd.asked().size(), c.ok ? 0u : 1u);
    // The new list is built under this name, and it must be gone after a refusal as well as after
    // a success.
    EXPECT_FALSE(fs::exists(dir.file("F/OLDRLIST.RNW")));
  }
}

// This command deletes the logs whose mark is 0, with their index files, and archives nothing.
// Unlike the organizing run it leaves the closed-room list alone and writes no history.
TEST_F(OrganizeTest, DeleteUnmarkedLogs) {
  small_tree();
  survey();
  // Unmark the closed room and the HP log.
  state.PAGES[page_of("FCOOK")].HOZON[2] = 0;
  // HOZON is the mark of a log, indexed from 1 in the order of the page. The FCOOK page lists
  // ROOM01 before OR000123, so slot 2 is the closed room.
  state.PAGES[page_of("HP")].HOZON[1] = 0;
  dialogs.answer(Answer::Ok);
  RunReport r = DELETE_UNMARKED(state, services, entry_from_table(state));
  EXPECT_EQ(r.result, RunResult::Done);
  EXPECT_EQ(r.deleted, 2);
  EXPECT_EQ(dialogs.asked()[0].text, "ログを削除します、準備いいですか？\n\nFCOOK\t\tOR000123 \nHP\t\tHPT00123 \n");
  EXPECT_FALSE(has("FCOOK/OR000123.TXT"));
  EXPECT_FALSE(has("FCOOK/OR000123.IDX"));
  EXPECT_FALSE(has("HP/HPT00123.HIX"));
  EXPECT_TRUE(has("HP/HPT00123.IDX"));
  EXPECT_TRUE(has("FCOOK/ROOM01.TXT"));
  EXPECT_EQ(read("FCOOK/OLDRLIST.DAT"), " 5 other\r\n123 this one\r\n");  // untouched
  EXPECT_FALSE(has("QOVRIM.LOG"));
  EXPECT_EQ(progress.last(), MSG_DELETE_LOGS_DONE);
  // Cancel deletes nothing.
  state.PAGES[page_of("PATIO")].HOZON[1] = 0;
  dialogs.answer(Answer::Cancel);
  EXPECT_EQ(DELETE_UNMARKED(state, services, entry_from_table(state)).result, RunResult::Cancelled);
  EXPECT_TRUE(has("PATIO/PAT00045.TXT"));
}

// A log's own name is never a pattern: "ROOM0?.TXT" (a name this file
// system allows) must not take ROOM01's index file with it; index files in
// another letter case are still found.
TEST_F(OrganizeTest, IndexFilesAreFoundByNameNotByPattern) {
  dir.write("FCOOK/ROOM01.TXT", "keep");
  dir.write("FCOOK/ROOM01.IDX", "i");
  dir.write("FCOOK/ROOM01.OIX", "o");
  dir.write("FCOOK/ROOM0?.TXT", "odd name");
  dir.write("FCOOK/ROOM02.TXT", "copied tree");
  dir.write("FCOOK/room02.idx", "i");
  survey();
  FORUMPAGE& page = state.PAGES[1];
  // The mark is set by comparing names and not by slot, so the test does not depend on where the
  // survey sorts the odd name.
  for (int j = 1; j <= page.RCOUNT; ++j) page.HOZON[j] = page.RNAME[j] == "ROOM01.TXT" ? 1 : 0;
  RunReport r = DELETE_LOGS(state, services);
  // ROOM0?.TXT and ROOM02.TXT are the two unmarked logs. Used as a pattern, ROOM0? would also
  // match ROOM01.IDX and ROOM01.OIX, which belong to the marked log and are checked last.
  EXPECT_EQ(r.deleted, 2);
  EXPECT_FALSE(has("FCOOK/ROOM0?.TXT"));
  EXPECT_FALSE(has("FCOOK/ROOM02.TXT"));
  EXPECT_FALSE(has("FCOOK/room02.idx"));
  for (const char* kept : {"FCOOK/ROOM01.TXT", "FCOOK/ROOM01.IDX", "FCOOK/ROOM01.OIX"}) EXPECT_TRUE(has(kept)) << kept;
}

namespace {
// A step stand-in that turns the log `blocked` into a folder just before
// the run deletes it.
std::function<void(const char*)> block_log(std::string blocked) {
  // The path is moved into the closure because the returned function outlives the parameter.
  return [blocked = std::move(blocked)](const char* what) {
    // The step hook learns only what kind of step comes next, not for which log, so the swap
    // happens at the first log removal. The test for a plain file keeps it from being done again
    // once the folder is there.
    if (std::string(what) == "remove log" && fs::is_file(blocked)) {
      // The file has to go first, since a folder cannot be made under a name that is in use.
      EXPECT_FALSE(fs::remove(blocked));
      EXPECT_FALSE(fs::make_folder(blocked));
    }
  };
}
}  // namespace

// A log that cannot be deleted (here a folder has taken its name) is not
// reported as done: the user is told, its index files and closed-room line
// stay, and an archived one still gets its history line.
TEST_F(OrganizeTest, ALogThatCannotBeDeletedIsReported) {
  dir.write("FCOOK/OR000123.TXT", "closed room");
  dir.write("FCOOK/OR000123.IDX", "i");
  dir.write("FCOOK/OLDRLIST.DAT", "123 this one\r\n");
  dir.write("FCOOK/ROOM02.TXT", "unmarked");
  dir.write("FCOOK/ROOM02.IDX", "i");
  survey();
  state.PAGES[1].HOZON[1] = 0;  // ROOM02 (sorted first), OR000123 stays marked
  options(false, false);
  const std::string blocked = path("FCOOK/OR000123.TXT");
  services.stand_ins.step = block_log(blocked);
  RunReport r = ARCHIVE_LOGS(state, services);
  services.stand_ins.step = {};
  EXPECT_EQ(r.result, RunResult::Done);
  // The member was written and has its history line, yet the log counts as failed and not as
  // archived because its deletion did not succeed.
  EXPECT_EQ(r.archived, 0);
  EXPECT_EQ(r.failed, 1);
  // ARCHIVE_LOGS does not ask before it starts and the deletion question is off, so the one dialog
  // is the report of the failure.
  ASSERT_EQ(dialogs.asked().size(), 1u);
  EXPECT_EQ(dialogs.asked()[0].text.rfind(std::string(MSG_NOT_DELETED) + "\n\nFCOOK OR000123.TXT\n", 0), 0u)
      << dialogs.asked()[0].text;
  EXPECT_TRUE(has("FCOOK/OR000123.IDX"));
  EXPECT_EQ(read("FCOOK/OLDRLIST.DAT"), "123 this one\r\n");
  EXPECT_EQ(test::member_bytes(path("FCOOK/FCOOK.LZH"), "OR230615.LOG"), "closed room");
  auto t = LOAD_HISTORY(state.history_path());
  ASSERT_EQ(t.runs.size(), 1u);
  EXPECT_EQ(RUN_LINES(state.history_path(), t.runs[0]).size(), 1u);

  // The deletion command: the same for an unmarked log.
  fs::ignore_error(fs::remove(blocked));  // a folder by now (the hook made it), which remove leaves
  services.stand_ins.step = block_log(path("FCOOK/ROOM02.TXT"));
  // OR000123 is still marked and therefore not touched by this command, so the single failure
  // counted below is ROOM02.
  r = DELETE_LOGS(state, services);
  services.stand_ins.step = {};
  EXPECT_EQ(r.deleted, 0);
  EXPECT_EQ(r.failed, 1);
  ASSERT_EQ(dialogs.asked().size(), 2u);
  EXPECT_EQ(dialogs.asked()[1].text.rfind(MSG_SOME_NOT_DELETED, 0), 0u) << dialogs.asked()[1].text;
  EXPECT_TRUE(has("FCOOK/ROOM02.IDX"));
}

TEST_F(OrganizeTest, RawLogsAndUploadFiles) {
  write_sample();  // 33 raw logs YYMMDD.LOG and MEMO.LOG; UPLOAD with *.STX and another file
  dir.write("12345.LOG", "five digits");
  dir.write("1234567.LOG", "seven digits: the first six are digits");
  dialogs.answer(Answer::Cancel);
  EXPECT_EQ(DELETE_RAW_LOGS(state, services).result, RunResult::Cancelled);
  const std::string q = dialogs.asked().back().text;
  EXPECT_EQ(q.rfind("生ログを削除します、準備いいですか？\n\n1234567.LOG\t", 0), 0u) << q;
  // The dialog text is UTF-8, in which など takes six bytes, so the tail is cut by byte length and
  // not by characters.
  EXPECT_EQ(q.substr(q.size() - std::string("など").size()), "など");
  // There are 34 logs to delete but only 31 tabs, so the question shows a shortened list and
  // closes it with など. The deletion is not shortened: it takes all 34.
  EXPECT_EQ(std::count(q.begin(), q.end(), '\t'), 31);
  EXPECT_EQ(std::count(q.begin(), q.end(), '\n'), 2 + 10);
  EXPECT_TRUE(has("1234567.LOG"));

  dialogs.answer(Answer::Ok);
  RunReport r = DELETE_RAW_LOGS(state, services);
  EXPECT_EQ(r.deleted, 34);
  EXPECT_EQ(fs::list(dir.path(), "*.LOG", fs::EntryKind::Files).names,
            (std::vector<std::string>{"12345.LOG", "MEMO.LOG"}));
  EXPECT_EQ(progress.last(), MSG_RAW_DONE);

  auto upload_before = fs::list(dir.file("UPLOAD"), "*", fs::EntryKind::Files).names;
  dialogs.answer(Answer::Ok);
  r = DELETE_UPLOAD(state, services);
  EXPECT_EQ(r.result, RunResult::Done);
  EXPECT_GT(r.deleted, 0);
  EXPECT_EQ(dialogs.asked().back().text.rfind("UPLOADファイルを削除します、準備いいですか？\n\n", 0), 0u);
  auto upload_after = fs::list(dir.file("UPLOAD"), "*", fs::EntryKind::Files).names;
  // The reported number must equal the real drop in files, so a file that could not be removed may
  // not be counted.
  EXPECT_EQ(upload_after.size(), upload_before.size() - static_cast<std::size_t>(r.deleted));
  EXPECT_TRUE(fs::list(dir.file("UPLOAD"), "*.STX", fs::EntryKind::Files).names.empty());
  EXPECT_EQ(progress.last(), MSG_UPLOAD_DONE);

  // No UPLOAD folder: no question, no message.
  EXPECT_FALSE(fs::remove_tree(dir.file("UPLOAD")));
  // The dialogs of the earlier commands are still in the list, so the test compares the count
  // before and after instead of expecting none.
  const auto asked = dialogs.asked().size();
  EXPECT_EQ(DELETE_UPLOAD(state, services).result, RunResult::NoFolder);
  EXPECT_EQ(dialogs.asked().size(), asked);
}

}  // namespace
}  // namespace qovrim::engine
