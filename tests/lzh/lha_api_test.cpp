// The four archiver entry points with the command lines the program's
// callers build: "a", "l" and "e", results and the listing columns.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "fs/fs.h"
#include "lzh/api/busy_lock.h"
#include "lzh/api/lha_api.h"
#include "lzh/support/lzh_testing.h"
#include "support/testing.h"
#include "text/cp932.h"

namespace {

namespace stdfs = std::filesystem;
using namespace qovrim;
using namespace qovrim::lzh;

int run_lha(const std::string& command, std::string* out = nullptr, int size = 32767) {
  std::string buffer(static_cast<std::size_t>(size), ' ');
  int r = LHA(command, buffer, size);
  if (out) *out = buffer;
  return r;
}

// The member lines of a listing, as the contents window cuts them.
std::vector<std::string> lines(const std::string& buffer) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t lf; (lf = buffer.find('\n', start)) != std::string::npos; start = lf + 1)
    out.push_back(buffer.substr(start, lf - start));
  return out;
}

class LhaApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // A lock of this test's own, so that other suites running at the same
    // time are not taken as busy.
    LhaSetBackGroundMode(0);
    LhaSetCursorMode(1);
  }
  qovrim::test::TempDir tmp_;
  std::string lock_ = tmp_.file("lha.lock");
  qovrim::test::ScopedEnv lock_env_{"QOVRIM_LHA_LOCK", lock_};
};

TEST_F(LhaApi, AddListExtractRoundTrip) {
  // Folder with a blank and a Japanese name, as the organizing run passes it.
  std::string folder = fs::join(tmp_.path(), sj::sjis("ログ 保存"));
  ASSERT_FALSE(fs::make_folder(folder));
  std::string log1 = "message one\r\n" + sj::sjis("日本語のログ\r\n");
  std::string log2(5000, 'x');
  std::string f1 = fs::join(folder, "R01_0614.LOG");
  std::string f2 = fs::join(folder, sj::sjis("旧230615.LOG"));
  ASSERT_FALSE(fs::write_atomic(f1, log1));
  ASSERT_FALSE(fs::write_atomic(f2, log2));
  std::string archive = fs::join(folder, "MES9606.LZH");

  ASSERT_FALSE(LhaGetRunning());
  EXPECT_EQ(run_lha("a " + lha_quote(archive) + " " + lha_quote(f1), nullptr, 80), 0);
  // A second file goes in beside the first; the callers pass paths unquoted.
  EXPECT_EQ(run_lha("a " + archive + " " + f2, nullptr, 80), 0);

  std::string listing;
  ASSERT_EQ(run_lha("l " + archive, &listing), 0);
  auto ls = lines(listing);
  ASSERT_EQ(ls.size(), 2u) << listing;
  EXPECT_EQ(sj::mid(ls[0], 3, 12), "R01_0614.LOG");
  EXPECT_EQ(sj::mid(ls[1], 3, 12), sj::sjis("旧230615.LOG") + " ");
  EXPECT_EQ(sj::trim(sj::mid(ls[0], 15, 14)), std::to_string(log1.size()));
  EXPECT_EQ(sj::trim(sj::mid(ls[1], 15, 14)), "5000");
  // Date and time of the file, at 43 to 59.
  std::string stamp = sj::mid(ls[0], 43, 17);
  EXPECT_TRUE(sj::is_date(stamp.substr(0, 10))) << stamp;
  EXPECT_EQ(stamp.substr(10, 2), "  ") << stamp;
  EXPECT_EQ(stamp[14], ':') << stamp;
  EXPECT_EQ(listing.size(), 32767u) << "the buffer keeps its size";

  // "e" + archive + " " + folder ending in the separator + " " + member,
  // the member name blank-padded to 12 characters as the list gives it.
  std::string out = fs::join(tmp_.path(), "out dir");
  ASSERT_FALSE(fs::make_folder(out));
  std::string out_sep = out + fs::separator();
  EXPECT_EQ(run_lha("e " + archive + " " + out_sep + " " + sj::mid(ls[0], 3, 12), nullptr, 128), 0);
  EXPECT_EQ(run_lha("e " + lha_quote(archive) + " " + lha_quote(out_sep) + " " + sj::mid(ls[1], 3, 12), nullptr, 128), 0);
  EXPECT_EQ(*fs::read_all(fs::join(out, "R01_0614.LOG")), log1);
  EXPECT_EQ(*fs::read_all(fs::join(out, sj::sjis("旧230615.LOG"))), log2);
}

