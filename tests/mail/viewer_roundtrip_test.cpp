// A converted log, compressed and taken out of its archive again, opens in
// the viewer's forum mode with every mail a message and the comment
// references as the reply tree.
#include <gtest/gtest.h>

#include "fs/fs.h"
#include "lzh/lha_api.h"
#include "mail/convert.h"
#include "mail/support/mail_fixture.h"
#include "text/cp932.h"
#include "viewer/log_index.h"

namespace qovrim::mail {
namespace {

using test::received_text;
using test::sent_text;

TEST(MailToViewer, ConvertedLogThroughTheArchiveShowsTheReplyTree) {
  test::TempDir logdir, work;
  ScriptedDialogs dialogs;
  FixedClock clock{"1996-06-20", "12:00:00"};
  FixedTerminalProbe terminal;
  Services services{dialogs, clock, terminal};
  test::write_store(logdir, "OWN00001",
                    {
                        {0, received_text("やまだ", "ABC12345", "96/06/15", "質問です", "01/02 のような行\r\nも本文")},
                        {1, sent_text("やまだ", "06/16", "Re:質問です")},
                        {0, received_text("やまだ", "ABC12345", "96/06/17", "Re:Re:質問です")},
                        {0, received_text("たなか", "XYZ00001", "96/06/18", "別の話")},
                    });
  MailLog log;
  ASSERT_TRUE(log.LOAD_MAILS(index_path(logdir.path(), "OWN00001"), text_path(logdir.path(), "OWN00001"), services,
                             nullptr));
  log.MIGI(1);
  log.MIGI(2);
  log.MIGI(2);
  // Start 00001, room 12, compress into MLOG.LZH, delete the text file.
  dialogs.reply("").reply("").reply("");
  dialogs.answer(Answer::Yes).answer(Answer::Yes);
  std::string outfile = logdir.file("MAIL.TXT");
  save_converted_log(log, services, outfile);
  ASSERT_FALSE(fs::exists(outfile));

  std::string archive = logdir.file("MLOG.LZH");
  std::string buffer(128, ' ');
  ASSERT_EQ(lzh::LHA("e " + lzh::lha_quote(archive) + " " + lzh::lha_quote(work.path() + fs::separator()) +
                         " MAIL.TXT",
                     buffer, 128),
            0);
  viewer::LogReader reader(work.file("MAIL.TXT"), viewer::KIND_FORUM);
  ASSERT_EQ(reader.READ_PAGE(), viewer::LogReader::Status::Ok) << reader.error();
  ASSERT_EQ(reader.MESCOUNT, 4);
  std::vector<std::string> numbers, references;
  std::vector<int> depths;
  for (int k = 1; k <= reader.MESCOUNT; ++k) {
    numbers.push_back(reader.MES[static_cast<std::size_t>(k)].MNO);
    references.push_back(reader.MES[static_cast<std::size_t>(k)].RESNO);
    depths.push_back(reader.MES[static_cast<std::size_t>(k)].DEPTH);
  }
  EXPECT_EQ(numbers, (std::vector<std::string>{"00001", "00002", "00003", "00004"}));
  EXPECT_EQ(references, (std::vector<std::string>{"00001", "00001", "00002", "00004"}));
  EXPECT_EQ(depths, (std::vector<int>{1, 2, 3, 1}));
  // The tree lists the thread in order, the replies below their message.
  std::vector<int> tree_order;
  for (const auto& row : reader.tree) tree_order.push_back(row.data);
  EXPECT_EQ(tree_order, (std::vector<int>{1, 2, 3, 4}));
  // A message read back: header, date line, blank line, the mail's text.
  std::vector<std::string> lines;
  ASSERT_EQ(reader.SHOW_MESSAGE(2, lines), viewer::LogReader::Status::Ok);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], sj::sjis("(12)   96/06/16 00:00  00001へのコメント"));
  EXPECT_EQ(lines[2], "");
}

}  // namespace
}  // namespace qovrim::mail
