// The mail-to-log conversion: loading the entries, the list operations,
// SET_PARENTS, the written log byte for byte, the save questions and the
// editor's checks.
#include <gtest/gtest.h>

#include "fs/fs.h"
#include "lzh/api/lha_api.h"
#include "mail/convert.h"
#include "mail/mail_rules.h"
#include "mail/organize.h"
#include "mail/support/mail_fixture.h"
#include "text/cp932.h"

namespace qovrim::mail {
namespace {

using test::received_text;
using test::sent_text;
using test::TempDir;

// A store written to disk and loaded into a MailLog, ready for list operations. Members are
// initialized in the order they are declared, so dialogs, clock and terminal must stay above
// services, which is built from them. The fixed 1996 clock supplies the year for sent mails, whose
// text has only month and day. By default the list shows three rows, called A, B and C in the
// tests; the kind 4 mail between B and C isn't listed.
struct Conversion {
  TempDir logdir;
  ScriptedDialogs dialogs;
  FixedClock clock{"1996-06-20", "12:00:00"};
  FixedTerminalProbe terminal;
  Services services{dialogs, clock, terminal};
  MailLog log;
  // Indexed by position in the store, not by row. The unlisted mail counts, so the text of row 2
  // (C) is texts[3].
  std::vector<std::string> texts;

