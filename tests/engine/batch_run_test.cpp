// The organizing run with several logs to one archive: one archiver call
// per archive in which a failing log fails alone, and a run stopped by the
// user (中止) at any of its safe points, which leaves every log archived
// and recorded or untouched under its own name.
#include "engine/history.h"
#include "engine/organize.h"
#include "engine/support/engine_fixture.h"
#include "engine/survey.h"
#include "lzh/archive/writer.h"
#include "shell/aside.h"

#include <chrono>
#include <functional>
#include <thread>

namespace qovrim::engine {
namespace {

// Asks the run to stop once `when` says so (polled at the run's safe
// points), and records the steps it was shown.
class StoppingProgress : public test::RecordingProgress {
 public:
  std::function<bool(int poll, const std::vector<RunStep>& steps)> when;
  std::vector<RunStep> steps;
  int polls = 0;
  void step(const RunStep& where) override { steps.push_back(where); }
  bool cancel_requested() override {
    ++polls;
    return when && when(polls, steps);
  }
};

// A step stand-in that removes the working file `name` of `folder` when the
// archiver reaches its members.
std::function<void(const char*)> vanish_at_member(std::string folder, const char* name) {
  return [working = fs::join(folder, sj::sjis(name))](const char* what) {
    if (std::string(what) != "archive member") return;
    if (fs::exists(working)) fs::ignore_error(fs::remove(working));  // the log keeps its own name
  };
}

class BatchRunTest : public test::EngineTest {
 protected:
  struct Log {
    const char* forum;
    const char* name;
    const char* dated;
    std::string bytes;
  };

  // Three rooms of one forum and an HP log: two archives.
  std::vector<Log> tree(std::uint64_t big_room = 0) {
    std::vector<Log> logs = {
        {"FCOOK", "ROOM01.TXT", "R01_0615.LOG", "room one\r\n"},
        {"FCOOK", "ROOM02.TXT", "R02_0615.LOG", "room two\r\n"},
        {"FCOOK", "ROOM03.TXT", "R03_0615.LOG", "room three\r\n"},
        {"HP", "HPT00123.TXT", "HPT_0615.LOG", "hp board\r\n"},
    };
    if (big_room > 0) {
      sample::ForumLogOptions o;
      o.target_bytes = big_room;
      logs[1].bytes = sample::forum_log(o);
    }
    for (const auto& l : logs) {
      dir.write(std::string(l.forum) + "/" + l.name, l.bytes);
      const std::string base = std::string(l.forum) + "/" + std::string(l.name).substr(0, 8);
      dir.write(base + (std::string(l.forum) == "HP" ? ".HIX" : ".IDX"), "i");
    }
    EXPECT_EQ(SURVEY(state, services).result, SurveyResult::Done);
    state.KAKUNIN = false;
    state.FNAME_IN = false;
    return logs;
  }

  // An empty log folder again.
  void reset() {
    for (const char* f : {"FCOOK", "HP"}) fs::ignore_error(fs::remove_tree(dir.file(f)));  // absent the first time
    fs::ignore_error(fs::remove(state.history_path()));
    state = SharedState();
    state.LOGDIR = dir.path();
  }

  std::string archive_of(const Log& l) const { return fs::join(dir.file(l.forum), std::string(l.forum) + ".LZH"); }

