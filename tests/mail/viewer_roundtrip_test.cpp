// A converted log, compressed and taken out of its archive again, opens in
// the viewer's forum mode with every mail a message and the comment
// references as the reply tree.
#include <gtest/gtest.h>

#include <algorithm>

#include "fs/fs.h"
#include "lzh/api/lha_api.h"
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
  ASSERT_FALSE(log.LOAD_MAILS(index_path(logdir.path(), "OWN00001"), text_path(logdir.path(), "OWN00001"), services));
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

// The lines the viewer's reader makes of a text: ended by CR LF, a lone CR
// or a lone LF.
std::vector<std::string> reader_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.push_back(cur);
      cur.clear();
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      cur += text[i];
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

// Every message the conversion writes is found again by the viewer's
// reader, whatever the mails' first lines, dates and last lines, the room
// number and the start number: the same number, the header line in one
// piece, the comment reference, and the mail's lines.
TEST(MailToViewer, EveryConvertedMessageIsFoundAgain) {
  const std::string b5c = sj::sjis("表示ソフト");  // trail bytes 0x5C
  const std::vector<std::pair<const char*, test::StoreMail>> mails = {
      {"well-formed received", {0, received_text("やまだ", "ABC12345", "96/06/15", "質問です")}},
      {"sent, first line shorter than 16 characters", {1, sj::sjis("すずき\r\n01/23 のお礼です\r\n本文")}},
      {"received, first line shorter than the handle",
       {0, sj::sjis("やまだ\r\n 06/15(土) 題\r\nABC12345          96/06/15 21:05\r\n本文")}},
      {"empty first line", {1, sj::sjis("\r\n01/23\r\n")}},
      {"empty text", {1, ""}},
      {"trail bytes 0x5C in handle and title", {1, b5c + b5c + b5c + " 02/03(月) " + b5c + b5c + b5c + b5c + b5c}},
      {"received date with blanks", {0, received_text("やまだ", "ABC12345", "26/ 3/ 4", "空白の日付")}},
      {"sent date with blanks", {1, sent_text("すずき", " 3/ 4", "空白の日付")}},
      {"received date that is no calendar date", {0, received_text("やまだ", "ABC12345", "96/13/45", "月が変")}},
      {"no date, no ID: boxes cancelled", {0, sj::sjis("日付もIDもないメール")}},
      {"last line looks like a header", {0, received_text("やまだ", "ABC12345", "96/06/15", "予定", "では\r\n10/20 に")}},
      {"last lines look like headers twice", {1, sent_text("すずき", "06/16", "予定", "1/2 a\r\n10/20 b")}},
      {"ends with its own CR LF", {1, sent_text("すずき", "06/16", "改行", "本文\r\n")}},
      {"lone LF in the first line", {1, sj::sjis("すずき\nさま 06/17 題名\r\n本文")}},
      {"first slash among the first two characters", {1, "1/2 x\r\n"}},
      {"not listed", {4, sent_text("すずき", "06/18", "控え")}},
      {"long title cut inside a double-byte character",
       {1, sent_text("すずき", "06/19", "ａ" + std::string(50, 'b') + "題名がとても長いメール")}},
  };
  std::vector<test::StoreMail> store;
  for (const auto& m : mails) store.push_back(m.second);
  auto bytes = test::raw_store(store);
  struct Numbers {
    int start, room;
  };
  for (Numbers n : {Numbers{1, 12}, Numbers{1, 5}, Numbers{99, 123}, Numbers{32752, 32767}}) {
    SCOPED_TRACE("start " + std::to_string(n.start) + ", room " + std::to_string(n.room));
    test::TempDir logdir;
    logdir.write("MAIL/OWN00001.MIX", bytes.mix);
    logdir.write("MAIL/OWN00001.TXT", bytes.txt);
    ScriptedDialogs dialogs;  // every date or ID question is cancelled
    FixedClock clock{"1996-06-20", "12:00:00"};
    FixedTerminalProbe terminal;
    Services services{dialogs, clock, terminal};
    MailLog log;
    const fs::Error loaded =
        log.LOAD_MAILS(index_path(logdir.path(), "OWN00001"), text_path(logdir.path(), "OWN00001"), services);
    ASSERT_FALSE(loaded) << loaded.message;
    ASSERT_EQ(log.row_count(), static_cast<int>(mails.size()) - 1);
    log.MIGI(1);
    log.MIGI(2);
    log.MIGI(2);
    log.MIGI(4);
    const fs::Error written = log.write_log(logdir.file("MAIL.TXT"), n.start, n.room);
    ASSERT_FALSE(written) << written.message;

    viewer::LogReader reader(logdir.file("MAIL.TXT"), viewer::KIND_FORUM);
    ASSERT_EQ(reader.READ_PAGE(), viewer::LogReader::Status::Ok);
    ASSERT_EQ(reader.MESCOUNT, log.row_count());
    const std::vector<int> parent_row = {-1, 0, 1, -1, 3};
    for (int k = 1; k <= reader.MESCOUNT; ++k) {
      const auto entry = static_cast<std::size_t>(log.entry_of(k - 1));
      SCOPED_TRACE(mails[entry - 1 + (entry > 15 ? 1 : 0)].first);
      const auto& mes = reader.MES[static_cast<std::size_t>(k)];
      const std::string number = sj::format_zero_padded(n.start + k - 1, 5);
      EXPECT_EQ(mes.MNO, number);
      int parent = k - 1 < static_cast<int>(parent_row.size()) ? parent_row[static_cast<std::size_t>(k - 1)] : -1;
      EXPECT_EQ(mes.RESNO, parent < 0 ? number : sj::format_zero_padded(n.start + parent, 5));
      std::vector<std::string> lines;
      ASSERT_EQ(reader.SHOW_MESSAGE(k, lines), viewer::LogReader::Status::Ok);
      ASSERT_GE(lines.size(), 3u);
      const LOGENTRY& e = log.data.ENTRIES[entry];
      EXPECT_EQ(lines[0], number + "/" + number + " " + e.ID + "  " + e.HANDLE + " " + sj::rtrim(e.TITLE));
      EXPECT_EQ(lines[2], "");
      // The mail's own lines follow; at most an empty line after them.
      std::vector<std::string> body(lines.begin() + 3, lines.end());
      auto want = reader_lines(store[entry - 1 + (entry > 15 ? 1 : 0)].text);
      ASSERT_GE(body.size(), want.size());
      EXPECT_EQ(std::vector<std::string>(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(want.size())), want);
      for (std::size_t i = want.size(); i < body.size(); ++i) EXPECT_EQ(body[i], "");
      for (const std::string* field : {&e.ID, &e.HANDLE, &e.TITLE, &e.DATE})
        EXPECT_EQ(field->find_first_of("\r\n"), std::string::npos);
    }
  }
}