TEST_F(LhaApi, FailuresReturnNonZeroAndLeaveTheArchive) {
  std::string f = tmp_.write("R01_0614.LOG", "first\r\n");
  std::string archive = tmp_.file("A.LZH");
  ASSERT_EQ(run_lha("a " + archive + " " + f), 0);
  std::string before = *fs::read_all(archive);

  // A member of the same name is never replaced silently.
  ASSERT_FALSE(fs::write_atomic(f, "changed\r\n"));
  EXPECT_NE(run_lha("a " + archive + " " + f), 0);
  EXPECT_NE(run_lha("a " + archive + " " + tmp_.file("r01_0614.log")), 0) << "missing file";
  EXPECT_EQ(*fs::read_all(archive), before);

  std::string out = tmp_.file("o");
  ASSERT_FALSE(fs::make_folder(out));
  const std::string cases[] = {
      "l " + tmp_.file("NONE.LZH"),                                  // no archive
      "e " + archive + " " + out + fs::separator() + " NOPE.LOG",    // no member
      "e " + archive + " " + tmp_.file("nofolder") + fs::separator() + " R01_0614.LOG",
      "x " + archive,                                                // not a command of the entry point
      "",
  };
  for (const auto& c : cases) EXPECT_NE(run_lha(c), 0) << c;
  // Not an archive at all.
  std::string junk = tmp_.write("JUNK.LZH", std::string(300, 'j'));
  EXPECT_NE(run_lha("l " + junk), 0);
  EXPECT_NE(run_lha("a " + junk + " " + f), 0);
  EXPECT_EQ(*fs::read_all(junk), std::string(300, 'j'));
}

// Each failure of "a" tells its kind and, where the system refused, the
// system's text, so the caller can say why without reading the archive.
TEST_F(LhaApi, FailuresTellTheirKindAndTheSystemsReason) {
  std::string f = tmp_.write("R01_0614.LOG", "log\r\n");
  std::string good = tmp_.file("GOOD.LZH");
  ASSERT_EQ(run_lha("a " + good + " " + f), 0);
  EXPECT_EQ(LhaLastError().kind, ErrorKind::None);
  // A stored member whose data no longer matches its CRC.
  std::string damaged = lzh::test::level0_member("OLD.LOG", "old log\r\n");
  damaged[damaged.size() - 2] ^= 0x20;
  ASSERT_FALSE(fs::make_folder(tmp_.file("FOLDER.LZH")));
  struct Case {
    std::string archive;
    ErrorKind kind;
    const char* japanese;
  };
  const Case cases[] = {
      {tmp_.write("JUNK.LZH", std::string(300, '\x5a')), ErrorKind::NotArchive, "書庫ではありません"},
      {tmp_.file("FOLDER.LZH"), ErrorKind::NotArchive, "書庫ではありません"},
      {good, ErrorKind::SameName, "書庫に同じ名前のファイルがあります"},
      {tmp_.write("BAD.LZH", damaged + std::string(1, '\0')), ErrorKind::Damaged, "書庫が壊れています"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    const bool file = fs::is_file(c.archive);
    const std::string before = file ? *fs::read_all(c.archive) : "";
    EXPECT_NE(run_lha("a " + c.archive + " " + f), 0);
    Error e = LhaLastError();
    EXPECT_EQ(e.kind, c.kind) << e.message;
    EXPECT_EQ(japanese_reason(e).rfind(c.japanese, 0), 0u) << japanese_reason(e);
    if (file) {
      EXPECT_EQ(*fs::read_all(c.archive), before);
    }
  }
  EXPECT_NE(run_lha("a " + good + " " + tmp_.file("NONE.LOG")), 0);
  EXPECT_EQ(LhaLastError().kind, ErrorKind::NotFound);

  // Files may not grow past 4 KB: the write fails as on a full disk, and
  // the reason is the system's own.
  std::string noise;
  for (std::uint32_t x = 5, i = 0; i < 20000; ++i) noise += static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  std::string big = tmp_.write("BIG.LOG", noise);
  struct rlimit was {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small_files = was;
  small_files.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small_files), 0);
  int rc = run_lha("a " + tmp_.file("NEW.LZH") + " " + big);
  Error e = LhaLastError();
  ::setrlimit(RLIMIT_FSIZE, &was);
  std::signal(SIGXFSZ, previous);
  EXPECT_NE(rc, 0);
  EXPECT_EQ(e.kind, ErrorKind::System) << e.message;
  EXPECT_EQ(e.system, std::strerror(EFBIG));
  EXPECT_EQ(japanese_reason(e), std::strerror(EFBIG));
}

