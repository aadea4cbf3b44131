// qovrim-cli over the log organizing engine, run as a program on generated
// log folders: the whole cycle, the refusals, and the deletion commands.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "engine/history.h"
#include "engine/support/engine_fixture.h"
#include "engine/organize.h"
#include "engine/saved_table.h"
#include "engine/survey.h"
#include "fs/fs.h"
#include "lzh/archive/archive.h"
#include "sample/sample.h"
#include "shell/services.h"
#include "support/testing.h"
#include "text/cp932.h"
#include "support/error_check.h"

namespace qovrim {
namespace {

// Gives the unpacked bytes of the first member with exactly this name. A path that cannot be
// converted, an archive that does not open, an extraction error and a missing name all give
// nullopt, so comparing with a filled optional fails in each case, while an empty member still
// differs from a missing one.
std::optional<std::string> member_bytes(const std::string& archive, const std::string& member) {
  struct Sink : lzh::ByteSink {
    std::string data;
    bool write(const std::uint8_t* src, std::size_t n) override {
      data.append(reinterpret_cast<const char*>(src), n);
      return true;
    }
  };
  auto native = fs::to_native(archive);
  lzh::ArchiveReader reader;
  if (!native || !reader.open(*native)) return std::nullopt;
  for (std::size_t i = 0; i < reader.members().size(); ++i) {
    if (reader.members()[i].name != member) continue;
    Sink sink;
    // A true result means an error here; whatever the sink had received by then is dropped.
    if (reader.extract(i, &sink)) return std::nullopt;
    return sink.data;
  }
  return std::nullopt;
}

// gtest builds a new fixture for each test, so a test may delete or spoil logs without touching
// the next one's tree.
class EngineCliTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so both folders exist here. The variable is
  // inherited by the programs that cli() starts and overwrites the value left by the test before,
  // whose lock folder was another one.
  EngineCliTest() {
    setenv("QOVRIM_LHA_LOCK", lock.file("lha.lock").c_str(), 1);
    sample::SampleOptions o;
    o.seed = 3;
    EXPECT_TRUE(test::succeeded(sample::write_sample_tree(dir.path(), o)));
  }

  // Runs qovrim-cli on the folder; stdout in *out, stderr in *err.
  int cli(const std::string& args, std::string* out = nullptr, std::string* err = nullptr) {
    // The error output is kept outside the log folder, so that it does not turn up among the files
    // the command works on.
    const std::string errfile = lock.file("stderr.txt");
    std::string o;
    // The shell splits args as it stands, so options and redirections can be passed in it; a path
    // inside it needs its own quotes, as the folder has here.
    int rc = test::run(test::bin_dir() + "/qovrim-cli --dir '" + dir.path() + "' " + args + " 2>'" + errfile + "'", &o);
    if (out) *out = o;
    if (err) *err = test::slurp(errfile);
    return rc;
  }

  std::string p(const std::string& forum, const std::string& name) const {
    return fs::join(fs::join(dir.path(), forum), name);
  }

