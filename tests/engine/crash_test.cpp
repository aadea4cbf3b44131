// Killing the organizing run at any moment loses no log: every log is then
// either on disk under its own name with its bytes, or in its forum's
// archive under its dated name, decoding to the same bytes; an archive
// that exists always reads; and a later run finishes the work.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "engine/organize.h"
#include "engine/support/engine_fixture.h"
#include "engine/survey.h"
#include "support/error_check.h"

namespace qovrim::engine {
namespace {

int g_kill_at = 0;
int g_steps = 0;

void kill_at_step(const char* /*step*/) {
  if (++g_steps == g_kill_at) ::raise(SIGKILL);
}

class CrashTest : public test::EngineTest {
 protected:
  struct Log {
    std::string forum, name, bytes;
  };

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
  int run_child(const std::string& logdir, int kill_at, int kill_after_us) {
    pid_t pid = ::fork();
    if (pid == 0) {
      SharedState s;
      s.LOGDIR = logdir;
      s.KAKUNIN = false;
      s.FNAME_IN = false;
      ScriptedDialogs sd;
      Services sv{sd, clock, terminal, progress};
      SURVEY(s, sv);
      g_kill_at = kill_at;
      g_steps = 0;
      set_step_hook(kill_at > 0 ? kill_at_step : nullptr);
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
      const std::string archive = fs::join(folder, l.forum + ".LZH");
      auto member = test::member_bytes(archive, dated_name(l.forum, l.name, clock.date_text()));
      EXPECT_EQ(member, std::optional<std::string>(l.bytes)) << when << ": " << sj::to_utf8_lossy(l.name) << " lost";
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

  // A second run after the crash archives what is left; then no log is on
  // disk except those the archive refuses (a member of that name is there).
  void expect_recovery(const std::string& logdir, const std::vector<Log>& logs, const std::string& when) {
    SharedState s;
    s.LOGDIR = logdir;
    s.KAKUNIN = false;
    s.FNAME_IN = false;
    ScriptedDialogs sd;
    Services sv{sd, clock, terminal, progress};
    SURVEY(s, sv);
    set_step_hook(nullptr);
    RunReport r = ARCHIVE_LOGS(s, sv);
    EXPECT_EQ(r.result, RunResult::Done) << when << " " << r.error;
    expect_nothing_lost(logdir, logs, when + " (after the second run)");
    for (const auto& l : logs) {
      const std::string folder = fs::join(logdir, l.forum);
      EXPECT_FALSE(fs::exists(fs::join(folder, dated_name(l.forum, l.name, clock.date_text()))))
          << when << ": a working file was left behind";
    }
  }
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
    expect_recovery(d.path(), logs, when);
    if (HasFailure()) return;
  }
  EXPECT_GT(completed_at, 50);  // the run's steps were all reached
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
    expect_recovery(d.path(), logs, when);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace qovrim::engine
