#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "shell/dialogs.h"
#include "shell/instance_lock.h"
#include "shell/services.h"
#include "shell/shared_state.h"
#include "support/testing.h"

using namespace qovrim;

TEST(SharedState, FixedFilesFollowLogdir) {
  SharedState s;
  s.LOGDIR = "/";
  EXPECT_EQ(s.ini_path(), "/QOVRIM.INI");
  EXPECT_EQ(s.help_path(), "/QOVRIM.HLP");
  s.LOGDIR = "/home/u/nif";
  EXPECT_EQ(s.table_path(), "/home/u/nif/QOVRIM.DT1");
  EXPECT_EQ(s.CURPAGE, 1);
  EXPECT_EQ(s.SURVEYED, 0);
}

TEST(ScriptedDialogs, AnswersInOrderThenFallsBack) {
  ScriptedDialogs d;
  d.answer(Answer::Yes).answer(Answer::No).reply(std::string("ABC"));
  EXPECT_EQ(d.ask("q1", Buttons::YesNo, Icon::Question), Answer::Yes);
  EXPECT_EQ(d.ask("note", Buttons::Ok, Icon::Exclamation), Answer::Ok);  // OK boxes take no answer
  EXPECT_EQ(d.ask("q2", Buttons::YesNoCancel, Icon::Question), Answer::No);
  EXPECT_EQ(d.ask("q3", Buttons::OkCancel, Icon::Exclamation), Answer::Cancel);
  EXPECT_EQ(d.input("name?", "t", "def"), std::optional<std::string>("ABC"));
  EXPECT_EQ(d.input("again?", "t", "def"), std::nullopt);
  EXPECT_EQ(d.texts(), (std::vector<std::string>{"q1", "note", "q2", "q3", "name?", "again?"}));
}

TEST(InstanceLock, SecondHolderIsRefused) {
  // A folder of this test's own: the system's temporary folder is shared
  // with every other program, another run of this test among them.
  test::TempDir runtime;
  const test::ScopedEnv place("XDG_RUNTIME_DIR", runtime.path());
  InstanceLock first("qovrim-locktest");
  ASSERT_TRUE(first.acquire());
  // Another process cannot take it while this one holds it.
  pid_t pid = fork();
  if (pid == 0) {
    InstanceLock second("qovrim-locktest");
    _exit(second.acquire() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  first.release();
  pid = fork();
  if (pid == 0) {
    InstanceLock second("qovrim-locktest");
    _exit(second.acquire() ? 0 : 1);
  }
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TerminalProbe, FixedProbeAnswersAsSet) {
  ScriptedDialogs d;
  FixedClock clock("2026-12-20", "10:00:00");
  FixedTerminalProbe probe(true);
  Services s{d, clock, probe};
  EXPECT_TRUE(TERMINAL_RUNNING(s));
  probe.set(false);
  EXPECT_FALSE(TERMINAL_RUNNING(s));
  // No NifTerm runs on a build machine.
  EXPECT_FALSE(ProcessTerminalProbe().running());
}

// The terminal is found by its program name as a process table shows it:
// the command word under a compatibility layer or the executable's name.
TEST(TerminalProbe, TerminalNameRule) {
  struct Case { const char* name; bool terminal; };
  const Case cases[] = {
      {"NIFTERM.EXE", true},
      {"nifterm.exe", true},
      {"NifTerm.Exe", true},
      {"C:\\NIFTERM\\NIFTERM.EXE", true},
      {"Z:\\Program Files\\NifTerm\\nifterm.exe", true},
      {"/home/u/.wine/drive_c/NIFTERM/NifTerm.exe", true},
      {"NIFTERM", false},
      {"NIFTERM.EXE.BAK", false},
      {"XNIFTERM.EXE", false},
      {"NIFTERM.EXE ", false},
      {"C:\\NIFTERM.EXE\\QOVRIM.EXE", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_terminal_name(c.name), c.terminal) << '"' << c.name << '"';
}