TEST_F(LhaApi, LongNamesAreFoundFromTheirListedColumns) {
  std::string archive = tmp_.file("N.LZH");
  std::string f = tmp_.write("MAIL_ARCHIVE_0614.TXT", "long");
  std::string g = tmp_.write("MAIL_ARCHIVE_0615.TXT", "other");
  std::string h = tmp_.write("ONLY_ONE_LONG_NAME.TXT", "one");
  for (const auto& x : {f, g, h}) ASSERT_EQ(run_lha("a " + archive + " " + x), 0);
  std::string listing;
  ASSERT_EQ(run_lha("l " + archive, &listing), 0);
  auto ls = lines(listing);
  ASSERT_EQ(ls.size(), 3u);
  EXPECT_EQ(sj::mid(ls[2], 3, 12), "ONLY_ONE_LON");
  std::string out = tmp_.file("o");
  ASSERT_FALSE(fs::make_folder(out));
  const std::string folder = out + fs::separator();
  EXPECT_EQ(run_lha("e " + archive + " " + folder + " " + sj::mid(ls[2], 3, 12)), 0);
  EXPECT_EQ(*fs::read_all(fs::join(out, "ONLY_ONE_LONG_NAME.TXT")), "one");
  // Two members begin alike: the cut name is not enough.
  EXPECT_NE(run_lha("e " + archive + " " + folder + " " + sj::mid(ls[0], 3, 12)), 0);
}

TEST_F(LhaApi, SmallBufferGetsWholeLines) {
  std::string archive = tmp_.file("B.LZH");
  for (int i = 0; i < 5; ++i) {
    std::string f = tmp_.write("R0" + std::to_string(i) + "_0614.LOG", "x");
    ASSERT_EQ(run_lha("a " + archive + " " + f), 0);
  }
  std::string buffer;
  ASSERT_EQ(run_lha("l " + archive, &buffer, 200), LHA_OUTPUT_CUT);  // not a full success
  EXPECT_EQ(buffer.size(), 200u);
  auto ls = lines(buffer);
  ASSERT_FALSE(ls.empty());
  EXPECT_LT(ls.size(), 5u);
  for (const auto& l : ls) EXPECT_EQ(sj::mid(l, 3, 2), "R0");
  EXPECT_EQ(buffer.find_first_not_of(' ', buffer.rfind('\n') + 1), std::string::npos);
}

TEST_F(LhaApi, BusyWhileAnotherCommandHoldsTheLock) {
  EXPECT_FALSE(LhaGetRunning());
  {
    BusyLock held;
    ASSERT_TRUE(held.acquire(1000));
    EXPECT_TRUE(LhaGetRunning());
    BusyLock second;
    EXPECT_FALSE(second.acquire(50));
  }
  EXPECT_FALSE(LhaGetRunning());
}

TEST_F(LhaApi, BusyWhileAnotherProgramHoldsTheLock) {
  if (qovrim::test::run("command -v flock >/dev/null") != 0) GTEST_SKIP() << "no flock program";
  // Another process takes the same lock file for a moment.
  qovrim::test::run("(flock " + lock_ + " sleep 1.5 &) >/dev/null 2>&1");
  bool seen = false;
  for (int i = 0; i < 50 && !seen; ++i) {
    seen = LhaGetRunning();
    if (!seen) ::usleep(20000);
  }
  EXPECT_TRUE(seen);
  for (int i = 0; i < 150 && LhaGetRunning(); ++i) ::usleep(20000);
  EXPECT_FALSE(LhaGetRunning());
}

