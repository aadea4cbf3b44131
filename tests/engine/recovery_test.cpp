// What a killed organizing run leaves, finished by the next run: a member
// that already holds the log, the journal of the killed run, temporary
// files beside archives and lists, QOVRIM's own files that are links, and
// the further member names of a board's logs of one day.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "engine/history.h"
#include "engine/journal.h"
#include "engine/member_names.h"
#include "engine/organize.h"
#include "engine/page.h"
#include "engine/recovery.h"
#include "engine/support/engine_fixture.h"
#include "engine/survey.h"
#include "lzh/api/busy_lock.h"

namespace qovrim::engine {
namespace {

// The id of a process that has ended.
int ended_pid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return static_cast<int>(pid);
}

class RecoveryTest : public test::EngineTest {
 protected:
  void SetUp() override { fresh(); }
  // A new log folder, and the state and answers of a new start.
  void fresh() {
    tree = std::make_unique<test::TempDir>();
    state = SharedState();
    state.LOGDIR = tree->path();
    state.KAKUNIN = false;
    state.FNAME_IN = false;
    dialogs = ScriptedDialogs();
  }
  test::TempDir& t() { return *tree; }
  std::unique_ptr<test::TempDir> tree;
  void survey() { ASSERT_EQ(SURVEY(state, services).result, SurveyResult::Done); }
  std::string archive(const std::string& forum) { return fs::join(fs::join(state.LOGDIR, forum), forum + ".LZH"); }
  RunReport run() {
    dialogs.answer(Answer::Ok);
    return ORGANIZE(state, services, entry_from_table(state));
  }
  std::string history_of(const std::string& forum, const char* rname, std::int32_t rlen) {
    return history_line(forum, rname, rlen, archive(forum));
  }
  // The journal a run killed on 1996-06-15 at 21:00:00 leaves, its header
  // at the start of QOVRIM.LOG.
  void killed_run(std::vector<JournalEntry> entries, const std::string& history_body = "") {
    Journal j;
    j.header = history_header("1996-06-15", "21:00:00");
    j.header_at = 0;
    j.entries = std::move(entries);
    t().write("QOVRIM.LOG", j.header + "\r\n" + history_body);
    ASSERT_FALSE(save_journal(t().path(), j));
  }
  JournalEntry entry(JournalState s, const char* forum, const char* log, const char* member, std::int32_t rlen) {
    return {s, forum, log, archive(forum), member, history_of(forum, log, rlen)};
  }
};

TEST_F(RecoveryTest, AMemberHoldingTheLogFinishesItOnTheSameDay) {
  // A run killed after its archive was read back: the member has the log's
  // bytes, the log and its index files and closed-room line are still there.
  struct Case {
    const char *forum, *log, *member, *index;
  };
  const Case cases[] = {
      {"FCOOK", "ROOM01.TXT", "R01_0615.LOG", "ROOM01.IDX"},
      {"FCOOK", "OR000123.TXT", "OR230615.LOG", "OR000123.OIX"},
      {"HP", "HPT00123.TXT", "HPT_0615.LOG", "HPT00123.HIX"},
  };
  for (const auto& c : cases) {
    test::TempDir d;
    state = SharedState();
    state.LOGDIR = d.path();
    const std::string log = std::string("log of ") + c.log + "\r\n";
    d.write(std::string(c.forum) + "/" + c.log, log);
    d.write(std::string(c.forum) + "/" + c.index, "i");
    d.write("FCOOK/OLDRLIST.DAT", "123 closed\r\n  9 other\r\n");
    d.write(std::string(c.forum) + "/" + c.forum + ".LZH", test::stored_archive({{"OLD.LOG", "old\r\n"}, {c.member, log}}));
    ScriptedDialogs sd;
    Services sv{sd, clock, terminal, progress};
    ASSERT_EQ(SURVEY(state, sv).result, SurveyResult::Done);
    sd.answer(Answer::Ok);
    RunReport r = ORGANIZE(state, sv, entry_from_table(state));
    EXPECT_EQ(r.result, RunResult::Done) << c.log;
    EXPECT_EQ(r.archived, 1) << c.log;
    EXPECT_EQ(r.failed, 0) << c.log << (r.failures.empty() ? "" : r.failures[0]);
    EXPECT_FALSE(fs::exists(d.file(std::string(c.forum) + "/" + c.log))) << c.log;
    EXPECT_FALSE(fs::exists(d.file(std::string(c.forum) + "/" + c.index))) << c.log;
    const std::string a = fs::join(fs::join(d.path(), c.forum), std::string(c.forum) + ".LZH");
    EXPECT_EQ(test::member_names(a), (std::vector<std::string>{"OLD.LOG", c.member})) << c.log;
    EXPECT_EQ(*fs::read_all(state.history_path()), history_header("1996-06-15", "21:30:05") + "\r\n" +
                                                       history_line(c.forum, c.log, static_cast<std::int32_t>(log.size()), a) +
                                                       "\r\n")
        << c.log;
    EXPECT_EQ(*fs::read_all(d.file("FCOOK/OLDRLIST.DAT")),
              std::string(c.log)[0] == 'O' ? "  9 other\r\n" : "123 closed\r\n  9 other\r\n");
    EXPECT_FALSE(fs::exists(journal_path(d.path())));
  }
}

TEST_F(RecoveryTest, TheJournalOfAKilledRunIsFinishedOnALaterDay) {
  // Each row: what the killed run had recorded and done, and what the next
  // day's run must leave.
  struct Case {
    const char* what;
    JournalState state;
    bool member_there, log_there, index_there, line_written;
    bool log_stays;      // the log is on disk after the run
    int lines_in_first;  // the killed run's history lines afterwards
  };
  const Case cases[] = {
      {"adding, archive written", JournalState::Adding, true, true, true, false, false, 1},
      {"adding, archive never written", JournalState::Adding, false, true, true, false, false, 0},
      {"deleting, log not yet deleted", JournalState::Deleting, true, true, true, false, false, 1},
      {"deleting, log deleted, index files left", JournalState::Deleting, true, false, true, false, false, 1},
      {"deleting, everything done but the journal", JournalState::Deleting, true, false, false, true, false, 1},
      {"keeping, history line missing", JournalState::Keeping, true, true, true, false, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    const std::string log = "closed room 123\r\n";
    if (c.log_there) t().write("FCOOK/OR000123.TXT", log);
    if (c.index_there) t().write("FCOOK/OR000123.IDX", "i");
    t().write("FCOOK/OLDRLIST.DAT", "123 closed\r\n  9 other\r\n");
    t().write("FCOOK/ROOM01.TXT", "room 1\r\n");
    if (c.member_there) t().write("FCOOK/FCOOK.LZH", test::stored_archive({{"OR230615.LOG", log}}));
    const std::string line = history_of("FCOOK", "OR000123.TXT", static_cast<std::int32_t>(log.size()));
    killed_run({entry(c.state, "FCOOK", "OR000123.TXT", "OR230615.LOG", static_cast<std::int32_t>(log.size()))},
               c.line_written ? line + "\r\n" : "");
    clock.set("1996-06-16", "08:00:00");
    survey();
    RunReport r = run();
    EXPECT_EQ(r.result, RunResult::Done) << r.error;
    EXPECT_EQ(r.failed, 0);
    EXPECT_FALSE(fs::exists(journal_path(t().path())));
    EXPECT_EQ(t().has("FCOOK/OR000123.TXT"), c.log_stays);
    EXPECT_EQ(t().has("FCOOK/OR000123.IDX"), c.log_stays);
    EXPECT_EQ(t().read("FCOOK/OLDRLIST.DAT"), c.log_stays ? "123 closed\r\n  9 other\r\n" : "  9 other\r\n");
    // Archived once: a log the killed run archived is not archived again
    // under the later day's name.
    const bool archived_before = c.member_there;
    EXPECT_EQ(test::member_bytes(archive("FCOOK"), "OR230616.LOG").has_value(), !archived_before);
    auto t = LOAD_HISTORY(state.history_path());
    ASSERT_EQ(t.runs.size(), 2u);
    auto first = RUN_LINES(state.history_path(), t.runs[0]);
    EXPECT_EQ(static_cast<int>(std::count(first.begin(), first.end(), line)), c.lines_in_first);
    auto second = RUN_LINES(state.history_path(), t.runs[1]);
    EXPECT_EQ(second.size(), archived_before ? 1u : 2u);  // ROOM01 (and the log when it was not archived)
  }
}

TEST_F(RecoveryTest, AnAddingLogIsArchivedOnlyByAMemberOfItsOwnBytes) {
  // The killed run had recorded the log as being added under a member
  // name, and the next run finds a member of that name that does not hold
  // the log. It is this log's member when it holds the log's first bytes
  // (the terminal wrote on into the log after the killed run): the log
  // stays and has its history line. Any other member is another log's (a
  // run of another log folder into the same save folder took the name
  // meanwhile): this log was never archived and gets no history line for
  // it; the run archives it as any other log.
  struct Case {
    const char* what;
    const char *forum, *log, *member;
    std::string log_bytes, member_bytes;
    int lines_in_killed_run;
    const char* archived_as;  // the member the run then archives it under, or nullptr: it stays
  };
  const Case cases[] = {
      {"the terminal wrote on into the log", "FCOOK", "ROOM01.TXT", "R01_0615.LOG", "room 1\r\nmore\r\n",
       "room 1\r\n", 1, nullptr},
      {"another folder's board log took the name", "HP", "HPT00123.TXT", "HPT_0615.LOG", "my board log\r\n",
       "another user's board log\r\n", 0, "HPT10615.LOG"},
      {"another folder's room log took the name", "FCOOK", "ROOM01.TXT", "R01_0615.LOG", "my room log\r\n",
       "another user's room log\r\n", 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    const std::string where = std::string(c.forum) + "/" + c.log;
    t().write(where, c.log_bytes);
    t().write(std::string(c.forum) + "/" + c.forum + ".LZH", test::stored_archive({{c.member, c.member_bytes}}));
    const auto rlen = static_cast<std::int32_t>(c.log_bytes.size());
    killed_run({entry(JournalState::Adding, c.forum, c.log, c.member, rlen)});
    survey();
    run();
    EXPECT_FALSE(fs::exists(journal_path(t().path())));
    EXPECT_EQ(test::member_bytes(archive(c.forum), c.member), c.member_bytes);
    const std::string line = history_of(c.forum, c.log, rlen);
    auto h = LOAD_HISTORY(state.history_path());
    ASSERT_EQ(h.runs.size(), 2u);
    auto killed = RUN_LINES(state.history_path(), h.runs[0]);
    EXPECT_EQ(static_cast<int>(std::count(killed.begin(), killed.end(), line)), c.lines_in_killed_run)
        << "a history line for a member that is not the log's";
    auto next = RUN_LINES(state.history_path(), h.runs[1]);
    if (c.archived_as) {
      EXPECT_FALSE(t().has(where));
      EXPECT_EQ(test::member_bytes(archive(c.forum), c.archived_as), c.log_bytes);
      EXPECT_EQ(next, std::vector<std::string>{with_member_name(line, c.archived_as)});
    } else {
      EXPECT_EQ(t().read(where), c.log_bytes);
      EXPECT_TRUE(next.empty());
    }
  }
}

TEST_F(RecoveryTest, TheReplayAsksBeforeDeletingWhenTheRunWouldHave) {
  // A log found archived but never asked about: with the question on, the
  // replay asks it; No keeps the log and writes its history line.
  t().write("FCOOK/ROOM01.TXT", "room 1\r\n");
  t().write("FCOOK/ROOM01.IDX", "i");
  t().write("FCOOK/FCOOK.LZH", test::stored_archive({{"R01_0615.LOG", "room 1\r\n"}}));
  killed_run({entry(JournalState::Adding, "FCOOK", "ROOM01.TXT", "R01_0615.LOG", 8)});
  survey();
  state.KAKUNIN = true;
  dialogs.answer(Answer::Ok).answer(Answer::No);
  RunReport r = ORGANIZE(state, services, entry_from_table(state));
  EXPECT_EQ(r.result, RunResult::Done) << r.error;
  EXPECT_EQ(r.kept, 1);
  ASSERT_EQ(dialogs.asked().size(), 2u);  // the run's question, the replay's; the log is not asked twice
  EXPECT_EQ(dialogs.asked()[1].text, "削除しますか？\n\nFCOOK ROOM01.TXT");
  EXPECT_TRUE(t().has("FCOOK/ROOM01.TXT"));
  EXPECT_TRUE(t().has("FCOOK/ROOM01.IDX"));
  auto t = LOAD_HISTORY(state.history_path());
  ASSERT_EQ(t.runs.size(), 2u);
  EXPECT_EQ(RUN_LINES(state.history_path(), t.runs[0]), std::vector<std::string>{history_of("FCOOK", "ROOM01.TXT", 8)});
}

TEST_F(RecoveryTest, ReplayLinesGoUnderACopyOfTheHeaderWhenItIsNoLongerLast) {
  t().write("FCOOK/FCOOK.LZH", test::stored_archive({{"R01_0615.LOG", "room 1\r\n"}}));
  killed_run({entry(JournalState::Deleting, "FCOOK", "ROOM01.TXT", "R01_0615.LOG", 8)});
  // Another run's header was added after the killed one.
  ASSERT_FALSE(fs::append(state.history_path(), history_header("1996-06-15", "21:10:00") + "\r\n"));
  survey();
  ASSERT_EQ(run().result, RunResult::Done);
  auto t = LOAD_HISTORY(state.history_path());
  ASSERT_EQ(t.runs.size(), 4u);
  EXPECT_EQ(t.runs[2].header, history_header("1996-06-15", "21:00:00"));
  EXPECT_EQ(RUN_LINES(state.history_path(), t.runs[2]), std::vector<std::string>{history_of("FCOOK", "ROOM01.TXT", 8)});
}

TEST_F(RecoveryTest, AJournalThatIsNotOursStopsTheRunAndStays) {
  for (const char* bytes : {"QOVRIM-JOURNAL 1\r\nRUN\tx\t0\r\nLOG\tZ\ta\tb\tc\td\te\r\n", "anything\r\n",
                            "QOVRIM-JOURNAL 1\r\nRUN\tx\t0\r\nLOG\tD\ta\tb\r\nEND\ta\tb\r\n"}) {
    t().write("FCOOK/ROOM01.TXT", "room 1\r\n");
    t().write("QOVRIM.JNL", bytes);
    survey();
    dialogs = ScriptedDialogs();
    RunReport r = run();
    EXPECT_EQ(r.result, RunResult::Stopped) << bytes;
    EXPECT_NE(r.error.find("QOVRIM.JNL"), std::string::npos) << r.error;
    EXPECT_EQ(t().read("QOVRIM.JNL"), bytes);
    EXPECT_TRUE(t().has("FCOOK/ROOM01.TXT"));
    EXPECT_FALSE(t().has("QOVRIM.LOG"));
  }
}

TEST(JournalTest, BytesReadBack) {
  Journal j;
  j.header = "1996-06-15  21:30:05";
  j.header_at = 123456789012ull;
  j.entries = {{JournalState::Adding, "FCOOK", "ROOM01.TXT", "/save/A B.LZH", "R01_0615.LOG", "line\twith tab %"},
               {JournalState::Deleting, sj::sjis("ホーム"), sj::sjis("ホーム会議室01.TXT"), "/s/HP.LZH", sj::sjis("旧010615.LOG"), "x"},
               {JournalState::Keeping, "F", "L", "A", "M", "H\r\n"}};
  const std::string bytes = journal_bytes(j);
  auto back = parse_journal(bytes);
  ASSERT_TRUE(back) << back.error.message;
  EXPECT_EQ(back->header, j.header);
  EXPECT_EQ(back->header_at, j.header_at);
  ASSERT_EQ(back->entries.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back->entries[i].state, j.entries[i].state);
    EXPECT_EQ(back->entries[i].forum, j.entries[i].forum);
    EXPECT_EQ(back->entries[i].log, j.entries[i].log);
    EXPECT_EQ(back->entries[i].archive, j.entries[i].archive);
    EXPECT_EQ(back->entries[i].member, j.entries[i].member);
    EXPECT_EQ(back->entries[i].history, j.entries[i].history);
  }
  // A last record cut by a crash is left out; later records of a log
  // replace its earlier ones, an END record removes it.
  auto cut = parse_journal(bytes.substr(0, bytes.size() - 1));
  ASSERT_TRUE(cut) << cut.error.message;
  EXPECT_EQ(cut->entries.size(), 2u);
  auto folded = parse_journal(bytes + journal_record({JournalState::Keeping, "FCOOK", "ROOM01.TXT", "a", "m", "h"}) +
                              journal_end_record("F", "L"));
  ASSERT_TRUE(folded) << folded.error.message;
  ASSERT_EQ(folded->entries.size(), 2u);
  EXPECT_EQ(folded->entries[0].state, JournalState::Keeping);
  EXPECT_EQ(folded->entries[0].history, "h");
  EXPECT_EQ(folded->entries[1].log, sj::sjis("ホーム会議室01.TXT"));
  // Bad escapes and offsets are not a journal.
  EXPECT_FALSE(parse_journal("QOVRIM-JOURNAL 1\r\nRUN\tx\t0\r\nLOG\tA\ta%4\tb\tc\td\te\r\n"));
  EXPECT_FALSE(parse_journal("QOVRIM-JOURNAL 1\r\nRUN\tx\t-1\r\n"));
}

// The journal file is read a block at a time: what it says is what the
// same bytes say at once, however its records fall across the blocks, and
// a file no run of ours could have written is refused without being held.
TEST(JournalTest, FileReadInBlocksAsItsBytesRead) {
  test::TempDir dir;
  auto header = [] { return std::string("QOVRIM-JOURNAL 1\r\nRUN\th\t7\r\n"); };
  auto log = [](const std::string& name, const std::string& history) {
    return journal_record({JournalState::Adding, "FCOOK", name, "/s/A.LZH", "M.LOG", history});
  };
  // Records of every length up to a few hundred bytes, so that their ends
  // fall on and around the 64 KiB block edges, and a record cut at the end.
  std::string across = header();
  for (std::size_t k = 0; across.size() < (200u << 10); ++k)
    across += log("ROOM" + std::to_string(k % 7) + ".TXT", std::string(k % 401 + 1, 'h'));
  across += "LOG\tA\tcut";
  // A CR LF split by the first block edge of the forward reading, and one
  // split by the first block edge of the search for the last line end
  // (the cut record after it as long as a block but one byte).
  std::string forward = header() + log("ROOM01.TXT", "z");
  const std::size_t fixed = log("ROOM02.TXT", "").size();
  forward += log("ROOM02.TXT", std::string((64u << 10) + 1 - forward.size() - fixed, 'w')) + log("ROOM03.TXT", "v");
  const std::string backward = header() + log("ROOM01.TXT", "z") + std::string((64u << 10) - 1, 'c');
  struct Case {
    const char* what;
    std::string bytes;
    bool ok;
    const char* reason;  // part of the refusal's text
  };
  const Case cases[] = {
      {"records across the blocks", across, true, ""},
      {"a line end on the reading's block edge", forward, true, ""},
      {"a line end on the search's block edge", backward, true, ""},
      {"lines ended by CR or LF alone", header() + "END\tFCOOK\tROOM09.TXT\n" + log("ROOM01.TXT", "h"), true, ""},
      {"no line end at all", std::string(3u << 20, 'a'), false, "行の終わり"},
      {"a line longer than any record", header() + std::string(1u << 20, 'a') + "\r\n", false, "長すぎます"},
      {"more logs than a table marks", [&] {
         std::string b = header();
         for (int k = 0; k <= MAXPAGE * ROWS_PER_PAGE; ++k) b += log("R" + std::to_string(k) + ".TXT", "h");
         return b;
       }(), false, "より多く"},
      {"not a journal", "QOVRIM-JOURNAL 2\r\nRUN\th\t7\r\n", false, "形式"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write(JOURNAL_FILE, c.bytes);
    auto loaded = load_journal(dir.path());
    auto parsed = parse_journal(c.bytes);
    ASSERT_EQ(loaded.ok(), c.ok) << loaded.error.message;
    if (!c.ok) {
      EXPECT_NE(loaded.error.message.find(c.reason), std::string::npos) << loaded.error.message;
      EXPECT_FALSE(parsed);
      EXPECT_NE(parsed.error.message.find(c.reason), std::string::npos) << parsed.error.message;
      continue;
    }
    ASSERT_TRUE(parsed) << parsed.error.message;
    EXPECT_EQ(journal_bytes(*loaded), journal_bytes(*parsed));
    EXPECT_EQ(loaded->header_at, 7u);
    EXPECT_FALSE(loaded->entries.empty());
  }
}

// A journal far larger than a run of ours can write (a file of the same
// name that is something else, or holes of a damaged disk) is refused as
// soon as its size is known: reading it through, a block at a time, would
// keep the run waiting for minutes. The file stays as it was.
TEST(JournalTest, AFileLargerThanAnyRunWritesIsRefusedUnread) {
  test::TempDir dir;
  const std::string path = dir.file(JOURNAL_FILE);
  ASSERT_EQ(::truncate(dir.write(JOURNAL_FILE, "").c_str(), 4ll << 30), 0);  // 4 GiB of holes
  auto loaded = load_journal(dir.path());
  ASSERT_FALSE(loaded.ok());
  EXPECT_NE(loaded.error.message.find("大きすぎます"), std::string::npos) << loaded.error.message;
  EXPECT_EQ(*fs::length(path), 4ull << 30);
}

TEST_F(RecoveryTest, OnlyTemporaryFilesOfOurFormsAreRemoved) {
  const std::string dead = std::to_string(ended_pid());
  struct Case {
    std::string name;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"FCOOK/.FCOOK.LZH.new-0123456789ab", true},
      {"FCOOK/.FCOOK.LZH.new", false},                 // the user's file
      {"FCOOK/.FCOOK.LZH.new-0123456789AB", false},    // capitals: not the writer's
      {"FCOOK/.FCOOK.LZH.new-0123456789abc", false},   // 13 digits
      {"FCOOK/.FCOOK.LZH.new-0123456789a", false},     // 11 digits
      {"FCOOK/.OTHER.LZH.new-0123456789ab", false},    // another archive's: that run opens it
      {"FCOOK/FCOOK.LZH.new-0123456789ab", false},     // no leading dot
      {"FCOOK/OLDRLIST.RNW.qovrim-tmp-" + dead, true},
      {"FCOOK/OLDRLIST.DAT.qovrim-tmp-" + dead, true},
      {"FCOOK/OLDRLIST.RNW.qovrim-tmp-1", false},      // a process that runs
      {"FCOOK/OLDRLIST.RNW.qovrim-tmp-", false},
      {"FCOOK/OLDRLIST.RNW.qovrim-tmp-12x", false},
      {"FCOOK/OLDRLIST.RNW.qovrim-tmp", false},
      {"FCOOK/OLDRLIST.RNW.qovrim-tmp-0" + dead, false},
      {"QOVRIM.JNL.qovrim-tmp-" + dead, true},
      {"QOVRIM.JNL.qovrim-tmp-x" + dead, false},
  };
  t().write("FCOOK/OR000123.TXT", "closed\r\n");
  t().write("FCOOK/OLDRLIST.DAT", "123 closed\r\n");
  for (const auto& c : cases) t().write(c.name, "user's bytes");
  survey();
  ASSERT_EQ(run().result, RunResult::Done);
  for (const auto& c : cases) {
    EXPECT_EQ(t().has(c.name), !c.removed) << c.name;
    if (!c.removed) {
      EXPECT_EQ(t().read(c.name), "user's bytes") << c.name;
    }
  }
}

TEST_F(RecoveryTest, ArchiveTemporariesStayWhileAnotherCommandHoldsTheLock) {
  t().write("FCOOK/.FCOOK.LZH.new-0123456789ab", "being written");
  lzh::BusyLock other;
  ASSERT_TRUE(other.acquire(0));
  EXPECT_EQ(remove_stale_temporaries(archive("FCOOK")), 0);
  EXPECT_TRUE(t().has("FCOOK/.FCOOK.LZH.new-0123456789ab"));
  other.release();
  EXPECT_EQ(remove_stale_temporaries(archive("FCOOK")), 1);
  EXPECT_FALSE(t().has("FCOOK/.FCOOK.LZH.new-0123456789ab"));
}

TEST_F(RecoveryTest, OwnFilesThatAreLinksAreNotWrittenThrough) {
  // QOVRIM.LOG or QOVRIM.JNL as a link to a file outside the log folder:
  // the run refuses, naming the file, and the target keeps its bytes.
  for (const char* own : {"QOVRIM.LOG", "QOVRIM.JNL"}) {
    SCOPED_TRACE(own);
    test::TempDir d, outside;
    state = SharedState();
    state.LOGDIR = d.path();
    d.write("FCOOK/ROOM01.TXT", "room 1\r\n");
    outside.write("target", "the user's own file\r\n");
    std::filesystem::create_symlink(outside.file("target"), d.file(own));
    ScriptedDialogs sd;
    Services sv{sd, clock, terminal, progress};
    ASSERT_EQ(SURVEY(state, sv).result, SurveyResult::Done);
    sd.answer(Answer::Ok);
    RunReport r = ORGANIZE(state, sv, entry_from_table(state));
    EXPECT_EQ(r.result, RunResult::Stopped);
    EXPECT_NE(r.error.find(own), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("シンボリックリンク"), std::string::npos) << r.error;
    EXPECT_EQ(*fs::read_all(outside.file("target")), "the user's own file\r\n");
    EXPECT_TRUE(std::filesystem::is_symlink(d.file(own)));
    EXPECT_TRUE(fs::exists(d.file("FCOOK/ROOM01.TXT")));
    EXPECT_FALSE(fs::exists(d.file("FCOOK/FCOOK.LZH")));
  }
  // A folder of that name is no file either.
  ASSERT_FALSE(fs::make_folder(t().file("QOVRIM.LOG")));
  EXPECT_TRUE(own_file_problem(t().file("QOVRIM.LOG")));
  EXPECT_FALSE(own_file_problem(t().file("QOVRIM.JNL")));  // missing is fine
}

TEST(BoardMemberNamesTest, FurtherNamesOfOneDay) {
  auto hp = board_member_names("HPT_0615.LOG");
  ASSERT_EQ(hp.size(), 36u);
  EXPECT_EQ(hp[0], "HPT_0615.LOG");
  EXPECT_EQ(hp[1], "HPT10615.LOG");
  EXPECT_EQ(hp[9], "HPT90615.LOG");
  EXPECT_EQ(hp[10], "HPTA0615.LOG");
  EXPECT_EQ(hp[35], "HPTZ0615.LOG");
  for (const auto& n : hp) {
    EXPECT_EQ(n.size(), 12u) << n;  // 8.3
    EXPECT_EQ(n.substr(n.size() - 8), "0615.LOG") << n;
    EXPECT_EQ(name_problem(n).message, "") << n;
  }
  // Double-byte names: the character before the date gives way, and the
  // dated name itself is not offered twice.
  auto old = board_member_names(sj::sjis("旧010615.LOG"));
  EXPECT_EQ(old[0], sj::sjis("旧010615.LOG"));
  EXPECT_EQ(old[1], sj::sjis("旧020615.LOG"));
  EXPECT_EQ(old.size(), 35u);
  EXPECT_EQ(std::count(old.begin(), old.end(), old[0]), 1);
}

TEST_F(RecoveryTest, BoardLogsOfOneDayTakeFurtherNames) {
  t().write("HP/HPT00123.TXT", "first board\r\n");
  t().write("HP/HPT00456.TXT", "second board\r\n");
  t().write("HP/HPT00789.TXT", "third board\r\n");
  t().write("HP/HPT00456.HIX", "h");
  survey();
  RunReport r = run();
  ASSERT_EQ(r.result, RunResult::Done) << r.error;
  EXPECT_EQ(r.archived, 3);
  EXPECT_EQ(r.failed, 0);
  EXPECT_EQ(test::member_names(archive("HP")), (std::vector<std::string>{"HPT_0615.LOG", "HPT10615.LOG", "HPT20615.LOG"}));
  EXPECT_EQ(test::member_bytes(archive("HP"), "HPT10615.LOG"), "second board\r\n");
  EXPECT_FALSE(t().has("HP/HPT00456.HIX"));
  // The first keeps the plain line; a further name follows the archive.
  EXPECT_EQ(t().read("QOVRIM.LOG"), history_header("1996-06-15", "21:30:05") + "\r\n" +
                                    history_of("HP", "HPT00123.TXT", 13) + "\r\n" +
                                    history_of("HP", "HPT00456.TXT", 14) + "\tHPT10615.LOG\r\n" +
                                    history_of("HP", "HPT00789.TXT", 13) + "\tHPT20615.LOG\r\n");
  // A later run of the same day goes on with the next name; the next day
  // starts again with the dated name.
  t().write("HP/HPT00999.TXT", "fourth\r\n");
  survey();
  ASSERT_EQ(run().archived, 1);
  EXPECT_EQ(test::member_bytes(archive("HP"), "HPT30615.LOG"), "fourth\r\n");
  clock.set("1996-06-16", "08:00:00");
  t().write("HP/HPT00123.TXT", "next day\r\n");
  survey();
  ASSERT_EQ(run().archived, 1);
  EXPECT_EQ(test::member_bytes(archive("HP"), "HPT_0616.LOG"), "next day\r\n");
}

TEST_F(RecoveryTest, ABoardLogAlreadyUnderAFurtherNameIsFinished) {
  // Killed after the second board log of the day reached its archive.
  t().write("HP/HPT00456.TXT", "second board\r\n");
  t().write("HP/HPT00456.HIX", "h");
  t().write("HP/HP.LZH", test::stored_archive({{"HPT_0615.LOG", "first board\r\n"}, {"HPT10615.LOG", "second board\r\n"}}));
  survey();
  RunReport r = run();
  EXPECT_EQ(r.archived, 1);
  EXPECT_EQ(r.failed, 0);
  EXPECT_FALSE(t().has("HP/HPT00456.TXT"));
  EXPECT_FALSE(t().has("HP/HPT00456.HIX"));
  EXPECT_EQ(test::member_names(archive("HP")), (std::vector<std::string>{"HPT_0615.LOG", "HPT10615.LOG"}));
}

// A journal names its logs by forum folder and log name inside LOGDIR; one
// whose names lead elsewhere (edited by hand, or written by something else)
// is not acted on: the run stops naming it, and nothing outside LOGDIR or
// in it is deleted or written.
TEST_F(RecoveryTest, AJournalNamingFilesOutsideTheLogFolderIsRefused) {
  test::TempDir outside;
  const std::string notes = "the user's notes\r\n";
  struct Case {
    const char* what;
    std::string forum, log, member;
  };
  const std::string up = "../" + fs::file_name(outside.path());
  const std::vector<Case> cases = {
      {"forum going up", up, "NOTES.TXT", "R01_0615.LOG"},
      {"absolute forum", outside.path(), "NOTES.TXT", "R01_0615.LOG"},
      {"log going up", "FCOOK", "../../" + fs::file_name(outside.path()) + "/NOTES.TXT", "R01_0615.LOG"},
      {"member with a folder", "FCOOK", "ROOM01.TXT", "../ROOM01.TXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    // Both under one parent, so that ".." from the log folder reaches it.
    ASSERT_EQ(fs::parent(outside.path()), fs::parent(t().path()));
    outside.write("NOTES.TXT", notes);
    outside.write("NOTES.IDX", "index");
    t().write("FCOOK/ROOM01.TXT", "room 1\r\n");
    // An archive holding the outside file's bytes, so that the deletion
    // would find its "member".
    outside.write("OUT.LZH", test::stored_archive({{"R01_0615.LOG", notes}, {"ROOM01.TXT", "room 1\r\n"}}));
    Journal j;
    j.header = history_header("1996-06-15", "21:00:00");
    j.entries = {{JournalState::Deleting, c.forum, c.log, outside.file("OUT.LZH"), c.member, "a line"}};
    t().write("QOVRIM.LOG", j.header + "\r\n");
    ASSERT_FALSE(save_journal(t().path(), j));
    survey();
    RunReport r = run();
    EXPECT_EQ(r.result, RunResult::Stopped);
    EXPECT_NE(r.error.find("QOVRIM.JNL"), std::string::npos) << r.error;
    EXPECT_EQ(outside.read("NOTES.TXT"), notes);
    EXPECT_TRUE(outside.has("NOTES.IDX"));
    EXPECT_EQ(t().read("FCOOK/ROOM01.TXT"), "room 1\r\n");
    EXPECT_EQ(t().read("QOVRIM.LOG"), j.header + "\r\n");
  }
}

// On a file system without second names the working file is a copy of the
// log. A run killed before its archive was written leaves that copy (or a
// part of it); the next run finishes the log instead of stopping on it.
TEST_F(RecoveryTest, AWorkingCopyLeftByAKilledRunIsRemoved) {
  const std::string log = "room 1 line\r\nroom 1 more\r\n";
  for (std::size_t copied : {log.size(), std::size_t{5}}) {
    SCOPED_TRACE(copied);
    fresh();
    t().write("FCOOK/ROOM01.TXT", log);
    t().write("FCOOK/R01_0615.LOG", log.substr(0, copied));
    killed_run({entry(JournalState::Adding, "FCOOK", "ROOM01.TXT", "R01_0615.LOG", static_cast<std::int32_t>(log.size()))});
    survey();
    RunReport r = run();
    EXPECT_EQ(r.result, RunResult::Done) << r.error;
    EXPECT_EQ(r.archived, 1);
    EXPECT_FALSE(t().has("FCOOK/R01_0615.LOG"));
    EXPECT_FALSE(t().has("FCOOK/ROOM01.TXT"));
    EXPECT_EQ(test::member_bytes(archive("FCOOK"), "R01_0615.LOG"), std::optional<std::string>(log));
  }
  // A file of that name that is no part of the log is the user's: it stays.
  fresh();
  t().write("FCOOK/ROOM01.TXT", log);
  t().write("FCOOK/R01_0615.LOG", "the user's own\r\n");
  killed_run({entry(JournalState::Adding, "FCOOK", "ROOM01.TXT", "R01_0615.LOG", static_cast<std::int32_t>(log.size()))});
  survey();
  EXPECT_EQ(run().result, RunResult::Stopped);
  EXPECT_EQ(t().read("FCOOK/R01_0615.LOG"), "the user's own\r\n");
  EXPECT_EQ(t().read("FCOOK/ROOM01.TXT"), log);
}

}  // namespace
}  // namespace qovrim::engine
