// The mail organizing run on small generated stores, through the real
// archiver: member keys and counters, per-ID and all-in-one archives, the
// next free number, and the deletion question only after a complete run.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <functional>
#include <utility>

#include "fs/fs.h"
#include "lzh/api/busy_lock.h"
#include "lzh/api/lha_api.h"
#include "mail/mail_rules.h"
#include "mail/organize.h"
#include "mail/support/mail_fixture.h"
#include "text/cp932.h"

namespace qovrim::mail {
namespace {

using test::received_text;
using test::sent_text;
using test::StoreMail;
using test::TempDir;

class RecordingProgress : public Progress {
 public:
  std::vector<std::string> statuses;
  void status(std::string_view s) override { statuses.emplace_back(s); }
};

struct OrganizeRun {
  TempDir logdir;
  TempDir out;
  ScriptedDialogs dialogs;
  FixedClock clock{"1996-06-20", "12:00:00"};
  FixedTerminalProbe terminal;
  RecordingProgress progress;
  Services services{dialogs, clock, terminal, progress};

  std::string mix() const { return index_path(logdir.path(), "OWN00001"); }
  std::string txt() const { return text_path(logdir.path(), "OWN00001"); }
  OrganizeOutcome organize(const std::vector<StoreMail>& mails, bool per_id, bool save_sent) {
    test::write_store(logdir, "OWN00001", mails);
    return organize_mail(mix(), txt(), {out.path(), per_id, save_sent}, services);
  }
  std::vector<std::string> names(const std::string& archive) const {
    return test::member_names(out.file(archive));
  }
};

// Sent and received mail interleaved so that the shared previous key
// restarts both counters.
std::vector<StoreMail> mixed_store() {
  return {
      {1, sent_text("すずき", "01/23", "一通目")},
      {1, sent_text("すずき", "01/23", "二通目")},
      {0, received_text("やまだ", "ABC12345", "96/06/15", "返事")},
      {0, received_text("やまだ", "ABC12345", "96/06/15", "追伸")},
      {1, sent_text("すずき", "01/23", "三通目")},
      {0, received_text("たなか", "XYZ00001", "96/06/15", "はじめまして")},
      {4, sent_text("たなか", "06/16", "控え")},
  };
}

TEST(MailOrganize, PerIdArchivesWithSharedKeyAndSeparateCounters) {
  OrganizeRun r;
  r.dialogs.answer(Answer::Yes);
  auto store = mixed_store();
  auto outcome = r.organize(store, true, true);
  EXPECT_TRUE(outcome.read_ok);
  EXPECT_EQ(outcome.to_archive, 7);
  EXPECT_EQ(outcome.archived, 7);
  // The fifth mail restarts at 1, meets 0123-1 in the archive and takes 3.
  EXPECT_EQ(r.names("SMAIL.LZH"), (std::vector<std::string>{"0123-1.TXT", "0123-2.TXT", "0123-3.TXT", "0616-1.TXT"}));
  EXPECT_EQ(r.names("ABC12345.LZH"), (std::vector<std::string>{"960615-1.TXT", "960615-2.TXT"}));
  EXPECT_EQ(r.names("XYZ00001.LZH"), (std::vector<std::string>{"960615-1.TXT"}));
  auto smail = test::archive_contents(r.out.file("SMAIL.LZH"));
  ASSERT_EQ(smail.size(), 4u);
  EXPECT_EQ(smail[2].bytes, store[4].text + "\r\n");  // the mail's text and CR LF
  EXPECT_FALSE(r.dialogs.was_asked(ID_TITLE));
  ASSERT_FALSE(r.dialogs.asked().empty());
  EXPECT_EQ(r.dialogs.asked().back().text, DELETE_STORE_QUESTION);
  EXPECT_EQ(r.dialogs.asked().back().buttons, Buttons::YesNo);
  EXPECT_TRUE(outcome.deleted);
  EXPECT_FALSE(fs::exists(r.mix()));
  EXPECT_FALSE(fs::exists(r.txt()));
  ASSERT_GE(r.progress.statuses.size(), 2u);
  EXPECT_EQ(r.progress.statuses.front(), " 1通目処理中");
  EXPECT_EQ(r.progress.statuses.back(), ORGANIZE_DONE_MESSAGE);
}

TEST(MailOrganize, AllInOneWithoutSentMail) {
  OrganizeRun r;
  r.dialogs.answer(Answer::No);
  // Unknown date and ID of one mail: only the date is asked in this mode.
  auto store = mixed_store();
  store.push_back({0, sj::sjis("日付のないメール")});
  r.dialogs.reply("960620");
  auto outcome = r.organize(store, false, false);
  EXPECT_EQ(outcome.to_archive, 4);
  EXPECT_EQ(outcome.archived, 4);
  EXPECT_FALSE(fs::exists(r.out.file("SMAIL.LZH")));
  // Sent mail left out does not touch the previous key: 960615 runs on.
  EXPECT_EQ(r.names("RMAIL.LZH"),
            (std::vector<std::string>{"960615-1.TXT", "960615-2.TXT", "960615-3.TXT", "960620-1.TXT"}));
  EXPECT_FALSE(r.dialogs.was_asked(ID_TITLE) || r.dialogs.was_asked("IDを"));
  EXPECT_FALSE(outcome.deleted);  // answered No
  EXPECT_TRUE(fs::exists(r.mix()));
}

TEST(MailOrganize, UnknownIdAnsweredEmptyFilesUnderZeros) {
  OrganizeRun r;
  r.dialogs.reply("960701").reply("");
  r.organize({{0, "no date, no ID"}}, true, true);
  EXPECT_EQ(r.names("00000000.LZH"), (std::vector<std::string>{"960701-1.TXT"}));
}

TEST(MailOrganize, ASecondRunNeverReplacesMembers) {
  OrganizeRun r;
  auto store = mixed_store();
  r.organize(store, true, true);  // deletion answered Cancel: the store stays
  auto before = test::archive_contents(r.out.file("SMAIL.LZH"));
  ASSERT_TRUE(fs::exists(r.mix()));
  auto outcome = organize_mail(r.mix(), r.txt(), {r.out.path(), true, true}, r.services);
  EXPECT_EQ(outcome.archived, 7);
  auto after = test::archive_contents(r.out.file("SMAIL.LZH"));
  ASSERT_EQ(after.size(), 8u);
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(after[i].name, before[i].name);
    EXPECT_EQ(after[i].bytes, before[i].bytes);
  }
  EXPECT_EQ(after[4].name, "0123-4.TXT");
  EXPECT_EQ(r.names("ABC12345.LZH"),
            (std::vector<std::string>{"960615-1.TXT", "960615-2.TXT", "960615-3.TXT", "960615-4.TXT"}));
}

// Why an archive's members cannot be read keeps the reader's kind; an
// archive not there yet holds none.
TEST(MailOrganize, ArchiveMembersSayWhyAnArchiveCannotBeRead) {
  TempDir dir;
  dir.write("ABC12345.LZH", "this is not an archive");
  auto bad = list_archive_members(dir.file("ABC12345.LZH"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error.kind, fs::ErrorKind::NotArchive);
  EXPECT_FALSE(bad.error.message.empty());
  auto none = list_archive_members(dir.file("RMAIL.LZH"));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(MailOrganize, StoreIsKeptWhenAnyMailFailsOrTheStoreIsBroken) {
  {
    OrganizeRun r;
    r.out.write("ABC12345.LZH", "this is not an archive");  // one sender's archive is unreadable
    r.dialogs.set_fallback(Answer::Yes);
    auto outcome = r.organize(mixed_store(), true, true);
    EXPECT_EQ(outcome.to_archive, 7);
    EXPECT_EQ(outcome.archived, 5);
    EXPECT_FALSE(r.dialogs.was_asked(DELETE_STORE_QUESTION));
    EXPECT_TRUE(r.dialogs.was_asked("2 通のメールを保存できませんでした"));
    EXPECT_TRUE(fs::exists(r.mix()));
    EXPECT_TRUE(fs::exists(r.txt()));
  }
  {
    OrganizeRun r;
    r.dialogs.set_fallback(Answer::Yes);
    auto s = test::store_bytes(mixed_store());
    r.logdir.write("MAIL/OWN00001.MIX", s.mix);
    r.logdir.write("MAIL/OWN00001.TXT", s.txt.substr(0, s.txt.size() - 10));  // last text cut short
    auto outcome = organize_mail(r.mix(), r.txt(), {r.out.path(), true, true}, r.services);
    EXPECT_FALSE(outcome.read_ok);
    EXPECT_EQ(fs::list(r.out.path(), "*.*", fs::EntryKind::Files).names.size(), 0u);  // nothing archived
    EXPECT_FALSE(r.dialogs.was_asked(DELETE_STORE_QUESTION));
    EXPECT_TRUE(r.dialogs.was_asked("索引より短く"));
    EXPECT_TRUE(fs::exists(r.mix()));
  }
  {
    OrganizeRun r;
    r.dialogs.set_fallback(Answer::Yes);
    test::write_store(r.logdir, "OWN00001", mixed_store());
    auto outcome = organize_mail(r.mix(), r.txt(), {r.out.file("GONE"), true, true}, r.services);
    EXPECT_FALSE(outcome.read_ok);
    EXPECT_EQ(r.dialogs.asked().size(), 1u);  // one message, not one per mail
    EXPECT_TRUE(fs::exists(r.mix()));
  }
}

// An index whose COUNT disagrees with the records its size holds: every
// record the file holds is archived, the user is told the index is broken,
// and the store is never offered for deletion.
TEST(MailOrganize, IndexWhoseCountDisagreesWithItsSizeKeepsTheStore) {
  const std::vector<StoreMail> mails = {
      {0, received_text("やまだ", "ABC12345", "96/06/15", "一通目")},
      {0, received_text("やまだ", "ABC12345", "96/06/15", "二通目")},
      {1, sent_text("すずき", "01/23", "三通目")},
      {0, received_text("たなか", "XYZ00001", "96/06/16", "四通目")},
  };
  struct Case {
    const char* what;
    std::int32_t count;
    std::string index_tail;  // bytes after the last whole record
    int archived;
  };
  const Case cases[] = {
      {"COUNT 0", 0, "", 4},
      {"COUNT 1", 1, "", 4},
      {"COUNT negative", -3, "", 4},
      {"COUNT larger than the records", 6, "", 4},
      {"a cut record after the last whole one", 4, std::string(10, '\x01'), 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OrganizeRun r;
    r.dialogs.set_fallback(Answer::Yes);
    auto s = test::raw_store(mails, c.count);
    r.logdir.write("MAIL/OWN00001.MIX", s.mix + c.index_tail);
    r.logdir.write("MAIL/OWN00001.TXT", s.txt);
    auto outcome = organize_mail(r.mix(), r.txt(), {r.out.path(), true, true}, r.services);
    EXPECT_TRUE(outcome.malformed);
    EXPECT_EQ(outcome.archived, c.archived);
    EXPECT_EQ(r.names("ABC12345.LZH"), (std::vector<std::string>{"960615-1.TXT", "960615-2.TXT"}));
    EXPECT_EQ(r.names("XYZ00001.LZH"), (std::vector<std::string>{"960616-1.TXT"}));
    EXPECT_TRUE(r.dialogs.was_asked("壊れています"));
    EXPECT_FALSE(r.dialogs.was_asked(DELETE_STORE_QUESTION));
    EXPECT_FALSE(outcome.deleted);
    EXPECT_TRUE(fs::exists(r.mix()));
    EXPECT_TRUE(fs::exists(r.txt()));
  }
  {
    // A record beyond COUNT whose text lies outside the text file is not
    // archived; the others are, and the store stays.
    OrganizeRun r;
    r.dialogs.set_fallback(Answer::Yes);
    auto s = test::raw_store(mails, 3);
    std::string mix = s.mix;
    mix.replace(14 + 3 * 24 + 8, 4, std::string("\x00\x00\x10\x00", 4));  // TEXTPOS 1 MiB
    r.logdir.write("MAIL/OWN00001.MIX", mix);
    r.logdir.write("MAIL/OWN00001.TXT", s.txt);
    auto outcome = organize_mail(r.mix(), r.txt(), {r.out.path(), true, true}, r.services);
    EXPECT_EQ(outcome.archived, 3);
    EXPECT_FALSE(fs::exists(r.out.file("XYZ00001.LZH")));
    EXPECT_FALSE(r.dialogs.was_asked(DELETE_STORE_QUESTION));
    EXPECT_TRUE(fs::exists(r.mix()));
  }
}

// The terminal files new mail while the run goes on: the store no longer
// holds only what was archived, so a Yes to the deletion keeps it.
TEST(MailOrganize, StoreWrittenDuringTheRunIsKept) {
  struct WritingProgress : Progress {
    std::function<void()> once;
    void status(std::string_view) override {
      if (once) std::exchange(once, nullptr)();
    }
  };
  struct Case {
    const char* what;
    const char* file;    // below the log folder
    std::string added;   // appended after the first mail is archived
  };
  const std::string new_mail = received_text("さとう", "QRS00002", "96/06/17", "新着");
  const Case cases[] = {
      {"text of a new mail", "MAIL/OWN00001.TXT", "\r\n" + new_mail},
      {"a new record", "MAIL/OWN00001.MIX", std::string(24, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OrganizeRun r;
    r.dialogs.set_fallback(Answer::Yes);
    WritingProgress progress;
    Services services{r.dialogs, r.clock, r.terminal, progress};
    test::write_store(r.logdir, "OWN00001", mixed_store());
    const std::string path = r.logdir.file(c.file);
    const std::string before = test::slurp(path);
    progress.once = [&] { r.logdir.write(c.file, before + c.added); };
    auto outcome = organize_mail(r.mix(), r.txt(), {r.out.path(), true, true}, services);
    EXPECT_EQ(outcome.archived, outcome.to_archive);
    EXPECT_FALSE(outcome.deleted);
    EXPECT_TRUE(r.dialogs.was_asked(STORE_CHANGED_KEPT));
    EXPECT_EQ(test::slurp(path), before + c.added);
  }
}

// Text that no record names (a mail whose text the terminal wrote but whose
// record it never did) is in no archive after the run; deleting the store
// loses it. Kept disabled: whether the terminal leaves the text of deleted
// mail behind in the file, which would make this the usual case, is not
// known.
TEST(MailOrganize, DISABLED_TextNoRecordNamesKeepsTheStore) {
  OrganizeRun r;
  r.dialogs.set_fallback(Answer::Yes);
  auto s = test::store_bytes(mixed_store());
  r.logdir.write("MAIL/OWN00001.MIX", s.mix);
  r.logdir.write("MAIL/OWN00001.TXT", s.txt + "\r\n" + received_text("さとう", "QRS00002", "96/06/17", "索引にない"));
  auto outcome = organize_mail(r.mix(), r.txt(), {r.out.path(), true, true}, r.services);
  EXPECT_EQ(outcome.archived, outcome.to_archive);
  EXPECT_FALSE(outcome.deleted);
  EXPECT_TRUE(fs::exists(r.txt()));
}

TEST(MailOrganize, BusyArchiverGivesOneSummaryForTheWholeRun) {
  OrganizeRun r;
  r.dialogs.set_fallback(Answer::Yes);
  lzh::BusyLock lock;  // another program's command holds the archiver
  ASSERT_TRUE(lock.acquire(1000));
  auto outcome = r.organize(mixed_store(), true, true);
  lock.release();
  EXPECT_EQ(outcome.archived, 0);
  ASSERT_EQ(r.dialogs.asked().size(), 1u) << r.dialogs.texts().front();
  EXPECT_EQ(r.dialogs.asked()[0].buttons, Buttons::Ok);
  EXPECT_TRUE(r.dialogs.was_asked(LHA_BUSY_MESSAGE));
  EXPECT_TRUE(r.dialogs.was_asked("7 通のメールを保存できませんでした"));
  EXPECT_TRUE(fs::exists(r.mix()));
  EXPECT_EQ(fs::list(r.out.path(), "*.*", fs::EntryKind::Files).names.size(), 0u);
}

TEST(MailOrganize, SentMailLeftOutStillAllowsDeletion) {
  OrganizeRun r;
  r.dialogs.answer(Answer::Yes);
  auto outcome = r.organize({{1, sent_text("a", "01/23", "t")}, {1, sent_text("b", "01/24", "u")}}, true, false);
  EXPECT_EQ(outcome.to_archive, 0);
  EXPECT_TRUE(outcome.deleted);
  EXPECT_FALSE(fs::exists(r.out.file("SMAIL.LZH")));
}

TEST(MailOrganize, QuestionsNeededCountsMailsThatNeedAnAnswer) {
  MailStore store;
  for (const auto& m : mixed_store()) store.mails.push_back({MIXRECORD{0, 0, m.kind, 0, 0, {}}, 0, m.text});
  store.mails.push_back({MIXRECORD{}, 0, received_text("x", "ABCDEFGH", "96/06/15", "t")});
  EXPECT_EQ(questions_needed(store, {"", true, true}), 1);   // the ID is asked
  EXPECT_EQ(questions_needed(store, {"", false, true}), 0);  // never asked all together
}

// An archive that holds a member whose data fails its CRC: written by hand
// as level 0 bytes (a stored member "OLD.TXT" whose header CRC does not
// match its bytes), so that the writer refuses to carry the damage on.
std::string archive_with_damaged_member() {
  const std::string name = "OLD.TXT";
  const std::string data = "damaged";
  std::string h;
  h += "-lh0-";
  auto put32 = [&h](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) h += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put32(static_cast<std::uint32_t>(data.size()));  // packed
  put32(static_cast<std::uint32_t>(data.size()));  // original
  put32(0x21A06000);                                // DOS time 1996-05-00 12:00
  h += '\x20';                                      // attribute
  h += '\x00';                                      // level 0
  h += static_cast<char>(name.size());
  h += name;
  h += "\x12\x34";                                  // CRC that the bytes do not have
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  return std::string(1, static_cast<char>(h.size())) + static_cast<char>(sum & 0xFF) + h + data + std::string(1, '\0');
}

// Mails of three senders in turn: each archive is written once with its
// mails in index order, and the sender whose archive cannot take them
// keeps the store without stopping the others.
TEST(MailOrganize, BatchedRunGoesOnPastAnArchiveThatFails) {
  OrganizeRun r;
  r.dialogs.set_fallback(Answer::Yes);
  const std::string damaged = archive_with_damaged_member();
  r.out.write("DEF00002.LZH", damaged);
  const std::vector<StoreMail> mails = {
      {0, received_text("やまだ", "ABC12345", "96/06/15", "一")},
      {0, received_text("すずき", "DEF00002", "96/06/15", "二")},
      {0, received_text("たなか", "XYZ00001", "96/06/15", "三")},
      {0, received_text("やまだ", "ABC12345", "96/06/16", "四")},
      {0, received_text("すずき", "DEF00002", "96/06/16", "五")},
      {0, received_text("たなか", "XYZ00001", "96/06/16", "六")},
  };
  auto outcome = r.organize(mails, true, true);
  EXPECT_EQ(outcome.to_archive, 6);
  EXPECT_EQ(outcome.archived, 4);
  auto abc = test::archive_contents(r.out.file("ABC12345.LZH"));
  ASSERT_EQ(abc.size(), 2u);
  EXPECT_EQ(abc[0].name, "960615-1.TXT");
  EXPECT_EQ(abc[0].bytes, mails[0].text + "\r\n");
  EXPECT_EQ(abc[1].name, "960616-1.TXT");
  EXPECT_EQ(abc[1].bytes, mails[3].text + "\r\n");
  // The counter follows the shared key across senders: the third mail of
  // each day is number 3 in its own archive.
  EXPECT_EQ(r.names("XYZ00001.LZH"), (std::vector<std::string>{"960615-3.TXT", "960616-3.TXT"}));
  EXPECT_EQ(r.out.read("DEF00002.LZH"), damaged);  // untouched
  EXPECT_TRUE(r.dialogs.was_asked(std::string(LHA_FAILED_MESSAGE) + "\n\n" + r.out.file("DEF00002.LZH") + "（2 通）"));
  EXPECT_TRUE(r.dialogs.was_asked("2 通のメールを保存できませんでした"));
  EXPECT_FALSE(r.dialogs.was_asked(DELETE_STORE_QUESTION));
  EXPECT_TRUE(fs::exists(r.mix()));
  EXPECT_EQ(fs::list(r.out.path(), ".*", fs::EntryKind::Files).names.size(), 0u);  // no temporary archive left
}

// The user stops the run at its safe points: after a mail has been named
// (nothing is written), before the first archive, between archives. Every
// archive is then complete and read back, or exactly as it was; the
// message says how many mails were archived; the store stays.
TEST(MailOrganize, CancelLeavesEveryArchiveWholeOrUntouched) {
  struct StopAt : RecordingProgress {
    int at = 0, asked = 0;
    bool cancel_requested() override { return ++asked >= at; }
  };
  struct Case {
    const char* what;
    int at;             // the cancel_requested() call that answers yes (7 mails, then one per archive)
    int archived;
    std::set<std::string> changed;  // archives written by the stopped run
  };
  const Case cases[] = {
      {"after the first mail", 1, 0, {}},
      {"after the last mail", 7, 0, {}},
      {"before the first archive", 8, 0, {}},
      {"after the first archive", 9, 4, {"SMAIL.LZH"}},
      {"after the second archive", 10, 6, {"SMAIL.LZH", "ABC12345.LZH"}},
  };
  const char* archives[] = {"SMAIL.LZH", "ABC12345.LZH", "XYZ00001.LZH"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OrganizeRun r;
    r.dialogs.set_fallback(Answer::No);
    r.organize(mixed_store(), true, true);  // a first run fills the archives; the store stays
    std::map<std::string, std::string> before;
    std::map<std::string, std::vector<test::ArchivedMember>> members_before;
    for (const char* a : archives) {
      before[a] = r.out.read(a);
      members_before[a] = test::archive_contents(r.out.file(a));
    }
    const std::size_t asked_before = r.dialogs.asked().size();

    StopAt progress;
    progress.at = c.at;
    Services services{r.dialogs, r.clock, r.terminal, progress};
    auto outcome = organize_mail(r.mix(), r.txt(), {r.out.path(), true, true}, services);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.archived, c.archived);
    EXPECT_TRUE(fs::exists(r.mix()) && fs::exists(r.txt()));
    int found = 0;
    for (const char* a : archives) {
      if (!c.changed.count(a)) {
        EXPECT_EQ(r.out.read(a), before[a]) << a;
        continue;
      }
      // The old members byte for byte, then this run's mails: the same
      // store again, so as many again.
      const auto& was = members_before[a];
      auto now = test::archive_contents(r.out.file(a));
      ASSERT_EQ(now.size(), 2 * was.size()) << a;
      for (std::size_t i = 0; i < was.size(); ++i) {
        EXPECT_EQ(now[i].name, was[i].name);
        EXPECT_EQ(now[i].bytes, was[i].bytes);
        EXPECT_EQ(now[was.size() + i].bytes, was[i].bytes);
      }
      found += static_cast<int>(was.size());
    }
    EXPECT_EQ(found, c.archived);
    EXPECT_EQ(fs::list(r.out.path(), ".*", fs::EntryKind::Files).names.size(), 0u);
    EXPECT_TRUE(r.dialogs.was_asked("メール整理を中止しました。7 通のうち " + std::to_string(c.archived) + " 通を保存しました"));
    for (std::size_t k = asked_before; k < r.dialogs.asked().size(); ++k)
      EXPECT_NE(r.dialogs.asked()[k].text, DELETE_STORE_QUESTION);
    ASSERT_FALSE(progress.statuses.empty());
    EXPECT_NE(progress.statuses.back(), ORGANIZE_DONE_MESSAGE);
  }
}

// The user stops the run while an archive is being written (the archiver
// asks between the blocks it reads): that archive stays exactly as it was
// and no temporary archive is left, the archives written before it are
// complete, the store stays and the message says how many were saved.
TEST(MailOrganize, CancelInsideAnArchiveWriteDropsOnlyThatArchive) {
  // Stops at the second question asked once the named archive is being
  // written: the first is the safe point before it, the next comes from
  // inside the write.
  struct StopInside : RecordingProgress {
    std::string archive;
    int asked_inside = 0;
    bool writing = false;
    void status(std::string_view s) override {
      RecordingProgress::status(s);
      const std::string line(s);
      writing = line.rfind(WRITING_ARCHIVE, 0) == 0 && line.find(archive) != std::string::npos;
    }
    bool cancel_requested() override { return writing && ++asked_inside >= 2; }
  };
  struct Case {
    const char* archive;  // the archive being written when the stop comes
    int archived;
    std::set<std::string> written;  // archives this run completed
  };
  const Case cases[] = {
      {"SMAIL.LZH", 0, {}},
      {"XYZ00001.LZH", 2, {"SMAIL.LZH", "ABC12345.LZH"}},
  };
  // Large mails, so that their archives are written in many blocks.
  const std::string big(3u << 20, 'x');
  const std::vector<StoreMail> store = {
      {1, sent_text("すずき", "01/23", "大きな一通", big)},
      {0, received_text("やまだ", "ABC12345", "96/06/15", "返事")},
      {0, received_text("たなか", "XYZ00001", "96/06/15", "大きな返事", big)},
  };
  const char* archives[] = {"SMAIL.LZH", "ABC12345.LZH", "XYZ00001.LZH"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    OrganizeRun r;
    r.dialogs.set_fallback(Answer::No);
    r.organize(mixed_store(), true, true);  // every archive exists and holds members
    std::map<std::string, std::string> before;
    std::map<std::string, std::size_t> members_before;
    for (const char* a : archives) {
      before[a] = r.out.read(a);
      members_before[a] = test::member_names(r.out.file(a)).size();
    }
    test::write_store(r.logdir, "OWN00001", store);
    StopInside progress;
    progress.archive = c.archive;
    Services services{r.dialogs, r.clock, r.terminal, progress};
    auto outcome = organize_mail(r.mix(), r.txt(), {r.out.path(), true, true}, services);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_GE(progress.asked_inside, 2);
    EXPECT_EQ(outcome.archived, c.archived);
    EXPECT_TRUE(fs::exists(r.mix()) && fs::exists(r.txt()));
    for (const char* a : archives) {
      if (c.written.count(a))
        EXPECT_EQ(test::member_names(r.out.file(a)).size(), members_before[a] + 1) << a;
      else
        EXPECT_EQ(r.out.read(a), before[a]) << a;
    }
    EXPECT_EQ(fs::list(r.out.path(), ".*", fs::EntryKind::Files).names.size(), 0u);  // no temporary archive
    EXPECT_TRUE(r.dialogs.was_asked("メール整理を中止しました。3 通のうち " + std::to_string(c.archived) + " 通を保存しました"));
    ASSERT_FALSE(progress.statuses.empty());
    EXPECT_NE(progress.statuses.back(), ORGANIZE_DONE_MESSAGE);
  }
}

}  // namespace
}  // namespace qovrim::mail

namespace qovrim::mail {
namespace {

// A stop asked for while an archive of many small mails is written (the
// common store: a few hundred bytes a mail). Where the run and the
// archiver share one thread (the command line) the write asks only once
// per megabyte it reads, which such an archive may never reach: the stop
// is then seen after the write. Either way the archive is whole or
// untouched, the store stays and its deletion is not asked, and the run
// ends as stopped.
struct StopWhileWriting : RecordingProgress {
  bool writing = false;
  int asked_while_writing = 0;
  void status(std::string_view s) override {
    RecordingProgress::status(s);
    writing = std::string(s).rfind(WRITING_ARCHIVE, 0) == 0;
  }
  bool cancel_requested() override { return writing && ++asked_while_writing > 0; }
};

std::vector<StoreMail> small_mails() {
  std::vector<StoreMail> store;
  for (int i = 0; i < 40; ++i)
    store.push_back({0, received_text("やまだ", "ABC12345", "96/06/15", "返事 " + std::to_string(i))});
  return store;
}

TEST(MailOrganize, AStopDuringTheLastArchiveWriteKeepsTheStore) {
  OrganizeRun r;
  r.dialogs.set_fallback(Answer::Yes);
  test::write_store(r.logdir, "OWN00001", small_mails());
  StopWhileWriting progress;
  Services services{r.dialogs, r.clock, r.terminal, progress};
  auto outcome = organize_mail(r.mix(), r.txt(), {r.out.path(), true, true}, services);
  EXPECT_GT(progress.asked_while_writing, 0);
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_TRUE(outcome.archived == 0 || outcome.archived == 40) << outcome.archived;
  EXPECT_EQ(r.names("ABC12345.LZH").size(), static_cast<std::size_t>(outcome.archived));
  EXPECT_TRUE(fs::exists(r.mix()) && fs::exists(r.txt()));
  EXPECT_FALSE(outcome.deleted);
  EXPECT_FALSE(r.dialogs.was_asked(DELETE_STORE_QUESTION));
  EXPECT_EQ(fs::list(r.out.path(), ".*", fs::EntryKind::Files).names.size(), 0u);  // no temporary archive
  EXPECT_TRUE(r.dialogs.was_asked("メール整理を中止しました。40 通のうち " + std::to_string(outcome.archived) + " 通を保存しました"));
}

// Left open: on one thread the stop is seen only after the write (see
// above), up to half a second for an archive of 2,000 small mails. Asking
// at each further mail as well would end the write at once, but it
// changes how often the run asks, which CancelLeavesEveryArchiveWholeOrUntouched
// counts.
TEST(MailOrganize, DISABLED_AStopDuringAWriteOfSmallMailsEndsThatWrite) {
  OrganizeRun r;
  r.dialogs.set_fallback(Answer::Yes);
  test::write_store(r.logdir, "OWN00001", small_mails());
  StopWhileWriting progress;
  Services services{r.dialogs, r.clock, r.terminal, progress};
  auto outcome = organize_mail(r.mix(), r.txt(), {r.out.path(), true, true}, services);
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_EQ(outcome.archived, 0);
  EXPECT_FALSE(fs::exists(r.out.file("ABC12345.LZH")));
}

}  // namespace
}  // namespace qovrim::mail
