// qovrim-cli view end to end: what the lists would show, in UTF-8, and the
// exit statuses. Skipped when the program has not been built.

#include <gtest/gtest.h>

#include "support/testing.h"
#include "viewer/log_fixture.h"

namespace {

using namespace qovrim;

struct CliRun {
  int status;
  std::string out;
};

CliRun view(const std::string& args) {
  CliRun r;
  r.status = test::run(test::bin_dir() + "/qovrim-cli view " + args + " 2>/dev/null", &r.out);
  return r;
}

TEST(CliView, ListsTreeMessageAndSearch) {
  if (test::run("test -x " + test::bin_dir() + "/qovrim-cli") != 0) GTEST_SKIP() << "qovrim-cli not built";
  test::LogBuilder b;
  b.forum("00001", "00002", "東京の話", "", {"本文一"}).forum("00002", "00002", "Re:東京の話", "00001", {"最後の行"});
  test::TempDir dir;
  std::string f = dir.write("R01.LOG", b.bytes());

  const struct {
    std::string args;
    int status;
    std::string out;
  } cases[] = {
      {"", 0, "+ 00001 ABC01234  山田太郎         東京の話\n+ 00002 ABC01234  山田太郎         Re:東京の話\n"},
      {"--tree", 0, "+" + b.headers()[0] + "\n  +" + b.headers()[1] + "\n"},
      {"--message 2", 0, b.headers()[1] + "\n(01)   96/06/01 21:05  00001へのコメント\n\n最後の行\n"},
      {"--search 最後", 0, "message 2 line 4\n  " + b.headers()[1] + "\n  (01)   96/06/01 21:05  00001へのコメント\n  \n> 最後の行\n"},
      {"--search 大阪", 1, ""},
      {"--message 3", 1, ""},
      {"--kind chat", 2, ""},
      {"--kind mail", 0, b.headers()[0] + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    CliRun r = view(f + " " + c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
  }
  EXPECT_EQ(view(dir.file("none.LOG")).status, 1);
}

// A FIFO waits for a writer and /dev/zero never ends: given as a log or an
// archive, each is refused at once instead of blocking or filling memory.
TEST(NotAFile, FifoAndDeviceAreRefusedAtOnce) {
  if (test::run("test -x " + test::bin_dir() + "/qovrim-cli -a -x " + test::bin_dir() + "/qovrim-lha") != 0)
    GTEST_SKIP() << "programs not built";
  test::TempDir dir;
  // qovrim-lha waits up to 30 s for a busy archiver, longer than the time
  // given below: its lock is this test's own, never one another program
  // holds meanwhile.
  const test::ScopedEnv lock("QOVRIM_LHA_LOCK", dir.file("lha.lock"));
  const std::string fifo = dir.file("FIFO.LZH");
  ASSERT_EQ(test::run("mkfifo '" + fifo + "'"), 0);
  const std::string cli = test::bin_dir() + "/qovrim-cli", lha = test::bin_dir() + "/qovrim-lha";
  for (const std::string& input : {fifo, std::string("/dev/zero")}) {
    for (const std::string& command : {cli + " view", cli + " export --format text", lha + " l", lha + " t", lha + " x"}) {
      std::string line = "ulimit -v 4000000; timeout 20 " + command + " '" + input + "'";
      if (command == lha + " x") line += " '" + dir.path() + "/'";
      // 124 is timeout's status for a program it had to stop.
      EXPECT_EQ(test::run(line + " </dev/null >/dev/null 2>&1"), 1) << line;
    }
  }
}

}  // namespace