// The lock as a user's programs find it without QOVRIM_LHA_LOCK: in a
// folder only that user may enter. The variables that place it point into
// a folder of the test's own, and are put back afterwards.
class UserLock : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"QOVRIM_LHA_LOCK", "XDG_RUNTIME_DIR", "TMPDIR"}) {
      const char* was = std::getenv(v);
      saved_.emplace_back(v, was ? std::optional<std::string>(was) : std::nullopt);
    }
    ::unsetenv("QOVRIM_LHA_LOCK");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
    own_ = tmp_.file("qovrim-" + std::to_string(::geteuid()));
  }
  void TearDown() override {
    for (const auto& [v, was] : saved_) {
      if (was) ::setenv(v.c_str(), was->c_str(), 1);
      else ::unsetenv(v.c_str());
    }
  }
  static unsigned mode_of(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
  }
  // Adds one small file; the result of the "a" command.
  int add_one() {
    std::string file = tmp_.write("R01_0614.LOG", "one\r\n");
    return run_lha("a " + tmp_.file("T.LZH") + " " + file);
  }
  qovrim::test::TempDir tmp_;
  std::string own_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(UserLock, LivesInAFolderOfTheUsersOwn) {
  // No runtime folder: a folder of the temporary folder, made mode 0700.
  EXPECT_EQ(busy_lock_path(), own_ + "/qovrim-lha.lock");
  EXPECT_EQ(add_one(), 0);
  EXPECT_EQ(mode_of(own_), 0700u);
  EXPECT_EQ(mode_of(own_ + "/qovrim-lha.lock") & 077, 0u);
  // A private runtime folder holds it; one that others may enter does not.
  std::string runtime = tmp_.file("run");
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  EXPECT_EQ(busy_lock_path(), runtime + "/qovrim-lha.lock");
  ASSERT_EQ(::chmod(runtime.c_str(), 0755), 0);
  EXPECT_EQ(busy_lock_path(), own_ + "/qovrim-lha.lock");
}

TEST_F(UserLock, AFolderThatIsNotPrivateIsRefusedNotUsed) {
  std::string elsewhere = tmp_.file("elsewhere");
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"others may enter it", [&] { ASSERT_EQ(::mkdir(own_.c_str(), 0777), 0); ASSERT_EQ(::chmod(own_.c_str(), 0777), 0); }},
      {"a link to a private folder", [&] { ASSERT_EQ(::symlink(elsewhere.c_str(), own_.c_str()), 0); }},
      {"another user's", [&] {
         ASSERT_EQ(::mkdir(own_.c_str(), 0700), 0);
         ASSERT_EQ(::chown(own_.c_str(), 65534, 65534), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only root can give a folder to another user.
    if (std::string(c.what) == "another user's" && ::geteuid() != 0) continue;
    stdfs::remove_all(own_);
    c.make();
    LockPlace place = busy_lock_place();
    EXPECT_TRUE(place.path.empty());
    EXPECT_NE(place.problem.find(own_), std::string::npos) << place.problem;
    // The command fails and says why; it is not taken as busy.
    EXPECT_FALSE(LhaGetRunning());
    EXPECT_EQ(add_one(), 1);
    EXPECT_EQ(LhaLastError().kind, ErrorKind::System);
    EXPECT_NE(LhaLastError().message.find("not private"), std::string::npos) << LhaLastError().message;
    EXPECT_FALSE(fs::exists(tmp_.file("T.LZH")));
    stdfs::remove_all(own_);
  }
}

TEST_F(UserLock, AFilePlantedInTheSharedFolderBlocksNobody) {
  if (qovrim::test::run("command -v flock >/dev/null") != 0) GTEST_SKIP() << "no flock program";
  // Where every user's lock used to be: a file that only its owner may
  // open, held by a run of that owner.
  std::string shared = tmp_.file("qovrim-lha.lock");
  ASSERT_EQ(qovrim::test::run("umask 077; : > " + shared + "; chmod 600 " + shared), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
  }
  qovrim::test::run("(flock " + shared + " sleep 3 &) >/dev/null 2>&1");
  EXPECT_FALSE(LhaGetRunning());
  EXPECT_EQ(add_one(), 0) << LhaLastError().message;
}

TEST_F(UserLock, TheBusyMessageNamesTheHolder) {
  ::setenv("QOVRIM_LHA_LOCK", tmp_.file("named.lock").c_str(), 1);
  const std::string tail = " が書庫を使用中です。しばらくしてから実行してください";
  {
    BusyLock held;
    ASSERT_TRUE(held.acquire(1000));
    const std::string me = "test_lzh (PID " + std::to_string(::getpid()) + ")";
    EXPECT_EQ(LhaGetHolder(), me);
    EXPECT_EQ(LhaBusyMessage(), me + tail);
  }
  EXPECT_EQ(LhaGetHolder(), "");  // free again: no holder named
  if (qovrim::test::run("command -v flock >/dev/null") == 0) {
    // A holder that wrote nothing, such as a script's flock.
    qovrim::test::run("(flock " + tmp_.file("named.lock") + " sleep 1.5 &) >/dev/null 2>&1");
    for (int i = 0; i < 50 && !LhaGetRunning(); ++i) ::usleep(20000);
    EXPECT_EQ(LhaBusyMessage(), "別のプログラム" + tail);
  }
}

TEST(LhaQuote, QuotesOnlyPathsWithBlanks) {
  EXPECT_EQ(lha_quote("/logs/A.LZH"), "/logs/A.LZH");
  EXPECT_EQ(lha_quote("/my logs/A.LZH"), "\"/my logs/A.LZH\"");
}

}  // namespace

