// What the mail functions read from a mail's text, and the questions they
// ask when a received mail does not show its date or sender ID.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "mail/mail_rules.h"
#include "mail/support/mail_fixture.h"
#include "text/cp932.h"

namespace qovrim::mail {
namespace {

using test::received_text;

// Makes the MM/DD of the first line disagree with the later full date, which is what sends the
// lookup to DATE_TITLE_2. The position counts characters from 1 (16 + 1 + 1 = 18) and has to
// become a byte offset first, because a handle such as やまだ takes two bytes a character in CP932.
std::string with_first_date(std::string text, const std::string& mmdd) {
  // The first line's MM/DD sits after the 16-character handle and a blank.
  std::size_t at = sj::byte_of_char(text, CharPos{18}).get();
  // Exactly five bytes are overwritten, so mmdd must also be five long or everything after it
  // shifts.
  return text.replace(at, 5, mmdd);
}

// One mail with its scripted answers and the expected result. The replies are used up in the order
// the boxes appear, so replies and titles have to be written in step; a message box takes a place
// in titles but no reply.
struct DateIdCase {
  const char* what;
  std::string text;
  // 1 asks for an ID as well; 0 is the all-in-one mode, where the id field is not compared.
  int want_id;
  // nullopt is a cancelled box, "" a box confirmed empty; the cases expect the same result from
  // both.
  std::vector<std::optional<std::string>> replies;
  std::vector<std::string> titles;  // questions in order ("" for a message box)
  std::string date;
  std::string id;
};

// Message boxes stay in the list as "", so a refused answer shows up as title, "", title.
std::vector<std::string> titles_asked(const ScriptedDialogs& d) {
  std::vector<std::string> t;
  for (const auto& a : d.asked()) t.push_back(a.is_input ? a.title : "");
  return t;
}

TEST(MailDateId, EveryPathWithScriptedAnswers) {
  const std::string full = received_text("やまだ", "ABC12345", "96/06/15", "こんにちは");
  // A mail needs three slashes before its date is read at all. In "AB/12345" the last five
  // characters are digits, yet the slash rules it out as a file name, so the ID is asked for; the
  // answer "../00001" is refused by a message box for the same reason and the question returns.
  const std::vector<DateIdCase> cases = {
      {"full date and valid ID", full, 1, {}, {}, "960615", "ABC12345"},
      {"all together: the ID is never asked", received_text("x", "ABCDEFGH", "96/06/15", "t"), 0, {}, {},
       "960615", ""},
      {"fewer than three marks", sj::sjis("日付のないメール\r\n本文"), 1, {"960701", "XYZ00001"},
       {DATE_TITLE, ID_TITLE}, "960701", "XYZ00001"},
      {"fewer marks, empty ID answer files under 00000000", "no date", 1, {"", ""}, {DATE_TITLE, ID_TITLE}, "",
       "00000000"},
      {"fewer marks, cancelled boxes", "no date", 1, {std::nullopt, std::nullopt}, {DATE_TITLE, ID_TITLE}, "",
       "00000000"},
      {"fewer marks, all together", "no date", 0, {"960702"}, {DATE_TITLE}, "960702", ""},
      {"first mark shows another day", with_first_date(full, "06/14"), 1, {"960614", "ABC12345"},
       {DATE_TITLE_2, ID_TITLE}, "960614", "ABC12345"},
      {"ID without five digits: the date found stays", received_text("x", "ABCDEFGH", "96/06/15", "t"), 1,
       {"ABC99999"}, {ID_TITLE}, "960615", "ABC99999"},
      {"blank ID", received_text("x", "        ", "96/06/15", "t"), 1, {"ABC99999"}, {ID_TITLE}, "960615",
       "ABC99999"},
      {"a slash among the first two characters", "1/23 06/15 96/06/15", 1, {"960615", ""},
       {DATE_TITLE_2, ID_TITLE}, "960615", "00000000"},
      {"second mark within the first 20 characters", "06/15 96/06/15", 0, {"960615"}, {DATE_TITLE_2},
       "960615", ""},
      {"an ID that is no safe file name is asked for", received_text("x", "AB/12345", "96/06/15", "t"), 1,
       {"../00001", "ABC00001"}, {ID_TITLE, "", ID_TITLE}, "960615", "ABC00001"},
      {"a date answer that is no safe file name is asked again", "no date", 0, {"96/07/01", "960701"},
       {DATE_TITLE, "", DATE_TITLE}, "960701", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedDialogs d;
    // Answers must be queued before the call, which asks its questions while it runs.
    for (const auto& r : c.replies) d.reply(r);
    std::string id, date;
    MAIL_DATE_ID(d, c.text, id, date, c.want_id);
    EXPECT_EQ(titles_asked(d), c.titles);
    EXPECT_EQ(date, c.date);
    if (c.want_id == 1) {
      EXPECT_EQ(id, c.id);
    }
    // A reply left over means that an expected question was never asked.
    EXPECT_EQ(d.pending_answers(), 0u);
    for (const auto& a : d.asked()) {
      if (a.is_input) {
        EXPECT_EQ(a.text, sj::to_utf8_lossy(c.text));  // the prompt is the whole mail
      }
    }
  }
}

// Thirty short lines go in, and the prompt must keep the beginning unchanged, hold 20 line feeds
// and end in "...".
TEST(MailDateId, ALongMailIsCutToWhatTheBoxCanShow) {
  std::string text;
  for (int i = 0; i < 30; ++i) text += "line " + std::to_string(i) + "\r\n";
  ScriptedDialogs d;
  std::string id, date;
  MAIL_DATE_ID(d, text, id, date, 0);
  // Stops the test here if no box was opened, since the next line reads the first one.
  ASSERT_EQ(d.asked().size(), 1u);
  const std::string& prompt = d.asked()[0].text;
  EXPECT_EQ(prompt.substr(0, 100), text.substr(0, 100));
  EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\n'), 20);
  EXPECT_EQ(prompt.substr(prompt.size() - 3), "...");
}

// Here the date keeps its slashes, there is no switch to leave the ID out, and an empty or
// cancelled ID gives "XXX00000" instead of "00000000".
TEST(MailDateId, EntryVariantTakesTheSlashedDateAndAlwaysTheId) {
  const std::string full = received_text("やまだ", "ABC12345", "96/06/15", "こんにちは");
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::optional<std::string>> replies;
    std::vector<std::string> titles;
    std::string date, id;
  };
  // Typed dates are normalized: "960701" and "96/ 7/ 1" both end as "96/07/01", while the seven
  // digits of "9607011" bring a message box and the question again. An empty date answer is
  // accepted and stays empty. For "96/13/45" only the date is asked, and the ID found in the mail
  // is kept.
  const std::vector<Case> cases = {
      {"found", full, {}, {}, "96/06/15", "ABC12345"},
      {"fewer marks", "none", {"96/07/01", ""}, {DATE_TITLE, ID_TITLE}, "96/07/01", "XXX00000"},
      {"six digits as proposed get their slashes", "none", {"960701", ""}, {DATE_TITLE, ID_TITLE}, "96/07/01",
       "XXX00000"},
      {"an answer that makes no date is asked again", "none", {"9607011", "96/ 7/ 1", ""},
       {DATE_TITLE, "", DATE_TITLE, ID_TITLE}, "96/07/01", "XXX00000"},
      {"a found date with blanks gets zeros", received_text("x", "ABC12345", "26/ 3/ 4", "t"), {}, {}, "26/03/04",
       "ABC12345"},
      {"a found date that is no calendar date is asked", received_text("x", "ABC12345", "96/13/45", "t"),
       {"96/12/24"}, {DATE_TITLE}, "96/12/24", "ABC12345"},
      {"first mark differs", with_first_date(full, "06/14"), {"96/06/14", std::nullopt},
       {DATE_TITLE_2, ID_TITLE}, "96/06/14", "XXX00000"},
      {"error path", "06/15 96/06/15", {"", "ABC00002"}, {DATE_TITLE_2, ID_TITLE}, "", "ABC00002"},
      {"ID not a number", received_text("x", "ABCDEFGH", "96/06/15", "t"), {"ABC00003"}, {ID_TITLE},
       "96/06/15", "ABC00003"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedDialogs d;
    for (const auto& r : c.replies) d.reply(r);
    std::string id, date;
    ENTRY_DATE_ID(d, c.text, id, date);
    EXPECT_EQ(titles_asked(d), c.titles);
    EXPECT_EQ(date, c.date);
    EXPECT_EQ(id, c.id);
  }
}

TEST(MailText, SentKeysAndDates) {
  // Sent mail shows no year, so "01/23" becomes "96/01/23" with the clock's year. The clock also
  // supplies the whole date when the mail has none that can be used.
  FixedClock clock("1996-06-15", "10:00:00");
  struct Case {
    std::string text, key, date;
  };
  // The key is the two characters on each side of the slash, "01/23" giving "0123". Without a
  // usable slash the fallback has hyphens in both results: "06-15" and "96-06-15".
  const Case cases[] = {
      {test::sent_text("すずき", "01/23", "ごあいさつ"), "0123", "96/01/23"},
      {"no slash at all", "06-15", "96-06-15"},
      {"1/23 slash too early", "06-15", "96-06-15"},
      {"xab/..", "06-15", "96-06-15"},  // key "ab.." would not make a file name, nor a date
      // Blanks in the date mark: the member key keeps them, the log's date has zeros.
      {test::sent_text("すずき", " 3/ 4", "t"), " 3 4", "96/03/04"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sent_key(c.text, clock), c.key) << c.text;
    EXPECT_EQ(sent_date(c.text, clock), c.date) << c.text;
  }
}

TEST(MailText, HandleTitleAndEditorLines) {
  std::string sent = test::sent_text("すずき", "01/23", "ごあいさつ");
  // The flag only adds the "TO：" prefix. Results are CP932 bytes, so expected Japanese text has to
  // go through sj::sjis before comparing.
  EXPECT_EQ(entry_handle(sent, true), sj::sjis("TO：すずき"));
  EXPECT_EQ(entry_handle(sent, false), sj::sjis("すずき"));
  EXPECT_EQ(entry_title(sent), sj::sjis("ごあいさつ"));
  EXPECT_EQ(entry_title("short 1/2\r\nline"), "");  // the first line ends before the title
  EXPECT_EQ(entry_title("123456 Title here"), "Title here");  // no "/" and no CR
  // Fields end at the first line end, CR or LF.
  EXPECT_EQ(entry_handle(sj::sjis("やまだ\r\nABC12345"), false), sj::sjis("やまだ"));
  EXPECT_EQ(entry_handle("yamada\nABC12345", true), sj::sjis("TO：yamada"));
  EXPECT_EQ(entry_title(sj::sjis("xx 06/15(土) title\nnext line")), "title");

  // Only lines closed by CR LF are returned: the unfinished "partial" is dropped, while an empty
  // closed line is kept.
  EXPECT_EQ(text_lines("one\r\ntwo\r\npartial"), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(text_lines("one\r\n\r\n"), (std::vector<std::string>{"one", ""}));
  EXPECT_TRUE(text_lines("").empty());
}

TEST(MailText, SafeFileNames) {
  struct Case {
    std::string name;
    bool safe;
  };
  // Device names are refused in either letter case and even with an extension. 表 is the bytes 0x95
  // 0x5C, so a check byte by byte would take its second half for a backslash. A lone 0x82 is a
  // lead byte, and the "." after it cannot complete the character.
  const Case cases[] = {
      {"ABC12345.LZH", true},   {"0123-1.TXT", true},  {"-1.TXT", true},
      {sj::sjis("表示-1.TXT"), true},  // 0x5C as a trail byte is no separator
      {"", false},              {"..", false},         {"../X.LZH", false},
      {"A/B.LZH", false},       {"A\\B.LZH", false},   {"C:X.LZH", false},
      {"CON.LZH", false},       {"com1.TXT", false},   {"A\x01.TXT", false},
      {"A*.LZH", false},        {std::string("\x82", 1) + ".LZH", false},
      {"\xFF\xFE.LZH", false},  // not CP932 text
  };
  // Some names are not valid CP932, so the failure message needs the lossy conversion.
  for (const auto& c : cases) EXPECT_EQ(is_safe_file_name(c.name), c.safe) << sj::to_utf8_lossy(c.name);
}

}  // namespace
}  // namespace qovrim::mail