// A mail that quotes a forum message holds a line of the header's form;
// in the converted log that line starts a message of its own, which takes
// the rest of the mail's text away from it. Disabled: the log form has no
// way yet to mark a body line as not a header.
TEST(MailToViewer, DISABLED_QuotedForumHeaderStaysInItsMail) {
  const std::string quoted = sj::sjis("転送します\r\n00012/00345 XYZ00001  たなか           会議のお知らせ\r\n"
                                      "(12)   96/06/01 21:05  \r\n\r\n引用した本文");
  test::TempDir logdir;
  auto bytes = test::raw_store({{0, received_text("やまだ", "ABC12345", "96/06/15", "転送", "") + quoted},
                                {1, sent_text("すずき", "06/16", "ありがとう")}});
  logdir.write("MAIL/OWN00001.MIX", bytes.mix);
  logdir.write("MAIL/OWN00001.TXT", bytes.txt);
  ScriptedDialogs dialogs;
  FixedClock clock{"1996-06-20", "12:00:00"};
  FixedTerminalProbe terminal;
  Services services{dialogs, clock, terminal};
  MailLog log;
  const fs::Error loaded =
      log.LOAD_MAILS(index_path(logdir.path(), "OWN00001"), text_path(logdir.path(), "OWN00001"), services);
  ASSERT_FALSE(loaded) << loaded.message;
  const fs::Error written = log.write_log(logdir.file("MAIL.TXT"), 1, 12);
  ASSERT_FALSE(written) << written.message;
  viewer::LogReader reader(logdir.file("MAIL.TXT"), viewer::KIND_FORUM);
  ASSERT_EQ(reader.READ_PAGE(), viewer::LogReader::Status::Ok);
  EXPECT_EQ(reader.MESCOUNT, 2);
  std::vector<std::string> lines;
  ASSERT_EQ(reader.SHOW_MESSAGE(1, lines), viewer::LogReader::Status::Ok);
  EXPECT_NE(std::find(lines.begin(), lines.end(), sj::sjis("引用した本文")), lines.end());
}

}  // namespace
}  // namespace qovrim::mail