namespace {

// "a" with several quoted files: one call adds every file it can, says per
// file what became of it, and reports progress that can stop it.
TEST_F(LhaApi, AddSeveralFilesInOneCall) {
  const std::string folder = fs::join(tmp_.path(), sj::sjis("ログ 保存"));
  ASSERT_FALSE(fs::make_folder(folder));
  const std::string archive = fs::join(folder, "F.LZH");
  std::vector<std::string> files;
  for (const char* n : {"R01_0615.LOG", "R02_0615.LOG", "R03_0615.LOG"})
    files.push_back(tmp_.write(n, std::string("log ") + n + "\r\n"));
  ASSERT_EQ(run_lha("a " + lha_quote(archive) + " " + lha_quote(files[1])), 0);

  std::string command = "a \"" + archive + "\"";
  for (const auto& f : files) command += " \"" + f + "\"";
  int calls = 0;
  LhaSetProgress([&](const WriteProgress&) { return ++calls > 0; });
  EXPECT_EQ(run_lha(command), 1);  // R02 is there already
  LhaSetProgress({});
  EXPECT_GT(calls, 0);
  EXPECT_EQ(LhaLastError().kind, ErrorKind::SameName);
  auto items = LhaLastItems();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(items[0].ok);
  EXPECT_EQ(items[1].kind, ErrorKind::SameName);
  EXPECT_TRUE(items[2].ok);
  std::string listing;
  ASSERT_EQ(run_lha("l " + archive, &listing), 0);
  EXPECT_EQ(lines(listing).size(), 3u);

  // Stopped from the progress: the archive stays as it was.
  const std::string before = *fs::read_all(archive);
  const std::string more = tmp_.write("R04_0615.LOG", lzh::test::sample_text(300000, 9));
  LhaSetProgress([](const WriteProgress& p) { return p.stage != WriteProgress::Stage::Adding || p.done == 0; });
  EXPECT_EQ(run_lha("a \"" + archive + "\" \"" + more + "\""), 1);
  LhaSetProgress({});
  EXPECT_EQ(LhaLastError().kind, ErrorKind::Cancelled);
  EXPECT_EQ(*fs::read_all(archive), before);
  EXPECT_EQ(fs::list(folder, "*", fs::EntryKind::Files).names, std::vector<std::string>{"F.LZH"});
}

}  // namespace