  test::TempDir dir;
  test::TempDir lock{"qovrim-lock-"};
  // Read once per test, so the expected member names, archive paths and history line share one
  // date.
  const std::string today = SystemClock().date_text();
};

// Goes through survey, a table edited and saved, an unconfirmed run, a confirmed run and the
// history. The steps build on each other: the saved table decides what the run takes, and the
// history must show just that one run.
TEST_F(EngineCliTest, WholeCycleOnAGeneratedTree) {
  std::string out, err;
  ASSERT_EQ(cli("survey", &out, &err), 0) << err;
  // rfind with position 0 looks at the start only, so a result of 0 means that the output begins
  // with this text.
  EXPECT_EQ(out.rfind("page 1/8  FCOOK  save folder: " + dir.path() + "/FCOOK\n  ROOM01 ", 0), 0u) << out;
  EXPECT_NE(out.find("page 8/8  PATIO"), std::string::npos);
  EXPECT_NE(out.find("  ホーム会議室01.TXT "), std::string::npos);
  ASSERT_EQ(cli("survey --json", &out, &err), 0) << err;
  EXPECT_EQ(out.rfind("{\"logdir\":\"" + dir.path() + "\",\"forums\":6,\"pages\":[{\"page\":1,\"forum\":\"FCOOK\"", 0), 0u)
      << out;
  EXPECT_NE(out.find("{\"file\":\"OR000007.TXT\",\"shown\":\"OR000007.TXT\",\"size\":"), std::string::npos);

  // HP's two boards share a dated name (HPT_MMDD.LOG): the table gives the
  // second its own archive, as a user would.
  SharedState state;
  state.LOGDIR = dir.path();
  ScriptedDialogs dialogs;
  FixedTerminalProbe terminal;
  SystemClock clock;
  Services services{dialogs, clock, terminal};
  engine::SURVEY(state, services);
  struct Marked {
    std::string forum, name, bytes, archive;
  };
  // Filled before the run, because the logs are deleted by it and their bytes could not be read
  // for the comparison afterwards.
  std::vector<Marked> marked;
  // Pages and rows count from 1, so both loops include the upper bound.
  for (int i = 1; i <= state.PAGECOUNT; ++i) {
    auto& page = state.PAGES[i];
    for (int j = 1; j <= page.RCOUNT; ++j) {
      // The name is filled with blanks to eight characters. It must be set before archive_path is
      // called below, which then gives the changed archive for this row.
      if (page.RNAME[j] == "HPT00456.TXT") page.CFILE[j] = "HP2     ";
      // One row is unmarked as a counter-check: its log and index file must still be there after
      // the run.
      if (page.FORUM == "FPCUG" && page.RNAME[j] == "ROOM05.TXT") page.HOZON[j] = 0;
      if (page.HOZON[j] == 0) continue;
      marked.push_back({page.FORUM, page.RNAME[j], *fs::read_all(p(page.FORUM, page.RNAME[j])),
                        engine::archive_path(page, j, today)});
    }
  }
  // The result is true on an error. The program started next is a separate process and sees the
  // changes made to state only through this file.
  ASSERT_FALSE(engine::SAVE_TABLE(state));

  // Without --yes the run is not confirmed: nothing happens.
  EXPECT_NE(cli("organize", &out, &err), 0);
  EXPECT_NE(err.find("cancelled"), std::string::npos) << err;
  EXPECT_TRUE(fs::exists(p("FCOOK", "ROOM01.TXT")));
  EXPECT_FALSE(fs::exists(state.history_path()));

  ASSERT_EQ(cli("organize --yes", &out, &err), 0) << out << err;
  EXPECT_NE(out.find("archived " + std::to_string(marked.size()) + ", kept 0, failed 0"), std::string::npos) << out;
  for (const auto& m : marked) {
    // The two HP boards have the same dated name, so each log is looked up in its own archive; the
    // bytes tell whether the right one went in.
    EXPECT_EQ(member_bytes(m.archive, engine::dated_name(m.forum, m.name, today)), std::optional<std::string>(m.bytes))
        << m.forum << " " << sj::to_utf8_lossy(m.name);
    EXPECT_FALSE(fs::exists(p(m.forum, m.name))) << sj::to_utf8_lossy(m.name);
    // Drops the four bytes of the extension: ROOM01.TXT becomes ROOM01, to which the index
    // extensions are added. These bytes are plain ASCII, so this also holds for names with
    // Japanese characters.
    const std::string base = m.name.substr(0, m.name.size() - 4);
    for (const char* ext : {".IDX", ".OIX", ".HIX", ".PIX", ".OPX"})
      EXPECT_FALSE(fs::exists(p(m.forum, base + ext))) << sj::to_utf8_lossy(base) << ext;
  }
  EXPECT_TRUE(fs::exists(p("FPCUG", "ROOM05.TXT")));  // not marked
  EXPECT_TRUE(fs::exists(p("FPCUG", "ROOM05.IDX")));
  EXPECT_EQ(*fs::read_all(p("FPCUG", "OLDRLIST.DAT")), sj::sjis("  9 旧・ＭＩＤＩ会議室\r\n"));

  ASSERT_EQ(cli("history", &out, &err), 0) << err;
  EXPECT_EQ(out.rfind("1\t" + today + "  ", 0), 0u) << out;
  // One line stands for one run, so this also shows that the unconfirmed run above left no entry.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  ASSERT_EQ(cli("history 1", &out, &err), 0) << err;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), static_cast<long>(marked.size()));
  EXPECT_EQ(out.rfind("FCOOK       ROOM01.TXT ", 0), 0u) << out;
  EXPECT_NE(cli("history 2", &out, &err), 0);
  EXPECT_NE(err.find("there is no run 2"), std::string::npos);
}

// One log that fails must not stop the others: the status is 1 and the failed log keeps its index
// file, while the HP logs are archived and deleted.
TEST_F(EngineCliTest, ALogThatCannotBeArchivedFailsTheCommandAndStays) {
  std::string out, err;
  // The archive already holds another log under ROOM01's dated name: the
  // log may not replace it. Both HP boards go through, the second under
  // the day's further name.
  const std::string room = *fs::read_all(p("FCOOK", "ROOM01.TXT"));
  const std::string second = *fs::read_all(p("HP", "HPT00456.TXT"));
  const std::string dated = engine::dated_name("FCOOK", "ROOM01.TXT", today);
  // Puts a member with the same name but other contents in the way before the run.
  ASSERT_FALSE(fs::write_atomic(p("FCOOK", "FCOOK.LZH"), test::stored_archive({{dated, "another log\r\n"}})));
  EXPECT_EQ(cli("organize --yes", &out, &err), 1);
  // A single line break means a single message, so no other log was reported.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("1 log(s) could not be archived or deleted: FCOOK ROOM01.TXT"), std::string::npos) << err;
  EXPECT_EQ(*fs::read_all(p("FCOOK", "ROOM01.TXT")), room);
  EXPECT_TRUE(fs::exists(p("FCOOK", "ROOM01.IDX")));
  EXPECT_EQ(member_bytes(p("FCOOK", "FCOOK.LZH"), dated), std::optional<std::string>("another log\r\n"));
  EXPECT_FALSE(fs::exists(p("HP", "HPT00123.TXT")));
  EXPECT_FALSE(fs::exists(p("HP", "HPT00456.TXT")));
  // The first four characters of the dated name are replaced. If dated were R01_0614.LOG,
  // substr(4) would leave 0614.LOG and the member looked for would be HPT10614.LOG, next to
  // HPT_0614.LOG for the first board.
  EXPECT_EQ(member_bytes(p("HP", "HP.LZH"), "HPT1" + dated.substr(4)), std::optional<std::string>(second));
}

TEST_F(EngineCliTest, AClosedRoomListLeftUnchangedFailsTheCommand) {
  std::string out, err;
  // With one HP board left, no two logs share a dated name, and the list is the one thing that can
  // go wrong.
  ASSERT_EQ(fs::remove(p("HP", "HPT00456.TXT")).kind, fs::ErrorKind::None);
  const std::string list = *fs::read_all(p("FPCUG", "OLDRLIST.DAT")) + "\r\n";  // an empty line: unreadable
  ASSERT_FALSE(fs::write_atomic(p("FPCUG", "OLDRLIST.DAT"), list));
  EXPECT_EQ(cli("organize --yes", &out, &err), 1) << out;
  EXPECT_NE(err.find("error(s)"), std::string::npos) << err;
  EXPECT_EQ(*fs::read_all(p("FPCUG", "OLDRLIST.DAT")), list);
  EXPECT_NE(out.find(", failed 0"), std::string::npos) << out;  // the logs themselves went through
}

TEST_F(EngineCliTest, AFolderThatCannotBeReadIsNoEmptyTable) {
  const std::string missing = dir.file("NO_SUCH_FOLDER");
  // cli() would pass the fixture's own folder, so the command line is built here. Standard output
  // must stay empty, or a script reading it could take the failure for a folder without logs.
  for (const char* command : {"survey", "survey --json", "organize --yes", "delete-unmarked --yes", "delete-raw --yes",
                              "delete-upload --yes"}) {
    std::string out;
    const std::string errfile = lock.file("stderr.txt");
    int rc = test::run(test::bin_dir() + "/qovrim-cli --dir '" + missing + "' " + command + " 2>'" + errfile + "'", &out);
    EXPECT_EQ(rc, 1) << command;
    EXPECT_NE(test::slurp(errfile).find("the log folder cannot be read"), std::string::npos) << command;
    EXPECT_EQ(out, "") << command;
  }
}

TEST_F(EngineCliTest, KeepArchivesAndLeavesTheLogs) {
  std::string out, err;
  ASSERT_EQ(fs::remove(p("HP", "HPT00456.TXT")).kind, fs::ErrorKind::None);
  ASSERT_EQ(cli("organize --yes --keep", &out, &err), 0) << err;
  EXPECT_TRUE(fs::exists(p("FCOOK", "ROOM01.TXT")));
  EXPECT_TRUE(fs::exists(p("FCOOK", "ROOM01.IDX")));
  EXPECT_EQ(member_bytes(p("FCOOK", "FCOOK.LZH"), engine::dated_name("FCOOK", "ROOM01.TXT", today)),
            fs::read_all(p("FCOOK", "ROOM01.TXT")).value);
  // With --keep the logs are counted as kept and not as archived. The number belongs to the sample
  // tree less the log removed above, so a change to the sample changes it.
  EXPECT_NE(out.find("archived 0, kept 42, failed 0"), std::string::npos) << out;
}

TEST_F(EngineCliTest, RefusesWhileTheTerminalRuns) {
  // The probe's test switch stands for a running terminal (a real process
  // named NIFTERM.EXE would be seen by every test running beside this one).
  std::string out, err;
  // A first run without the switch creates the history file, which the refused run must then leave
  // as it is.
  int rc = cli("organize --yes", nullptr, nullptr);
  ASSERT_EQ(rc, 0);
  setenv("QOVRIM_TEST_TERMINAL_RUNNING", "1", 1);
  sample::SampleOptions o;
  o.seed = 4;
  // The first run deleted the logs it archived, so the tree is written again; otherwise the
  // refused run would have nothing to spare.
  ASSERT_TRUE(test::succeeded(sample::write_sample_tree(dir.path(), o)));
  const std::string history = *fs::read_all(fs::join(dir.path(), "QOVRIM.LOG"));
  rc = cli("organize --yes", &out, &err);
  // Taken back directly after the run, before a check can leave the test, since the variable would
  // otherwise reach programs started by later tests.
  unsetenv("QOVRIM_TEST_TERMINAL_RUNNING");
  EXPECT_NE(rc, 0);
  EXPECT_EQ(err, "qovrim-cli: NifTerm を終了してからログ整理して下さい\n");
  EXPECT_TRUE(fs::exists(p("FCOOK", "ROOM01.TXT")));
  EXPECT_EQ(*fs::read_all(fs::join(dir.path(), "QOVRIM.LOG")), history);
}

TEST_F(EngineCliTest, DeletionCommands) {
  std::string out, err;
  auto raw = fs::list(dir.path(), "*.LOG", fs::EntryKind::Files).names;
  // Makes sure there is something to delete, so that the checks below cannot pass on an empty
  // folder.
  ASSERT_GT(raw.size(), 30u);
  EXPECT_NE(cli("delete-raw", &out, &err), 0);
  EXPECT_NE(err.find("cancelled"), std::string::npos);
  EXPECT_EQ(fs::list(dir.path(), "*.LOG", fs::EntryKind::Files).names, raw);
  ASSERT_EQ(cli("delete-raw --yes", &out, &err), 0) << err;
  // MEMO.LOG matches the same pattern and has to survive.
  EXPECT_EQ(fs::list(dir.path(), "*.LOG", fs::EntryKind::Files).names, std::vector<std::string>{"MEMO.LOG"});

  ASSERT_EQ(cli("delete-upload --yes", &out, &err), 0) << err;
  EXPECT_TRUE(fs::list(fs::join(dir.path(), "UPLOAD"), "*.STX", fs::EntryKind::Files).names.empty());
  // Removes the folder itself to show that a missing UPLOAD is reported but still ends with status
  // 0.
  EXPECT_FALSE(fs::remove_tree(fs::join(dir.path(), "UPLOAD")));
  ASSERT_EQ(cli("delete-upload --yes", &out, &err), 0) << err;
  EXPECT_NE(out.find("there is no UPLOAD folder"), std::string::npos);

  // Unmarked in the saved table: deleted with its index files, nothing else.
  SharedState state;
  state.LOGDIR = dir.path();
  ScriptedDialogs dialogs;
  FixedTerminalProbe terminal;
  SystemClock clock;
  Services services{dialogs, clock, terminal};
  engine::SURVEY(state, services);
  state.PAGES[1].HOZON[2] = 0;  // FCOOK ROOM02
  ASSERT_FALSE(engine::SAVE_TABLE(state));
  ASSERT_EQ(cli("delete-unmarked --yes", &out, &err), 0) << err;
  EXPECT_NE(out.find("deleted 1"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(p("FCOOK", "ROOM02.TXT")));
  EXPECT_FALSE(fs::exists(p("FCOOK", "ROOM02.IDX")));
  EXPECT_TRUE(fs::exists(p("FCOOK", "ROOM01.TXT")));
  // The deletion commands write no history, which is why the history command below has nothing to
  // show and fails.
  EXPECT_FALSE(fs::exists(fs::join(dir.path(), "QOVRIM.LOG")));
  EXPECT_NE(cli("history", &out, &err), 0);
  EXPECT_EQ(err, "qovrim-cli: 履歴はありません\n");
}

// Past the shell's file-size limit (ulimit -f) a write fails: the run says
// why and leaves neither a temporary file nor a cut archive, the log stays.
// Another program holds the archiver: the log run and the mail run are
// refused with a message naming it, fail with a non-zero status, and never
// say they finished.
TEST_F(EngineCliTest, ABusyArchiverRefusesTheRunsAndNoneEndsAsFinished) {
  if (test::run("command -v flock >/dev/null") != 0) GTEST_SKIP() << "no flock program";
  std::string owners;
  ASSERT_EQ(cli("mail list", &owners), 0);
  const std::string owner = owners.substr(0, owners.find(' '));
  test::TempDir to;
  std::string pid;
  // The job's own output goes to /dev/null, so just the process number printed by echo lands in
  // pid. The lock is held for 30 seconds unless killed earlier.
  ASSERT_EQ(test::run("flock '" + lock.file("lha.lock") + "' sleep 30 >/dev/null 2>&1 & echo $!", &pid), 0);
  // Waits at most 100 times 20 ms, two seconds, for the file. It exists slightly before it is
  // locked, hence the further pause.
  for (int i = 0; i < 100 && !fs::exists(lock.file("lha.lock")); ++i) ::usleep(20000);
  ::usleep(100000);
  const std::string commands[] = {"organize --yes", "mail organize --owner " + owner + " --to '" + to.path() + "'"};
  for (const auto& c : commands) {
    SCOPED_TRACE(c);
    std::string out, err;
    EXPECT_EQ(cli(c + " </dev/null", &out, &err), 1);
    EXPECT_NE((out + err).find("別のプログラム が書庫を使用中です"), std::string::npos) << out << err;
    EXPECT_EQ((out + err).find("ログ整理終了しました"), std::string::npos) << out << err;
    EXPECT_EQ((out + err).find("メール整理終了しました"), std::string::npos) << out << err;
  }
  test::run("kill " + pid);
  EXPECT_EQ(fs::list(to.path(), "*", fs::EntryKind::Files).names.size(), 0u);
}

// A lock folder others may enter (no runtime folder, and the temporary
// folder's qovrim-UID left mode 0777): the organizing run and the archiver
// both refuse it and say why, neither of them calls it busy.
TEST(LockFolder, ANotPrivateLockFolderIsNamedByEveryProgram) {
  test::TempDir dir, tmp{"qovrim-tmp-"};
  const std::string log = dir.write("LOG/FCOOK/ROOM01.TXT", "room one\r\n");
  ASSERT_FALSE(fs::make_folder(dir.file("SAVE")));
  // A saved table written by hand: one page whose first row sends ROOM01.TXT to the archive FCOOK
  // in SAVE, followed by nine rows without a log.
  std::string line = "FCOOK;" + dir.file("SAVE") + "; 1;ROOM01.TXT; 1;FCOOK;";
  for (int j = 2; j <= 10; ++j) line += "; 1;;";
  dir.write("LOG/QOVRIM.DT1", " 1 \r\n 1 \r\n" + line + "\r\n");
  const std::string folder = tmp.file("qovrim-" + std::to_string(::geteuid()));
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // mkdir's mode is cut by the umask (0777 under 022 gives 0755), so the open mode has to be set
  // by chmod.
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  // The lock variable must be removed because the fixture sets it in this same process, and with
  // it the program would not turn to the temporary folder.
  const std::string env = "env -u QOVRIM_LHA_LOCK -u XDG_RUNTIME_DIR TMPDIR='" + tmp.path() + "' ";
  const std::string commands[] = {
      env + test::bin_dir() + "/qovrim-cli --dir '" + dir.file("LOG") + "' organize --yes",
      env + test::bin_dir() + "/qovrim-lha a '" + dir.file("SAVE/X.LZH") + "' '" + log + "'",
  };
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    std::string out;
    EXPECT_EQ(test::run(command + " </dev/null 2>&1", &out), 1);
    EXPECT_NE(out.find("not private"), std::string::npos) << out;
    EXPECT_NE(out.find(folder), std::string::npos) << out;
    EXPECT_EQ(out.find("busy"), std::string::npos) << out;
    EXPECT_EQ(test::slurp(log), "room one\r\n");
    EXPECT_FALSE(fs::exists(dir.file("SAVE/X.LZH")));
  }
}

TEST(FileSizeLimit, WriteTooLargeFailsWithTheReasonAndLeavesNoTemporaryFile) {
  test::TempDir dir, lock{"qovrim-lock-"};
  std::string bytes(300000, '\0');
  std::uint32_t x = 12345;  // incompressible: the archive must outgrow the limit
  // Unsigned arithmetic wraps at 32 bits, and the top byte is taken because the low bits of such a
  // generator repeat quickly. The first state is 3554416254, which gives the byte 211.
  for (char& c : bytes) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  const std::string log = dir.write("LOG/FCOOK/ROOM01.TXT", bytes);
  ASSERT_FALSE(fs::make_folder(dir.file("SAVE")));
  std::string line = "FCOOK;" + dir.file("SAVE") + "; 1;ROOM01.TXT; 1;FCOOK;";
  for (int j = 2; j <= 10; ++j) line += "; 1;;";
  dir.write("LOG/QOVRIM.DT1", " 1 \r\n 1 \r\n" + line + "\r\n");
  const std::string env = "QOVRIM_LHA_LOCK='" + lock.file("lha.lock") + "' ";
  const std::string commands[] = {
      env + test::bin_dir() + "/qovrim-cli --dir '" + dir.file("LOG") + "' organize --yes",
      env + test::bin_dir() + "/qovrim-lha a '" + dir.file("SAVE/X.LZH") + "' '" + log + "'",
  };
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    std::string out;
    // The limit holds for this shell and what it starts, not for the test itself. Counted in
    // blocks of 512 or 1024 bytes, depending on the shell, 100 is 51200 or 102400 bytes, well
    // below the 300000 of the log.
    EXPECT_EQ(test::run("ulimit -f 100; " + command + " </dev/null 2>&1", &out), 1);
    // Passing the limit raises SIGXFSZ, which by default ends the process. This text and status 1
    // can only come from a program that outlives the signal and reports the failed write.
    EXPECT_NE(out.find("File too large"), std::string::npos) << out;
    EXPECT_EQ(fs::list(dir.file("SAVE"), "*", fs::EntryKind::Files).names, std::vector<std::string>{});
    EXPECT_EQ(test::slurp(log), bytes);
  }
}

}  // namespace
}  // namespace qovrim

