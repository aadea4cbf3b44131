// qovrim-cli mail: list, organize and convert as a script runs them, with
// no terminal to answer questions.
#include <gtest/gtest.h>

#include "fs/fs.h"
#include "mail/convert.h"
#include "mail/mail_rules.h"
#include "mail/organize.h"
#include "mail/support/mail_fixture.h"
#include "text/cp932.h"

namespace qovrim::mail {
namespace {

using test::received_text;
using test::sent_text;

// GoogleTest builds a new fixture object for each test, so each one starts with its own store in
// dir_ and its own empty out_. A test may delete the store or leave archives behind without
// disturbing the next.
class MailCli : public ::testing::Test {
 protected:
  void SetUp() override {
    cli_ = test::bin_dir() + "/qovrim-cli";
    // Skipping in SetUp also keeps the test body from running, so a build without the tool reports
    // a skip instead of failures.
    if (!fs::is_file(cli_)) GTEST_SKIP() << "qovrim-cli is not built";
    // The two received mails share sender ID and date on purpose: their member names can differ
    // only by a running suffix. The sent mail between them shows whether an option separates the
    // two kinds.
    test::write_store(dir_, "OWN00001",
                      {
                          {0, received_text("やまだ", "ABC12345", "96/06/15", "返事")},
                          {1, sent_text("すずき", "01/23", "ごあいさつ")},
                          {0, received_text("やまだ", "ABC12345", "96/06/15", "追伸")},
                      });
  }
  // Standard input is /dev/null, so a question can't be answered, and stderr is joined to stdout
  // so that out holds error messages as well.
  int cli(const std::string& args, std::string* out = nullptr) {
    return test::run(cli_ + " --dir " + dir_.path() + " " + args + " </dev/null 2>&1", out);
  }
  std::string cli_;
  test::TempDir dir_, out_;
};

TEST_F(MailCli, ListsOwnersWithCounts) {
  std::string out;
  EXPECT_EQ(cli("mail list", &out), 0);
  // Sent and received mails are counted together: 2 + 1 gives 3.
  EXPECT_EQ(out, "OWN00001  3通\n");
}

TEST_F(MailCli, OrganizesAndDeletesOnlyWhenAsked) {
  std::string out;
  // Without --delete the store must survive, and the second run below depends on that because it
  // reads the same mails again.
  EXPECT_EQ(cli("mail organize --owner OWN00001 --to " + out_.path(), &out), 0) << out;
  EXPECT_EQ(test::member_names(out_.file("ABC12345.LZH")), (std::vector<std::string>{"960615-1.TXT", "960615-2.TXT"}));
  EXPECT_TRUE(dir_.has("MAIL/OWN00001.MIX"));
  test::TempDir again;
  // --delete removes both store files, index and text, although --no-sent left the sent mail out
  // of the archives.
  EXPECT_EQ(cli("mail organize --owner OWN00001 --to " + again.path() + " --all-in-one --no-sent --delete", &out), 0)
      << out;
  EXPECT_EQ(test::member_names(again.file("RMAIL.LZH")), (std::vector<std::string>{"960615-1.TXT", "960615-2.TXT"}));
  EXPECT_FALSE(fs::exists(again.file("SMAIL.LZH")));
  EXPECT_FALSE(dir_.has("MAIL/OWN00001.MIX"));
  EXPECT_FALSE(dir_.has("MAIL/OWN00001.TXT"));
}

TEST_F(MailCli, ConvertsInIndexOrder) {
  std::string out;
  std::string file = out_.file("LOG.TXT");
  EXPECT_EQ(cli("mail convert --owner OWN00001 --out " + file + " --start 41 --room 3", &out), 0) << out;
  auto lines = text_lines(out_.read("LOG.TXT"));
  ASSERT_GE(lines.size(), 2u);
  // 21 characters cover two five-digit numbers with their slash, a blank, the eight-character ID
  // and a blank: 5+1+5+1+8+1.
  EXPECT_EQ(lines[0].substr(0, 21), "00041/00041 ABC12345 ");
  EXPECT_EQ(lines[1], "(3)    96/06/15 00:00  ");  // the date at column 8
}

TEST_F(MailCli, ConvertReplacesAFileOnlyWithForce) {
  std::string out;
  const std::string file = out_.write("LOG.TXT", "the user's own log\r\n");
  // The refusal has to name the option that would allow the run, and must leave the old bytes as
  // they were.
  EXPECT_NE(cli("mail convert --owner OWN00001 --out " + file, &out), 0) << out;
  EXPECT_NE(out.find("--force"), std::string::npos) << out;
  EXPECT_EQ(out_.read("LOG.TXT"), "the user's own log\r\n");
  EXPECT_EQ(cli("mail convert --owner OWN00001 --out " + file + " --force", &out), 0) << out;
  EXPECT_EQ(out_.read("LOG.TXT").substr(0, 12), "00001/00001 ");
}

TEST_F(MailCli, Refusals) {
  // This second store sits beside OWN00001. Its mail lacks what organize and convert need, so both
  // must ask, and without a terminal that ends the run.
  test::write_store(dir_, "QQQ00009", {{0, "a mail without date or ID"}});
  const std::string to = " --to " + out_.path();
  const std::string file = " --out " + out_.file("X.TXT");
  const char* no_terminal = "run in a terminal";
  struct Case {
    std::string args;
    std::string message;
  };
  // Each run must fail and print the given text. With three mails, --start 32766 would number them
  // up to 32768, one past 32767. A value that is no number is answered with the name of its
  // option.
  const Case cases[] = {
      {"mail organize --owner OWN00001", NO_FOLDER_MESSAGE},
      {"mail organize --owner NOBODY99" + to, "no mail store"},
      {"mail organize --owner ../OWN00001" + to, "not an owner ID"},
      {"mail organize --owner QQQ00009" + to, no_terminal},
      {"mail organize --owner QQQ00009 --all-in-one" + to, no_terminal},  // the date is still asked
      {"mail convert --owner QQQ00009" + file, no_terminal},
      {"mail convert --owner OWN00001 --start 32766" + file, "32767"},
      {"mail convert --owner OWN00001 --start abc" + file, "--start"},
      {"mail convert --owner OWN00001 --room x" + file, "--room"},
      {"mail sort", "unknown command"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_NE(cli(c.args, &out), 0) << c.args;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.args << ": " << out;
  }
  // Checked once after all the cases: no refused run may leave a file in the output folder or
  // remove the store it couldn't finish.
  EXPECT_TRUE(fs::list(out_.path(), "*.*", fs::EntryKind::Files).names.empty());
  EXPECT_TRUE(dir_.has("MAIL/QQQ00009.MIX"));
}

// What a killed run left beside an archive, the writer's unfinished new
// archive (as large as the archive), goes with the next run that writes
// that archive; files that only look like it are the user's and stay.
TEST_F(MailCli, TheUnfinishedArchiveOfAKilledRunIsRemoved) {
  const char* leftover = ".ABC12345.LZH.new-0123456789ab";
  // Each name misses one condition: the first has a shorter suffix, the second no leading dot, and
  // the third belongs to RMAIL.LZH, which this run doesn't write.
  const char* users[] = {".ABC12345.LZH.new-abc", "ABC12345.LZH.new-0123456789ab", ".RMAIL.LZH.new-0123456789ab"};
  out_.write(leftover, "cut archive");
  for (const char* u : users) out_.write(u, "the user's");
  std::string out;
  EXPECT_EQ(cli("mail organize --owner OWN00001 --to " + out_.path(), &out), 0) << out;
  EXPECT_EQ(test::member_names(out_.file("ABC12345.LZH")), (std::vector<std::string>{"960615-1.TXT", "960615-2.TXT"}));
  EXPECT_FALSE(out_.has(leftover));
  for (const char* u : users) EXPECT_EQ(out_.read(u), "the user's") << u;
}

}  // namespace
}  // namespace qovrim::mail
