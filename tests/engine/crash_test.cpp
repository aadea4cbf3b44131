// Killing the organizing run at any moment loses no log: every log is then
// either on disk under its own name with its bytes, or in its forum's
// archive under its dated name, decoding to the same bytes; an archive
// that exists always reads; and the next run, on the same day or a later
// one, also when it is killed itself, finishes the work: it ends without
// a failure, every archived log is in its archive once, has exactly one
// history line, no index file and no closed-room line, and no temporary
// file of a run is left.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "engine/history.h"
#include "engine/member_names.h"
#include "engine/organize.h"
#include "engine/support/engine_fixture.h"
#include "engine/survey.h"
#include "support/error_check.h"

namespace qovrim::engine {
namespace {

class CrashTest : public test::EngineTest {
 protected:
  // The trees live in memory where the system has a memory file system: a
  // killed process leaves its written data in the page cache either way,
  // so every state a kill can leave is the same there, without the wait of
  // each flush to the disk (the run flushes every file it writes).
  void SetUp() override {
    if (const char* t = std::getenv("TMPDIR")) saved_tmpdir_ = t;
    std::error_code ec;
    if (std::filesystem::is_directory("/dev/shm", ec)) setenv("TMPDIR", "/dev/shm", 1);
  }
  void TearDown() override {
    if (saved_tmpdir_)
      setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  std::optional<std::string> saved_tmpdir_;

  struct Log {
    std::string forum, name, bytes;
  };

  // The names a log may have in its archive when archived on `date`.
  std::vector<std::string> names_of(const Log& l, const std::string& date) {
    const std::string dated = dated_name(l.forum, l.name, date);
    const bool board = l.forum == "HP" || l.forum == "PATIO";
    return board ? board_member_names(dated) : std::vector<std::string>{dated};
  }
  std::string archive_of(const std::string& logdir, const std::string& forum) {
    return fs::join(fs::join(logdir, forum), forum + ".LZH");
  }
  // How many members of the log's archive, under the names of the days
  // given, hold the log's bytes.
  int copies(const std::string& logdir, const Log& l, const std::vector<std::string>& dates) {
    int n = 0;
    for (const auto& date : dates)
      for (const auto& name : names_of(l, date))
        if (test::member_bytes(archive_of(logdir, l.forum), name) == std::optional<std::string>(l.bytes)) ++n;
    return n;
  }

  // The sample tree without its 25-room forum (the run stays short).
  std::vector<Log> make_tree(const test::TempDir& d) {
    sample::SampleOptions o;
    o.seed = 11;
    EXPECT_TRUE(test::succeeded(sample::write_sample_tree(d.path(), o)));
    EXPECT_FALSE(fs::remove_tree(fs::join(d.path(), "FGAME")));
    std::vector<Log> logs;
    for (const auto& f : sample::sample_forums()) {
      if (f.name == "FGAME") continue;
      for (const auto& n : f.logs) logs.push_back({f.name, n, *fs::read_all(fs::join(fs::join(d.path(), f.name), n))});
    }
    return logs;
  }

  // The run in a child process; returns the child's wait status.
  int run_child(const std::string& logdir, int kill_at, int kill_after_us, const std::string& date = kFirstDay) {
    clock.set(date, "21:30:05");
    pid_t pid = ::fork();
    if (pid == 0) {
      SharedState s;
      s.LOGDIR = logdir;
      s.KAKUNIN = false;
      s.FNAME_IN = false;
      ScriptedDialogs sd;
      Services sv{sd, clock, terminal, progress};
      SURVEY(s, sv);
      if (kill_at > 0)
        sv.stand_ins.step = [kill_at, steps = 0](const char* /*step*/) mutable {
          if (++steps == kill_at) ::raise(SIGKILL);
        };
      ARCHIVE_LOGS(s, sv);
      ::_exit(0);
    }
    if (kill_after_us >= 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(kill_after_us));
      ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }

  void expect_nothing_lost(const std::string& logdir, const std::vector<Log>& logs, const std::string& when) {
    for (const auto& l : logs) {
      const std::string folder = fs::join(logdir, l.forum);
      auto own = fs::read_all(fs::join(folder, l.name));
      if (own) {
        EXPECT_EQ(*own, l.bytes) << when << ": " << l.name << " changed";
        continue;
      }
      EXPECT_GE(copies(logdir, l, {kFirstDay, kNextDay}), 1) << when << ": " << sj::to_utf8_lossy(l.name) << " lost";
    }
    for (const auto& f : sample::sample_forums()) {
      const std::string archive = fs::join(fs::join(logdir, f.name), f.name + ".LZH");
      if (!fs::exists(archive)) continue;
      lzh::ArchiveReader reader;
      EXPECT_TRUE(reader.open(*fs::to_native(archive))) << when << ": " << f.name << ".LZH is damaged";
    }
    // The closed-room list is the old one or the new one, never a cut one.
    auto list = fs::read_all(fs::join(logdir, "FCOOK/OLDRLIST.DAT"));
    ASSERT_TRUE(list) << when;
    EXPECT_TRUE(*list == sj::sjis("  7 旧・十割そば打ち会議室\r\n 10 旧・ワインと地酒\r\n") ||
                *list == sj::sjis(" 10 旧・ワインと地酒\r\n"))
        << when;
  }

  // A run after the crash (on `date`) finishes the work: see the top.
  void expect_recovery(const std::string& logdir, const std::vector<Log>& logs, const std::string& when,
                       const std::string& date) {
    clock.set(date, "08:00:00");
    SharedState s;
    s.LOGDIR = logdir;
    s.KAKUNIN = false;
    s.FNAME_IN = false;
    ScriptedDialogs sd;
    Services sv{sd, clock, terminal, progress};
    SURVEY(s, sv);
    RunReport r = ARCHIVE_LOGS(s, sv);
    EXPECT_EQ(r.result, RunResult::Done) << when << " " << r.error;
    EXPECT_EQ(r.failed, 0) << when << ": " << (r.failures.empty() ? "" : r.failures[0]);
    expect_nothing_lost(logdir, logs, when + " (after the next run)");
    const std::string when2 = when + " (after the next run)";

    std::vector<std::string> history;
    if (auto h = fs::read_all(fs::join(logdir, "QOVRIM.LOG"))) history = split_lines(*h);
    std::map<std::string, std::vector<double>> archived_rooms;  // forum: rooms of archived closed-room logs
    for (const auto& l : logs) {
      const std::string folder = fs::join(logdir, l.forum);
      const std::string line =
          history_line(l.forum, l.name, static_cast<std::int32_t>(l.bytes.size()), archive_of(logdir, l.forum));
      const auto lines = std::count_if(history.begin(), history.end(), [&](const std::string& h) {
        return h == line || h.rfind(line + "\t", 0) == 0;
      });
      const std::string what = when2 + ": " + l.forum + " " + sj::to_utf8_lossy(l.name);
      if (fs::exists(fs::join(folder, l.name))) {
        // Only a log the table does not mark stays; it was never archived.
        EXPECT_EQ(lines, 0) << what;
        EXPECT_EQ(copies(logdir, l, {kFirstDay, kNextDay}), 0) << what;
        continue;
      }
      EXPECT_EQ(copies(logdir, l, {kFirstDay, kNextDay}), 1) << what << " is not archived exactly once";
      EXPECT_EQ(lines, 1) << what << " has " << lines << " history lines";
      const std::string base = l.name.substr(0, l.name.size() - 4);
      for (const char* ext : {".IDX", ".OIX", ".HIX", ".PIX", ".OPX"})
        EXPECT_FALSE(fs::exists(fs::join(folder, base + ext))) << what << ": " << ext << " left";
      if (l.name.rfind("OR", 0) == 0) archived_rooms[l.forum].push_back(sj::leading_value(l.name.substr(2)));
    }
    for (const auto& [forum, rooms] : archived_rooms) {
      auto list = fs::read_all(fs::join(fs::join(logdir, forum), "OLDRLIST.DAT"));
      if (!list) continue;
      for (const auto& line : split_lines(*list))
        for (double room : rooms)
          EXPECT_NE(sj::leading_value(sj::ltrim(line)), room) << when2 << ": " << forum << " keeps a closed-room line";
    }
    // Nothing of a run is left: no working file, journal or temporary file.
    static const std::regex ours(R"(^\..*\.new-[0-9a-f]{12}$|\.qovrim-tmp|^OLDRLIST\.RNW$|^QOVRIM\.JNL$)");
    for (const auto& e : std::filesystem::recursive_directory_iterator(logdir)) {
      const std::string n = e.path().filename().string();
      EXPECT_FALSE(std::regex_search(n, ours)) << when2 << ": " << e.path().string() << " left";
    }
    for (const auto& l : logs)
      for (const char* day : {kFirstDay, kNextDay})
        for (const auto& name : names_of(l, day))
          EXPECT_FALSE(fs::exists(fs::join(fs::join(logdir, l.forum), name))) << when2 << ": a working file was left";
  }

  static constexpr const char* kFirstDay = "1996-06-15";
  static constexpr const char* kNextDay = "1996-06-16";
};

TEST_F(CrashTest, KilledAtEveryStep) {
  int completed_at = 0;
  for (int n = 1; n < 1000 && completed_at == 0; ++n) {
    test::TempDir d;
    auto logs = make_tree(d);
    int status = run_child(d.path(), n, -1);
    if (WIFEXITED(status)) {
      completed_at = n;  // the run has fewer steps than n
    } else {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    const std::string when = "killed at step " + std::to_string(n);
    expect_nothing_lost(d.path(), logs, when);
    // Every other time the next run is on the next day.
    expect_recovery(d.path(), logs, when, n % 2 ? kNextDay : kFirstDay);
    if (HasFailure()) return;
  }
  EXPECT_GT(completed_at, 50);  // the run's steps were all reached
}

TEST_F(CrashTest, KilledAgainWhileFinishingTheKilledRun) {
  // The first run killed at step n, the run that finishes it at step m,
  // a third run completes.
  for (int n = 3, k = 0; n < 400; n += 7, ++k) {
    test::TempDir d;
    auto logs = make_tree(d);
    if (WIFEXITED(run_child(d.path(), n, -1))) break;
    const int m = 1 + k % 9;
    const std::string when = "killed at step " + std::to_string(n) + ", then at step " + std::to_string(m);
    run_child(d.path(), m, -1, k % 2 ? kNextDay : kFirstDay);
    expect_nothing_lost(d.path(), logs, when);
    expect_recovery(d.path(), logs, when, k % 2 ? kNextDay : kFirstDay);
    if (HasFailure()) return;
  }
}

TEST_F(CrashTest, KilledAtRandomMoments) {
  // How long one whole run takes here.
  test::TempDir probe;
  make_tree(probe);
  auto t0 = std::chrono::steady_clock::now();
  run_child(probe.path(), 0, -1);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
  for (int k = 0; k < 25; ++k) {
    test::TempDir d;
    auto logs = make_tree(d);
    const int at = static_cast<int>(whole * (k * 37 % 25) / 25);
    run_child(d.path(), 0, at);
    const std::string when = "killed after " + std::to_string(at) + " us";
    expect_nothing_lost(d.path(), logs, when);
    expect_recovery(d.path(), logs, when, k % 2 ? kNextDay : kFirstDay);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace qovrim::engine
