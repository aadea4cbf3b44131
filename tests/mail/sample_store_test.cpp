// A realistic store from the sample generator, organized and converted:
// every mail lands once, in index order, in the archive its kind and
// sender call for, and every listed mail becomes one message of the log.
#include <gtest/gtest.h>

#include <map>

#include "fs/fs.h"
#include "mail/convert.h"
#include "mail/mail_rules.h"
#include "mail/organize.h"
#include "mail/support/mail_fixture.h"
#include "sample/sample.h"
#include "text/cp932.h"
#include "viewer/log_index.h"
#include "support/error_check.h"

namespace qovrim::mail {
namespace {

TEST(MailSampleStore, OrganizedAndConvertedWhole) {
  test::TempDir logdir, out;
  const std::string owner = "ABC01234";
  auto generated = sample::sample_mails(7, owner, 40);
  ASSERT_FALSE(fs::make_folder(logdir.file("MAIL")));
  ASSERT_TRUE(test::succeeded(sample::write_mail_store(logdir.file("MAIL"), owner, generated, 7)));
  auto texts = sample::mail_store(generated, 7).texts;

  ScriptedDialogs dialogs;
  FixedClock clock{"1996-07-01", "12:00:00"};
  FixedTerminalProbe terminal;
  Services services{dialogs, clock, terminal};
  const std::string mix = index_path(logdir.path(), owner), txt = text_path(logdir.path(), owner);
  auto read = read_mail_store(mix, txt);
  ASSERT_TRUE(read.ok()) << read.error.message;
  ASSERT_EQ(questions_needed(read.store, {out.path(), true, true}), 0);

  // Expected archive contents: each kind and sender's texts in index order.
  std::map<std::string, std::vector<std::string>> expected;
  for (std::size_t k = 0; k < generated.size(); ++k)
    expected[generated[k].kind == 0 ? generated[k].id + ".LZH" : std::string("SMAIL.LZH")].push_back(texts[k] + "\r\n");

  dialogs.answer(Answer::No);
  auto outcome = organize_mail(mix, txt, {out.path(), true, true}, services);
  EXPECT_EQ(outcome.archived, 40);
  EXPECT_EQ(dialogs.asked().size(), 1u);  // only the deletion question
  auto archives = fs::list(out.path(), "*.LZH", fs::EntryKind::Files).names;
  EXPECT_EQ(archives.size(), expected.size());
  for (const auto& [archive, want] : expected) {
    SCOPED_TRACE(archive);
    std::vector<std::string> got;
    for (const auto& m : test::archive_contents(out.file(archive))) got.push_back(m.bytes);
    EXPECT_EQ(got, want);
  }

  MailLog log;
  const fs::Error loaded = log.LOAD_MAILS(mix, txt, services);
  ASSERT_FALSE(loaded) << loaded.message;
  ASSERT_EQ(log.row_count(), 39);  // the KIND 4 record is left out
  const fs::Error written = log.write_log(out.file("MAIL.TXT"), 1, 12);
  ASSERT_FALSE(written) << written.message;
  viewer::LogReader reader(out.file("MAIL.TXT"), viewer::KIND_FORUM);
  ASSERT_EQ(reader.READ_PAGE(), viewer::LogReader::Status::Ok);
  EXPECT_EQ(reader.MESCOUNT, 39);
  std::vector<std::string> lines;
  ASSERT_EQ(reader.SHOW_MESSAGE(39, lines), viewer::LogReader::Status::Ok);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()), text_lines(texts.back() + "\r\n"));
}

}  // namespace
}  // namespace qovrim::mail