namespace qovrim {
namespace {

// Ctrl-C (SIGINT) in the middle of a large log: the run drops the new
// archive and ends with status 130, the log untouched; stderr, not a
// terminal here, gets the closing message and no progress line.
TEST(OrganizeInterrupt, SigintStopsTheRunInsideALog) {
  test::TempDir dir;
  test::TempDir lock("qovrim-lock-");
  const std::string log = fs::join(fs::join(dir.path(), "FBIG"), "ROOM01.TXT");
  ASSERT_FALSE(fs::make_folder(fs::join(dir.path(), "FBIG")));
  sample::ForumLogOptions o;
  // 62914560 bytes, so that the archiving lasts long enough to be caught in the middle.
  o.target_bytes = 60u << 20;
  const fs::Error written = sample::write_forum_log(log, o);
  ASSERT_FALSE(written) << written.message;
  const auto before = fs::length(log).value;
  const std::string errfile = lock.file("stderr.txt");
  // Started by fork and not by test::run, because the test needs the process number and must go on
  // while the program works. Variables and redirections set in the child leave the test's own
  // untouched.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("QOVRIM_LHA_LOCK", lock.file("lha.lock").c_str(), 1);
    int fd = ::open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    // If the program cannot be started, the child leaves by _exit with 127, so it does not run on
    // into the test's checks, and the status check below fails.
    const std::string bin = test::bin_dir() + "/qovrim-cli";
    ::execl(bin.c_str(), "qovrim-cli", "--dir", dir.path().c_str(), "organize", "--yes", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Wait until the new archive is being written, then interrupt.
  bool writing = false;
  // Looks every 10 ms, for about 30 seconds at most, for a file with .new- in its name.
  for (int i = 0; i < 3000 && !writing; ++i) {
    for (const auto& n : fs::list(fs::join(dir.path(), "FBIG"), "*", fs::EntryKind::Files).names)
      writing = writing || n.find(".new-") != std::string::npos;
    if (!writing) ::usleep(10000);
  }
  ASSERT_TRUE(writing);
  ::kill(pid, SIGINT);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The program must end by itself and not be killed by the signal; 130 is the shell's usual 128
  // plus 2 for SIGINT.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_EQ(fs::length(log).value, before);
  EXPECT_EQ(fs::list(fs::join(dir.path(), "FBIG"), "*", fs::EntryKind::Files).names,
            std::vector<std::string>{"ROOM01.TXT"});
  const std::string err = test::slurp(errfile);
  // The whole of stderr is compared, so a progress line would fail here too. The message counts 0
  // of 1 logs as saved.
  EXPECT_EQ(err, "qovrim-cli: ログ整理を中止しました（0 / 1 件を保存しました）\n");
}

}  // namespace
}  // namespace qovrim