  explicit Conversion(std::vector<test::StoreMail> mails = {
                          {0, received_text("やまだ", "ABC12345", "96/06/15", "返事", "Ａの本文\r\n二行目")},
                          {1, sent_text("すずき", "01/23", "ごあいさつ", "Ｂの本文")},
                          {4, sent_text("すずき", "01/24", "控え")},
                          {0, received_text("たなか", "XYZ00001", "96/06/16", "はじめまして", "Ｃの本文"), true},
                      }) {
    for (const auto& m : mails) texts.push_back(m.text);
    test::write_store(logdir, "OWN00001", mails);
    const fs::Error e =
        log.LOAD_MAILS(index_path(logdir.path(), "OWN00001"), text_path(logdir.path(), "OWN00001"), services);
    // EXPECT and not ASSERT: a fatal assertion returns from the function without a value, which
    // GoogleTest doesn't allow in a constructor or, as in write(), in a function that returns a
    // string.
    EXPECT_FALSE(e) << e.message;
  }
  // Writes the log as it stands after the test's list operations and returns the raw CP932 bytes,
  // so expected texts must be converted with sj::sjis before comparing.
  std::string write(int start = 1, int room = 12) {
    std::string out = logdir.file("MAIL.TXT");
    const fs::Error e = log.write_log(out, start, room);
    EXPECT_FALSE(e) << e.message;
    return logdir.read("MAIL.TXT");
  }
  // The date line (second line) of the n-th message of a written log.
  static std::vector<std::string> date_lines(const std::string& bytes) {
    std::vector<std::string> lines = text_lines(bytes), out;
    // A line counts as a date line only if it starts with '(' and the line above looks like a
    // header, with a slash at index 5 as in \"00001/00001 \". A mail body line that merely starts
    // with '(' is passed over. Writing i + 1 < size() keeps an empty log from wrapping the
    // unsigned size.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
      if (!lines[i + 1].empty() && lines[i + 1][0] == '(' && lines[i].size() > 11 && lines[i][5] == '/')
        out.push_back(lines[i + 1]);
    return out;
  }
};

// Follows the five-digit number of the parent message at the end of a date line, as in
// 00001へのコメント.
const std::string COMMENT = "へのコメント";

TEST(MailConvert, LoadsEveryMailButKindFourAsLevelOneRows) {
  Conversion c;
  // Fatal on purpose, since the lines below turn rows 0 to 2 into entry indexes.
  ASSERT_EQ(c.log.row_count(), 3);
  const auto& sent = c.log.data.ENTRIES[static_cast<std::size_t>(c.log.entry_of(1))];
  EXPECT_EQ(sent.ID, "OWN00001");
  // A sent mail appears under the owner's ID, and its handle names the recipient, filled with
  // blanks to 16 bytes.
  EXPECT_EQ(sent.HANDLE, sj::fixed(sj::sjis("TO：すずき"), 16));
  EXPECT_EQ(sent.DATE, "96/01/23");  // this year's digits, the mail's month and day
  // A level 1 row has no indent: date, ID, handle in 16 bytes and title in 41, with one blank
  // between them.
  EXPECT_EQ(c.log.row_text(c.log.entry_of(0)),
            "96/06/15 ABC12345 " + sj::fixed(sj::sjis("やまだ"), 16) + " " + sj::fixed(sj::sjis("返事"), 41));
  // The third row's text followed the hidden one directly (TEXTPOS 0).
  const auto texts = c.log.read_texts();
  ASSERT_TRUE(texts);
  EXPECT_EQ((*texts)[static_cast<std::size_t>(c.log.entry_of(2))], c.texts[3]);
  // Each listed mail gave a usable date, so loading had nothing to ask.
  EXPECT_FALSE(c.dialogs.was_asked(DATE_TITLE));
}

TEST(MailConvert, ListHoldsAtMost32767RowsAndSaysHowManyAreLeftOut) {
  // Two more than the limit. One of them is unlisted, which leaves 32768 mails for 32767 rows and
  // so exactly one left out.
  std::vector<test::StoreMail> mails(MAX_ENTRIES + 2, {1, "x"});
  mails[5].kind = 4;  // read but never listed: takes no place
  Conversion c(mails);
  EXPECT_EQ(c.log.row_count(), MAX_ENTRIES);
  // The unlisted mail at index 5 shifts the rows after it by one: the last row, 32766, shows entry
  // 32767.
  EXPECT_EQ(c.log.entry_of(MAX_ENTRIES - 1), MAX_ENTRIES);
  // Offset 9 skips the eight-character date and its blank.
  EXPECT_EQ(c.log.row_text(c.log.entry_of(MAX_ENTRIES - 1)).substr(9, 8), "OWN00001");
  EXPECT_TRUE(c.dialogs.was_asked("1 通のメールは一覧に入りきりません"));
}

TEST(MailConvert, WritesTheExactLayoutWithReferences) {
  Conversion c;
  // MIGI returns the row that stays selected. Each accepted call puts the row one level deeper.
  EXPECT_EQ(c.log.MIGI(1), 1);  // B under A
  c.log.MIGI(2);
  c.log.MIGI(2);  // C under B
  // Two levels deeper than the first means eight blanks before the date, four for each level.
  EXPECT_EQ(c.log.row_text(c.log.entry_of(2)).substr(0, 9), "        9");
  std::string got = c.write();
  // Handles fill 16 bytes in CP932, where a kana takes two: やまだ is 6 bytes and needs 10 blanks,
  // TO：すずき is 10 and needs 6. Titles are written without the filling they have in the list.
  const std::string pad10(10, ' '), pad6(6, ' ');
  std::string expected =
      sj::sjis("00001/00001 ABC12345  やまだ") + pad10 + sj::sjis(" 返事\r\n"
      "(12)   96/06/15 00:00  \r\n"
      "\r\n") + c.texts[0] + "\r\n" +
      sj::sjis("00002/00002 OWN00001  TO：すずき") + pad6 + sj::sjis(" ごあいさつ\r\n"
      "(12)   96/01/23 00:00  00001へのコメント\r\n"
      "\r\n") + c.texts[1] + "\r\n" +
      sj::sjis("00003/00003 XYZ00001  たなか") + pad10 + sj::sjis(" はじめまして\r\n"
      "(12)   96/06/16 00:00  00002へのコメント\r\n"
      "\r\n") + c.texts[3] + "\r\n";
  EXPECT_EQ(got, expected);
}

TEST(MailConvert, ReferencesFollowIndentOutdentMovesAndRemovals) {
  // arrange changes a freshly loaded list. date_lines holds the expected second line of each
  // message, in UTF-8 and in the order written.
  struct Case {
    const char* what;
    std::function<void(MailLog&)> arrange;
    int start, room;
    std::vector<std::string> date_lines;
  };
  const std::string a = "96/06/15 00:00  ", b = "96/01/23 00:00  ", cc = "96/06/16 00:00  ";
  // References are numbers in the written log, not row indexes: with start 100, A is 00100 and B
  // points to it. When B returns to level 1 it loses its own reference, yet C below still points
  // to B. The case that moves B to the top calls SET_PARENTS first, so that B already has a
  // parent, and the written log must not keep it. After A is deleted, B becomes 00001 and C refers
  // to that number.
  const std::vector<Case> cases = {
      {"flat", [](MailLog&) {}, 1, 12, {"(12)   " + a, "(12)   " + b, "(12)   " + cc}},
      {"B indented, start 100", [](MailLog& l) { l.MIGI(1); }, 100, 12,
       {"(12)   " + a, "(12)   " + b + "00100" + COMMENT, "(12)   " + cc}},
      {"C twice under B, B outdented again: B loses its reference",
       [](MailLog& l) { l.MIGI(1); l.MIGI(2); l.MIGI(2); l.HIDARI(1); }, 1, 12,
       {"(12)   " + a, "(12)   " + b, "(12)   " + cc + "00002" + COMMENT}},
      {"indent refused at the top and twice under a level-1 row",
       [](MailLog& l) { l.MIGI(0); l.MIGI(1); l.MIGI(1); }, 1, 12,
       {"(12)   " + a, "(12)   " + b + "00001" + COMMENT, "(12)   " + cc}},
      {"indented B moved down: its reference is the row now above",
       [](MailLog& l) { l.MIGI(1); EXPECT_EQ(l.SITA(1), 2); }, 1, 12,
       {"(12)   " + a, "(12)   " + cc, "(12)   " + b + "00002" + COMMENT}},
      {"indented B moved to the top has no reference",
       [](MailLog& l) { l.MIGI(1); l.SET_PARENTS(); EXPECT_EQ(l.UE(1), 0); }, 1, 12,
       {"(12)   " + b, "(12)   " + a, "(12)   " + cc}},
      {"removed row takes no number", [](MailLog& l) { EXPECT_EQ(l.DELETE(0), -1); l.MIGI(1); }, 1, 5,
       {"(5)    " + b, "(5)    " + cc + "00001" + COMMENT}},  // one more blank: the date stays at column 8
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // A new log for each case, because the operations change levels and order for good.
    Conversion c;
    k.arrange(c.log);
    auto lines = Conversion::date_lines(c.write(k.start, k.room));
    std::vector<std::string> want;
    for (const auto& l : k.date_lines) want.push_back(sj::sjis(l));
    EXPECT_EQ(lines, want);
  }
}

TEST(MailConvert, OperationsRefuseWhenTheirConditionFails) {
  Conversion c;
  // A refused operation returns the row it was given, -1 included, so the caller's selection stays
  // where it was. Row 0 can't go up, row 2 can't go down, and level 1 can't be outdented.
  EXPECT_EQ(c.log.NEXT(-1), -1);
  EXPECT_EQ(c.log.NEXT(0), 1);
  EXPECT_EQ(c.log.NEXT(2), 2);
  EXPECT_EQ(c.log.SITA(2), 2);
  EXPECT_EQ(c.log.UE(0), 0);
  EXPECT_EQ(c.log.HIDARI(0), 0);
  EXPECT_EQ(c.log.DELETE(-1), -1);
  EXPECT_EQ(c.log.row_count(), 3);
  EXPECT_EQ(c.log.level_of_row(0), 1);
}

TEST(MailConvert, SaveQuestionsDefaultsAndRefusals) {
  // replies are used up in order, and nullopt stands for a cancelled box. refusals counts the
  // messages shown between the questions.
  struct Case {
    const char* what;
    std::vector<std::optional<std::string>> replies;
    int rows;
    int start, room;
    int refusals;
  };
  // A refused reply repeats the same question: abc and 1.5 are turned down before 3 becomes the
  // start, then x12 before 99 becomes the room. An empty or cancelled box takes the proposal, and
  // blanks around a number are ignored. With 3 rows, start 32766 would end at 32768 and is
  // refused, while 32765 ends at 32767 and passes.
  const Case cases[] = {
      {"proposals", {"00001", "12"}, 3, 1, 12, 0},
      {"empty answers", {"", ""}, 3, 1, 12, 0},
      {"cancelled boxes", {std::nullopt, std::nullopt}, 3, 1, 12, 0},
      {"one-digit room", {"7", " 5 "}, 3, 7, 5, 0},
      {"not numbers are asked again", {"abc", "1.5", "3", "x12", "99"}, 3, 3, 99, 3},
      {"running numbers past 32767", {"32766", "32765", ""}, 3, 32765, 12, 1},
      {"too large for a 16-bit number", {"40000", "1", "100000", "1"}, 1, 1, 1, 2},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ScriptedDialogs d;
    for (const auto& r : k.replies) d.reply(r);
    SaveNumbers n = ask_save_numbers(d, k.rows);
    EXPECT_EQ(n.start, k.start);
    EXPECT_EQ(n.room, k.room);
    int refusals = 0;
    // Whatever was shown without being an input box is a refusal message here.
    for (const auto& a : d.asked()) refusals += a.is_input ? 0 : 1;
    EXPECT_EQ(refusals, k.refusals);
    // A reply left over would mean that a question was skipped.
    EXPECT_EQ(d.pending_answers(), 0u);
  }
  // The same limit without dialogs; a true result is the refusal.
  EXPECT_FALSE(check_save_numbers(32765, 12, 3));
  EXPECT_TRUE(check_save_numbers(32766, 12, 3));
}

TEST(MailConvert, SavingAsksNumbersThenOffersTheArchive) {
  Conversion c;
  // Replies to input boxes and answers to buttons are scripted apart, so only the order within
  // each kind matters. The archive name is asked between the two button questions.
  c.dialogs.reply("").reply("").reply("");  // start, room, archive name: the proposals
  // Keeping the text lets the test compare the archived bytes with the file on disk.
  c.dialogs.answer(Answer::Yes).answer(Answer::No);  // compress: yes; delete the text: no
  std::string out = c.logdir.file("MAIL.TXT");
  save_converted_log(c.log, c.services, out);
  auto titles = std::vector<std::string>();
  for (const auto& a : c.dialogs.asked()) titles.push_back(a.is_input ? a.title : a.text);
  EXPECT_EQ(titles, (std::vector<std::string>{START_TITLE, ROOM_TITLE, COMPRESS_QUESTION, ARCHIVE_TITLE,
                                              DELETE_TEXT_QUESTION}));
  EXPECT_EQ(test::member_names(c.logdir.file("MLOG.LZH")), (std::vector<std::string>{"MAIL.TXT"}));
  auto archived = test::archive_contents(c.logdir.file("MLOG.LZH"));
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(archived[0].bytes, c.logdir.read("MAIL.TXT"));
}

// A file of the chosen name is replaced only on Yes; No leaves it and asks
// nothing more.
TEST(MailConvert, SavingOverAFileAsksFirst) {
  struct Case {
    Answer answer;
    bool replaced;
  };
  for (const Case& k : {Case{Answer::No, false}, Case{Answer::Yes, true}}) {
    Conversion c;
    const std::string out = c.logdir.write("MAIL.TXT", "an earlier converted log\r\n");
    // This question must come before the numbers. After No the remaining scripted replies stay
    // unused.
    c.dialogs.answer(k.answer);
    c.dialogs.reply("").reply("");         // start, room: the proposals
    c.dialogs.answer(Answer::No);          // no archive
    save_converted_log(c.log, c.services, out);
    ASSERT_FALSE(c.dialogs.asked().empty());
    EXPECT_EQ(c.dialogs.asked()[0].text.find(REPLACE_OUTPUT_QUESTION), 0u) << c.dialogs.asked()[0].text;
    // Four are the replacement, start, room and compression questions; after No only the first was
    // asked.
    EXPECT_EQ(c.dialogs.asked().size(), k.replaced ? 4u : 1u);
    EXPECT_EQ(c.logdir.read("MAIL.TXT") == "an earlier converted log\r\n", !k.replaced);
  }
}

// A failed add to the archive never leads to the deletion question: the
// reason is told and another archive name is asked for.
TEST(MailConvert, FailedArchiveKeepsTheLogAndAsksAnotherName) {
  struct Case {
    const char* what;
    std::string mlog;                         // bytes of MLOG.LZH before the save ("" none)
    std::optional<std::string> second_name;   // answer to the question for another name
    const char* reason;
  };
  // An archive that already holds a MAIL.TXT, made with the archiver.
  TempDir src;
  src.write("MAIL.TXT", "an older log\r\n");
  std::string buffer(80, ' ');
  // The archive is made by the real archiver, so the name clash is found in a genuine member list
  // and not in imitated bytes.
  ASSERT_EQ(lzh::LHA("a " + lzh::lha_quote(src.file("MLOG.LZH")) + " " + lzh::lha_quote(src.file("MAIL.TXT")),
                     buffer, 80),
            0);
  const std::string holding = src.read("MLOG.LZH");
  const Case cases[] = {
      {"member of that name, another name given", holding, "MLOG2", "書庫に同じ名前のファイルがあります"},
      {"member of that name, another name refused", holding, std::nullopt, "書庫に同じ名前のファイルがあります"},
      {"not an archive, another name given", "random bytes, no archive", "MLOG2", nullptr},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Conversion c;
    // The empty reply for the archive name accepts the proposal, which leads to MLOG.LZH. Placing
    // the file there beforehand makes that first add fail.
    c.logdir.write("MLOG.LZH", k.mlog);
    // The fourth reply goes to the repeated name question; nullopt cancels it and ends the save
    // without an archive.
    c.dialogs.reply("").reply("").reply("").reply(k.second_name);
    c.dialogs.answer(Answer::Yes).answer(Answer::Ok).answer(Answer::No);  // compress; the failure; keep the text
    std::string out = c.logdir.file("MAIL.TXT");
    save_converted_log(c.log, c.services, out);
    const auto& asked = c.dialogs.asked();
    // Searched by its opening text, since the reason that follows differs from case to case.
    auto failure = std::find_if(asked.begin(), asked.end(),
                                [](const auto& a) { return a.text.find(LHA_FAILED_MESSAGE) == 0; });
    ASSERT_NE(failure, asked.end());
    // A clash of names has a fixed wording to look for. For bytes that are no archive the test
    // only requires that more text follows the message and the path. The path is measured in
    // UTF-8, the encoding of the dialog text.
    if (k.reason) {
      EXPECT_NE(failure->text.find(k.reason), std::string::npos) << failure->text;
    } else {
      // The archiver's own reason follows the path of the file.
      EXPECT_GT(failure->text.size(), std::string(LHA_FAILED_MESSAGE).size() + 4 + sj::to_utf8_lossy(out).size() + 4);
    }
    // Stops here if the failure was the last thing shown, because failure + 1 is read next.
    ASSERT_NE(failure + 1, asked.end());
    EXPECT_TRUE((failure + 1)->is_input);  // another name, never the deletion first
    EXPECT_EQ((failure + 1)->title, ARCHIVE_TITLE);
    EXPECT_EQ(c.logdir.read("MLOG.LZH"), k.mlog);  // the old archive untouched
    ASSERT_TRUE(fs::exists(out));
    // With a second name the log must be in MLOG2.LZH, the extension being added to the reply.
    // Without one the log is the only copy of the conversion, so its deletion must not be offered.
    if (k.second_name) {
      auto archived = test::archive_contents(c.logdir.file("MLOG2.LZH"));
      ASSERT_EQ(archived.size(), 1u);
      EXPECT_EQ(archived[0].bytes, c.logdir.read("MAIL.TXT"));
      EXPECT_EQ(asked.back().text, DELETE_TEXT_QUESTION);  // offered only once the archive holds the log
    } else {
      EXPECT_FALSE(c.dialogs.was_asked(DELETE_TEXT_QUESTION));
    }
  }
}

TEST(MailConvert, TheLogNeverReplacesItsOwnMailStore) {
  Conversion c;
  const std::string txt = text_path(c.logdir.path(), "OWN00001");
  const std::string mix = index_path(c.logdir.path(), "OWN00001");
  // read() takes a name relative to the folder, so the folder path and the separator after it are
  // cut off.
  const std::string txt_before = c.logdir.read(txt.substr(c.logdir.path().size() + 1));
  // Both files of the store are tried as targets. Either would destroy the mails the log is made
  // from, so write_log must return an error with a message to show.
  for (const std::string& target : {txt, mix}) {
    const fs::Error e = c.log.write_log(target, 1, 12);
    EXPECT_TRUE(e);
    EXPECT_FALSE(e.message.empty());
  }
  EXPECT_EQ(c.logdir.read(txt.substr(c.logdir.path().size() + 1)), txt_before);
}

TEST(MailEdit, ChecksInOrderAndStoresAsTyped) {
  struct Case {
    std::string id, handle, title;
    const char* message;
  };
  // The first failing check decides the message, in the order ID, handle, title: three empty
  // fields report the ID. Outer blanks don't count towards the eight characters, so ABC1234
  // between two blanks is still seven, while ABC 1234 has eight. A handle or title made of blanks
  // alone counts as missing.
  const Case cases[] = {
      {"ABC1234", "h", "t", EDIT_NO_ID},
      {" ABC1234 ", "h", "t", EDIT_NO_ID},
      {"ABC 1234", "h", "t", nullptr},  // a blank inside counts
      {"ABC12345", "   ", "t", EDIT_NO_HANDLE},
      {"ABC12345", "h", "  ", EDIT_NO_TITLE},
      {"", "", "", EDIT_NO_ID},
      {"ABC12345", sj::sjis("やまだ"), sj::sjis("  題名"), nullptr},
  };
  for (const auto& k : cases) {
    const fs::Error got = check_entry_edit(k.id, k.handle, k.title);
    // A passed check has an empty message as well as a false error, so both are compared.
    EXPECT_EQ(got.message, k.message ? std::string(k.message) : "") << k.id << "|" << k.handle;
    EXPECT_EQ(static_cast<bool>(got), k.message != nullptr) << k.id << "|" << k.handle;
  }
  LOGENTRY e;
  // Trimming belongs to the check alone. The stored fields take the text as typed and are filled
  // up to their fixed widths: the 6-byte title to 41 bytes, the 6-byte handle to 16.
  apply_entry_edit(e, "ABC12345", sj::sjis("やまだ"), sj::sjis("  題名"));
  EXPECT_EQ(e.TITLE, sj::fixed(sj::sjis("  題名"), 41));  // leading blanks kept
  EXPECT_EQ(e.HANDLE.size(), 16u);
}

}  // namespace
}  // namespace qovrim::mail