  // Every log is archived (gone, its member decoding to its bytes, its
  // history line written) or untouched (there with its bytes and index
  // file, no member); no working file or new archive is left; the history
  // holds exactly the archived logs. Returns how many were archived.
  int expect_invariants(const std::vector<Log>& logs, const std::string& when) {
    auto t = LOAD_HISTORY(state.history_path());
    EXPECT_FALSE(t.runs.empty()) << when;
    std::vector<std::string> lines;
    if (!t.runs.empty()) {
      for (const auto& line : RUN_LINES(state.history_path(), t.runs.back())) lines.push_back(line);
    }
    int archived = 0;
    std::size_t line = 0;
    for (const auto& l : logs) {
      const std::string log = std::string(l.forum) + "/" + l.name;
      auto member = test::member_bytes(archive_of(l), l.dated);
      if (!has(log)) {
        ++archived;
        EXPECT_EQ(member, std::optional<std::string>(l.bytes)) << when << ": " << log << " lost";
        EXPECT_LT(line, lines.size()) << when << ": no history line for " << log;
        if (line < lines.size()) {
          EXPECT_NE(lines[line++].find(l.name), std::string::npos) << when << ": " << log;
        }
      } else {
        EXPECT_EQ(read(log), l.bytes) << when << ": " << log;
        EXPECT_FALSE(member.has_value()) << when << ": " << log << " archived but kept";
        EXPECT_TRUE(has(std::string(l.forum) + "/" + std::string(l.name).substr(0, 8) +
                        (std::string(l.forum) == "HP" ? ".HIX" : ".IDX")))
            << when << ": " << log;
      }
      EXPECT_FALSE(has(std::string(l.forum) + "/" + l.dated)) << when << ": working file left";
    }
    EXPECT_EQ(line, lines.size()) << when << ": history lines for logs not archived";
    for (const char* forum : {"FCOOK", "HP"})
      for (const auto& n : fs::list(dir.file(forum), "*", fs::EntryKind::Files).names)
        EXPECT_EQ(n.find(".new-"), std::string::npos) << when << ": " << n << " left";
    return archived;
  }
};

TEST_F(BatchRunTest, ALogFailingInTheMiddleOfItsArchiveFailsAlone) {
  auto logs = tree();
  services.stand_ins.step = vanish_at_member(dir.file("FCOOK"), "R02_0615.LOG");
  RunReport r = ARCHIVE_LOGS(state, services);
  services.stand_ins.step = {};
  EXPECT_EQ(r.result, RunResult::Done);
  EXPECT_EQ(r.archived, 3);
  EXPECT_EQ(r.failed, 1);
  ASSERT_EQ(dialogs.asked().size(), 1u);
  EXPECT_EQ(dialogs.asked()[0].text.rfind(std::string(MSG_COMPRESS_FAILED) + "\n\nFCOOK ROOM02.TXT\n", 0), 0u)
      << dialogs.asked()[0].text;
  EXPECT_EQ(test::member_names(archive_of(logs[0])), (std::vector<std::string>{"R01_0615.LOG", "R03_0615.LOG"}));
  EXPECT_EQ(expect_invariants(logs, "one log vanished"), 3);
  // The kept log goes in the next day.
  clock.set("1996-06-16", "08:00:00");
  SURVEY(state, services);
  r = ARCHIVE_LOGS(state, services);
  EXPECT_EQ(r.archived, 1);
  EXPECT_EQ(test::member_bytes(archive_of(logs[0]), "R02_0616.LOG"), std::optional<std::string>("room two\r\n"));
}

TEST_F(BatchRunTest, ProgressCountsTheLogsOfTheWholeRun) {
  auto logs = tree();
  StoppingProgress stopping;
  Services s{dialogs, clock, terminal, stopping};
  ASSERT_EQ(ARCHIVE_LOGS(state, s).archived, 4);
  std::vector<std::string> adding;
  for (const auto& st : stopping.steps) {
    EXPECT_EQ(st.count, 4);
    EXPECT_LE(st.bytes_done, st.bytes_total);
    const std::string shown = std::to_string(st.index) + " " + st.item;
    if (st.stage == STAGE_ADDING && (adding.empty() || adding.back() != shown)) adding.push_back(shown);
  }
  EXPECT_EQ(adding, (std::vector<std::string>{"1 FCOOK ROOM01.TXT", "2 FCOOK ROOM02.TXT", "3 FCOOK ROOM03.TXT",
                                              "4 HP HPT00123.TXT"}));
}

// Stopped at every safe point in turn (the k-th time the run asks), the
// run leaves each log archived or untouched; a further run finishes.
TEST_F(BatchRunTest, StoppedAtEverySafePoint) {
  int finished_at = 0;
  for (int k = 1; k < 100 && finished_at == 0; ++k) {
    reset();
    auto logs = tree();
    StoppingProgress stopping;
    stopping.when = [k](int poll, const std::vector<RunStep>&) { return poll >= k; };
    Services s{dialogs, clock, terminal, stopping};
    const std::string when = "stopped at poll " + std::to_string(k);
    RunReport r = ARCHIVE_LOGS(state, s);
    if (r.result == RunResult::Done) {
      finished_at = k;
    } else {
      ASSERT_EQ(r.result, RunResult::Interrupted) << when;
    }
    EXPECT_EQ(r.marked, 4);
    EXPECT_EQ(r.failed, 0) << when;
    EXPECT_EQ(expect_invariants(logs, when), r.archived) << when;
    SURVEY(state, services);
    EXPECT_EQ(ARCHIVE_LOGS(state, services).archived, 4 - r.archived) << when;
    if (HasFailure()) return;
  }
  EXPECT_GT(finished_at, 4);  // the run has a safe point per log at least
}

TEST_F(BatchRunTest, StoppedInsideALargeLog) {
  struct Case {
    const char* stage;
    bool wait_for_bytes;
  };
  const Case cases[] = {{STAGE_ADDING, true}, {STAGE_CHECKING, false}};
  for (const auto& c : cases) {
    reset();
    auto logs = tree(6u << 20);
    // The forum's archive exists already: it must stay as it was.
    dir.write("FCOOK/OLD.TXT", "old member\r\n");
    ASSERT_EQ(lzh::add_files(dir.file("FCOOK/FCOOK.LZH"), {{dir.file("FCOOK/OLD.TXT"), "OLD.LOG"}}, {}).ok(), true);
    const std::string before = read("FCOOK/FCOOK.LZH");
    StoppingProgress stopping;
    stopping.when = [&](int, const std::vector<RunStep>& steps) {
      if (steps.empty()) return false;
      const RunStep& last = steps.back();
      return last.item == "FCOOK ROOM02.TXT" && last.stage == c.stage && (!c.wait_for_bytes || last.bytes_done > 0);
    };
    Services s{dialogs, clock, terminal, stopping};
    RunReport r = ARCHIVE_LOGS(state, s);
    EXPECT_EQ(r.result, RunResult::Interrupted) << c.stage;
    EXPECT_EQ(r.archived, 0) << c.stage;
    EXPECT_EQ(read("FCOOK/FCOOK.LZH"), before) << c.stage;
    EXPECT_EQ(expect_invariants(logs, c.stage), 0);
  }
}

// As in a window: the work the run hands aside (the archive write, the
// recheck, the deletions and flushes) runs on a worker thread while the
// run's thread goes on with its passes; the run shows its progress and
// hears the stop only on its own thread, and ends as it does inline.
TEST_F(BatchRunTest, WorkRunAsideStillShowsProgressAndStops) {
  class AsideProgress : public StoppingProgress {
   public:
    std::thread::id own = std::this_thread::get_id();
    int asides = 0;
    bool elsewhere = false;  // progress shown or asked from another thread
    void run_aside(const std::function<void()>& work, const std::function<void()>& between) override {
      ++asides;
      run_on_worker(work, [&] { if (between) between(); }, std::chrono::milliseconds(1));
    }
    void step(const RunStep& where) override {
      elsewhere = elsewhere || std::this_thread::get_id() != own;
      StoppingProgress::step(where);
    }
    bool cancel_requested() override {
      elsewhere = elsewhere || std::this_thread::get_id() != own;
      return StoppingProgress::cancel_requested();
    }
  };
  struct Case {
    const char* what;
    const char* stage;  // stop once ROOM02 is seen at this stage with bytes done; nullptr: never
    RunResult result;
    int archived;
  };
  const Case cases[] = {
      {"whole run", nullptr, RunResult::Done, 4},
      {"stopped while compressing", STAGE_ADDING, RunResult::Interrupted, 0},
      {"stopped while reading back", STAGE_CHECKING, RunResult::Interrupted, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    auto logs = tree(6u << 20);
    AsideProgress aside;
    aside.when = [&](int, const std::vector<RunStep>& steps) {
      if (c.stage == nullptr || steps.empty()) return false;
      const RunStep& last = steps.back();
      return last.item == "FCOOK ROOM02.TXT" && last.stage == c.stage && last.bytes_done > 0;
    };
    Services s{dialogs, clock, terminal, aside};
    RunReport r = ARCHIVE_LOGS(state, s);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.archived, c.archived);
    EXPECT_GT(aside.asides, 0);
    EXPECT_FALSE(aside.elsewhere);
    bool big_shown = false;  // the large log's bytes, reported from the worker, shown here
    for (const auto& st : aside.steps) big_shown = big_shown || (st.item == "FCOOK ROOM02.TXT" && st.bytes_done > 0);
    EXPECT_TRUE(big_shown);
    EXPECT_EQ(expect_invariants(logs, c.what), r.archived);
  }
}

TEST_F(BatchRunTest, TheStatusLineSaysHowManyWereDone) {
  tree();
  StoppingProgress stopping;
  // Stop once the first archive is written: the HP log is the next.
  stopping.when = [](int, const std::vector<RunStep>& steps) {
    return !steps.empty() && steps.back().item == "HP HPT00123.TXT";
  };
  Services s{dialogs, clock, terminal, stopping};
  dialogs.answer(Answer::Ok);
  RunReport r = ORGANIZE(state, s, entry_from_table(state));
  EXPECT_EQ(r.result, RunResult::Interrupted);
  EXPECT_EQ(r.archived, 3);
  EXPECT_EQ(stopping.last(), std::string(MSG_ORGANIZE_INTERRUPTED) + "（3 / 4 件を保存しました）");
  EXPECT_TRUE(has("HP/HPT00123.TXT"));
}

// Dialogs that let the terminal write into a log while a message is shown.
class WritingDialogs : public ScriptedDialogs {
 public:
  std::function<void()> while_shown;
  Answer ask(std::string_view text, Buttons buttons, Icon icon, std::string_view title = {}) override {
    if (while_shown) while_shown();
    return ScriptedDialogs::ask(text, buttons, icon, title);
  }
};

// A log the terminal writes to after its member was read back, while the
// run still works on the logs before it (here: the failure of another log
// is on screen), keeps what was written: it is deleted only while it is
// what its member holds.
TEST_F(BatchRunTest, ALogWrittenToAfterItsMemberWasCheckedStays) {
  for (bool kakunin : {false, true}) {
    SCOPED_TRACE(kakunin ? "asking before deletion" : "deleting without asking");
    reset();
    auto logs = tree();
    state.KAKUNIN = kakunin;
    WritingDialogs d;
    d.set_fallback(Answer::Yes);
    bool written = false;
    d.while_shown = [&] {
      if (written) return;
      written = true;
      ASSERT_FALSE(fs::append(dir.file("FCOOK/ROOM03.TXT"), "written later\r\n"));
    };
    Services s{d, clock, terminal, progress};
    s.stand_ins.step = vanish_at_member(dir.file("FCOOK"), "R02_0615.LOG");
    RunReport r = ARCHIVE_LOGS(state, s);
    ASSERT_TRUE(written);
    EXPECT_EQ(r.result, RunResult::Done);
    ASSERT_TRUE(has("FCOOK/ROOM03.TXT")) << "the log went with what the terminal wrote into it";
    EXPECT_EQ(read("FCOOK/ROOM03.TXT"), "room three\r\nwritten later\r\n");
    EXPECT_FALSE(has("FCOOK/ROOM01.TXT"));
    EXPECT_EQ(r.failed, 2);
  }
}

// A log written to after it was compressed, before its member is read back
// (here: while the next log of its archive is compressed), fails alone, and
// leaves no member behind: the archive holds only the logs that went, and
// the log goes in on the next run of the same day.
TEST_F(BatchRunTest, ALogChangedBeforeItsReadBackLeavesNoMember) {
  auto logs = tree();
  StoppingProgress writing;
  bool written = false;
  writing.when = [&](int, const std::vector<RunStep>& steps) {
    if (!written && !steps.empty() && steps.back().item == "FCOOK ROOM03.TXT" && steps.back().stage == STAGE_ADDING) {
      written = true;
      EXPECT_FALSE(fs::append(dir.file("FCOOK/ROOM02.TXT"), "written later\r\n"));
    }
    return false;
  };
  Services s{dialogs, clock, terminal, writing};
  RunReport r = ARCHIVE_LOGS(state, s);
  ASSERT_TRUE(written);
  EXPECT_EQ(r.archived, 3);
  EXPECT_EQ(r.failed, 1);
  // Said as for a log written to while it was compressed.
  ASSERT_EQ(r.failures.size(), 1u);
  EXPECT_NE(r.failures[0].find("読み込み中にファイルが変わりました"), std::string::npos) << r.failures[0];
  EXPECT_EQ(read("FCOOK/ROOM02.TXT"), "room two\r\nwritten later\r\n");
  EXPECT_EQ(test::member_names(archive_of(logs[0])), (std::vector<std::string>{"R01_0615.LOG", "R03_0615.LOG"}));
  SURVEY(state, services);
  r = ARCHIVE_LOGS(state, services);
  EXPECT_EQ(r.archived, 1);
  EXPECT_EQ(r.failed, 0) << (r.failures.empty() ? "" : r.failures[0]);
  EXPECT_EQ(test::member_bytes(archive_of(logs[0]), "R02_0615.LOG"),
            std::optional<std::string>("room two\r\nwritten later\r\n"));
}

// A second organizing run in the same log folder while one goes on (two
// qovrim-cli, or one beside the window) is refused before it reads the
// first one's journal or touches a file.
TEST_F(BatchRunTest, ASecondRunInTheSameLogFolderIsRefused) {
  auto logs = tree();
  {
    fs::FolderLock first;
    ASSERT_TRUE(first.acquire(dir.path()));
    dir.write("QOVRIM.JNL", "the running run's journal\r\n");
    RunReport r = ARCHIVE_LOGS(state, services);
    EXPECT_EQ(r.result, RunResult::Stopped);
    EXPECT_EQ(r.error, MSG_RUN_IN_PROGRESS);
    EXPECT_EQ(dir.read("QOVRIM.JNL"), "the running run's journal\r\n");
    EXPECT_FALSE(has("QOVRIM.LOG"));
    for (const auto& l : logs) EXPECT_EQ(read(std::string(l.forum) + "/" + l.name), l.bytes);
    ASSERT_FALSE(fs::remove(dir.file("QOVRIM.JNL")));
  }
  // Once the first one has ended the folder is free.
  EXPECT_EQ(ARCHIVE_LOGS(state, services).archived, 4);
}

// Refused because another run works in the folder, the organizing button's
// run did nothing: its status line says why and never that the run has
// finished (a failure shown as success).
TEST_F(BatchRunTest, ARunRefusedForAnotherRunNeverEndsAsFinished) {
  auto logs = tree();
  fs::FolderLock first;
  ASSERT_TRUE(first.acquire(dir.path()));
  dialogs.answer(Answer::Ok);
  RunReport r = ORGANIZE(state, services, entry_from_table(state));
  EXPECT_EQ(r.error, MSG_RUN_IN_PROGRESS);
  EXPECT_EQ(progress.last(), MSG_RUN_IN_PROGRESS);
  EXPECT_NE(progress.last(), MSG_ORGANIZE_DONE);
  for (const auto& l : logs) EXPECT_EQ(read(std::string(l.forum) + "/" + l.name), l.bytes);
}

}  // namespace
}  // namespace qovrim::engine
