#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "lzh/archive/archive.h"
#include "search/fold.h"
#include "search/index.h"
#include "search/messages.h"
#include "search/sources.h"
#include "search/tokenizer.h"
#include "search_fixture.h"
#include "viewer/log_index.h"

using namespace qovrim;
using namespace qovrim::search;
using qovrim::test::LogFolder;

namespace {

// ------------------------------------------------------------------ folding

TEST(SearchFold, WritingsOfOneLetterFoldTogether) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"ＡＢＣｘｙｚ０９", "abcxyz09"},
      {"ABC Def", "abc def"},
      {"ｶﾞｯｺｳ", "ガッコウ"},
      {"ﾊﾟﾋﾞﾌﾟｳﾞ", "パビプヴ"},
      {"ｱﾞ", "ア゛"},        // a mark that does not combine stays a letter of its own
      {"表示　能力", "表示 能力"},  // the ideographic space separates
      {"「東京」、大阪。", " 東京  大阪 "},
      {"東\n京", "東京"},      // a wrapped Japanese word is one run
      {"abc\ndef", "abc def"},
      {"東\nabc", "東 abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(fold_string(c.in), c.out) << c.in;
}

TEST(SearchFold, Cp932WithUnmappedBytesAndBackslashTrails) {
  // 表 95 5C and ソ 83 5C keep their trail bytes; 0x5C alone is a backslash;
  // a lead byte with no trail and an unmapped pair become U+FFFD.
  EXPECT_EQ(to_unicode("\x95\x5C\x83\x5C\\"), "表ソ\\");
  EXPECT_EQ(to_unicode(std::string("a\x81", 2)), "a\xEF\xBF\xBD");
  EXPECT_EQ(to_unicode("\x85\x40x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(to_unicode("\xB6\xDE"), "ｶﾞ");
}

std::vector<std::string> tokens(const std::string& s, bool query) {
  std::vector<std::string> out;
  tokenize(s, query, [&](const Token& t) { out.push_back((t.colocated ? "+" : "") + t.text); });
  return out;
}

TEST(SearchTokenizer, DocumentsGivePairsQueriesKeepPositions) {
  using V = std::vector<std::string>;
  EXPECT_EQ(tokens("東京都 ABC", false), (V{"東京", "京都", "都", "abc"}));
  EXPECT_EQ(tokens("東", true), (V{"東"}));
  EXPECT_EQ(tokens("東京都", true), (V{"東京", "京都"}));
  // A run followed by more tokens ends with its last character, so the
  // next token stands where it stands in a document.
  EXPECT_EQ(tokens("東京 大阪", true), (V{"東京", "京", "大阪"}));
  EXPECT_EQ(tokens("、。", true), V{});
  // One character at the end of a query is found as a prefix: itself at a
  // run's end, or the pairs it starts.
  EXPECT_EQ(match_expression("東", false), "\"東\" *");
  EXPECT_EQ(match_expression("abc京 \"x\"\"y\"", false), "\"abc京\" * AND \"x\" AND \"y\"");
  EXPECT_EQ(match_expression("東京　ab、 。", true), "{title} : (\"東京\" AND \"ab、\")");
}

// --------------------------------------------------------- splitting a log

TEST(SearchMessages, FieldsOfForumAndHpMessages) {
  std::vector<Record> got;
  std::string log = test::forum_log();
  EXPECT_EQ(split_log(log, viewer::KIND_FORUM, [&](Record& r) { got.push_back(r); }), viewer::KIND_FORUM);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].number, "00001");
  EXPECT_EQ(got[0].id, "ABC01234");
  EXPECT_EQ(got[0].handle, "山田太郎");
  EXPECT_EQ(got[0].title, "東京の話");
  EXPECT_EQ(got[0].date, "1996-06-01");
  EXPECT_EQ(got[0].time, "21:05");
  EXPECT_EQ(got[0].room, "01");
  EXPECT_EQ(got[1].reference, "00001");
  EXPECT_EQ(got[1].title, "Re:東京の話");
  // Every byte of the log from the first header on belongs to a message;
  // the last one runs to the end of the file, which has no line end.
  EXPECT_EQ(got[1].offset, got[0].offset + got[0].length);
  EXPECT_EQ(got[2].offset + got[2].length, static_cast<std::int64_t>(log.size()));
  EXPECT_EQ(got[2].body, "最後の話です");
  EXPECT_EQ(log.substr(static_cast<std::size_t>(got[0].offset), 5), "00001");

  got.clear();
  EXPECT_EQ(split_log(test::hp_log(), -1, [&](Record& r) { got.push_back(r); }), viewer::KIND_HP);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, "XYZ00001");
  EXPECT_EQ(got[0].handle, "花子");
  EXPECT_EQ(got[0].title, "掲示板");
  EXPECT_EQ(got[0].date, "1996-05-10");
  EXPECT_EQ(got[1].body, "表計算ソフト");
}

// A split that keeps only the CP932 text gives the same messages with the
// same fields, and the same raw text the converted body comes from.
TEST(SearchMessages, RawOnlySplitKeepsEveryFieldButTheBody) {
  const struct {
    const char* name;
    std::string log;
  } cases[] = {{"forum", test::forum_log()}, {"hp", test::hp_log()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Record> both, raw;
    int kind = split_log(c.log, -1, [&](Record& r) { both.push_back(r); });
    EXPECT_EQ(split_log(c.log, -1, [&](Record& r) { raw.push_back(r); }, BodyForms::RawOnly), kind);
    ASSERT_FALSE(both.empty());
    ASSERT_EQ(raw.size(), both.size());
    for (std::size_t i = 0; i < both.size(); ++i) {
      const Record &a = both[i], &b = raw[i];
      EXPECT_EQ(std::tie(a.offset, a.length, a.page_pos, a.logkind, a.room, a.number, a.id, a.handle, a.title, a.date,
                         a.time, a.reference, a.raw),
                std::tie(b.offset, b.length, b.page_pos, b.logkind, b.room, b.number, b.id, b.handle, b.title, b.date,
                         b.time, b.reference, b.raw));
      EXPECT_EQ(a.body, to_unicode(a.raw));
      EXPECT_FALSE(a.raw.empty());
      EXPECT_TRUE(b.body.empty());
    }
  }
}

// Board headers whose handle holds a character with a 0x5B trail byte
// (ー 81 5B, ゼ 83 5B): the bracket of the date is found as a character.
TEST(SearchMessages, HpHandlesWithBracketTrailBytesKeepTheirFields) {
  for (const char* handle : {"ラーメン", "ゼロ", "太郎"}) {
    std::vector<Record> got;
    std::string log = test::crlf({"001 XYZ00001  " + std::string(handle) + " [96/05/10 21:05]", "題名：麺の話", "",
                                  "とんこつ"});
    split_log(log, viewer::KIND_HP, [&](Record& r) { got.push_back(r); });
    ASSERT_EQ(got.size(), 1u) << handle;
    EXPECT_EQ(got[0].handle, handle);
    EXPECT_EQ(got[0].date, "1996-05-10") << handle;
    EXPECT_EQ(got[0].time, "21:05") << handle;
  }
}

TEST(SearchMessages, PagePositionsFollowTheViewersPages) {
  std::string log;
  for (int i = 1; i <= viewer::MAXMES + 2; ++i) {
    std::string n = sj::format_zero_padded(i, 5);
    log += test::crlf({n + "/" + n + " ABC01234  x  t", "(01)   96/06/01 21:05  ", "b"});
  }
  std::vector<Record> got;
  split_log(log, viewer::KIND_FORUM, [&](Record& r) { got.push_back(r); });
  ASSERT_EQ(got.size(), static_cast<std::size_t>(viewer::MAXMES + 2));
  EXPECT_EQ(got[viewer::MAXMES - 1].page_pos, 1);
  EXPECT_EQ(got[viewer::MAXMES].page_pos, got[viewer::MAXMES].offset + 1);
  EXPECT_EQ(got[viewer::MAXMES + 1].page_pos, got[viewer::MAXMES].offset + 1);
  // The viewer's second page starts there and holds those messages.
  test::TempDir d;
  std::string path = d.write("BIG.TXT", log);
  viewer::LogReader reader(path, viewer::KIND_FORUM);
  ASSERT_EQ(reader.READ_PAGE(), viewer::LogReader::Status::Ok);
  EXPECT_EQ(reader.PAGEPOS, FilePos{static_cast<FilePos::rep>(got[viewer::MAXMES].page_pos)});
}

// --------------------------------------------- the index against a scan

using Key = std::tuple<std::string, std::string, std::int64_t>;  // path, member, offset

struct Scanned {
  Key key;
  std::string forum, id, date, title, body;  // folded title and body
};

// Every message of the fixture, read without the index.
std::vector<Scanned> scan_all(const std::string& logdir) {
  std::vector<Scanned> out;
  for (const Source& s : collect_sources(logdir, {})) {
    auto add = [&](const std::string& member, const Record& r) {
      out.push_back({{s.path, member, r.offset}, to_unicode(s.forum), r.id, r.date, fold_string(r.title),
                     fold_string(r.body)});
    };
    if (s.kind == SourceKind::Log) {
      split_log(test::slurp(s.path), s.logkind, [&](Record& r) { add({}, r); });
    } else if (s.kind == SourceKind::Archive) {
      lzh::ArchiveReader a;
      a.open(s.path);
      for (std::size_t i = 0; i < a.members().size(); ++i) {
        lzh::StringSink sink;
        if (!a.extract(i, &sink)) split_log(sink.data, s.logkind, [&](Record& r) { add(a.members()[i].name, r); });
      }
    } else {
      std::string text = test::slurp(s.text_path);
      Record r = plain_record(text);
      out.push_back({{s.path, {}, 0}, "MAIL", r.id, r.date, fold_string(r.title), fold_string(r.body)});
    }
  }
  return out;
}

std::string squeeze(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ' || (!out.empty() && out.back() != ' ')) out += c;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Does the folded term occur in the folded text, with whole words at its
// ends? Separators count as one blank.
bool occurs(const std::string& text, const std::string& term) {
  std::string t = " " + squeeze(text) + " ";
  std::string w = squeeze(term);
  if (!w.empty() && w[0] == ' ') w.erase(0, 1);
  for (std::size_t at = t.find(w); at != std::string::npos; at = t.find(w, at + 1)) {
    std::size_t i = at, j = at + w.size();
    // The characters on either side, decoded from UTF-8.
    auto before = [&] {
      std::size_t k = i - 1;
      while (k > 0 && (static_cast<unsigned char>(t[k]) & 0xC0) == 0x80) --k;
      std::size_t p = k;
      return classify(next_char(t, p));
    };
    std::size_t p0 = i, p1 = j;
    CharClass first = classify(next_char(t, p0));
    std::size_t back = j - 1;
    while (back > i && (static_cast<unsigned char>(t[back]) & 0xC0) == 0x80) --back;
    CharClass last = classify(next_char(t, back));
    CharClass after = classify(next_char(t, p1));
    if (first == CharClass::Word && before() == CharClass::Word) continue;
    if (last == CharClass::Word && after == CharClass::Word) continue;
    return true;
  }
  return false;
}

// The query's terms: words and quoted phrases, folded.
std::vector<std::string> terms_of(const std::string& words) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < words.size()) {
    if (words[i] == ' ') {
      ++i;
      continue;
    }
    std::size_t end;
    if (words[i] == '"') {
      end = words.find('"', i + 1);
      out.push_back(fold_string(words.substr(i + 1, end - i - 1)));
      i = end + 1;
    } else {
      end = words.find(' ', i);
      if (end == std::string::npos) end = words.size();
      out.push_back(fold_string(words.substr(i, end - i)));
      i = end;
    }
  }
  return out;
}

std::set<Key> brute(const std::vector<Scanned>& all, const Query& q) {
  std::set<Key> out;
  for (const Scanned& m : all) {
    if (!q.forum.empty() && !sj::equals_nocase(m.forum, q.forum)) continue;
    if (!q.id.empty() && m.id != q.id) continue;
    if (!q.since.empty() && m.date < q.since) continue;
    if (!q.until.empty() && m.date > q.until) continue;
    bool all_terms = true;
    for (const std::string& t : terms_of(q.words))
      all_terms = all_terms && (occurs(m.title, t) || (!q.title_only && occurs(m.body, t)));
    if (all_terms) out.insert(m.key);
  }
  return out;
}

std::set<Key> indexed(const Index& index, Query q) {
  q.limit = 100000;
  auto f = index.find(q);
  EXPECT_TRUE(f.ok()) << f.error.message;
  std::set<Key> out;
  if (!f) return out;
  for (const Hit& h : f->hits) out.insert({h.path, h.member, h.offset});
  EXPECT_EQ(f->total, static_cast<std::int64_t>(out.size()));
  return out;
}

// Every kind of query, with the number of hits the fixture gives.
struct QueryCase {
  Query q;
  std::size_t hits;
};
std::vector<QueryCase> query_cases() {
  auto w = [](const char* words) {
    Query q;
    q.words = words;
    return q;
  };
  std::vector<QueryCase> c = {
      {w("話"), 3},           // one character: titles and bodies
      {w("東京"), 4},         // two characters, the mail included
      {w("京都"), 1},         // wrapped over a line end
      {w("表示"), 1},         // 0x5C trail bytes
      {w("能力"), 1},
      {w("ソフト"), 2},
      {w("ガッコウ"), 2},     // half-width in the log, full-width in the query
      {w("ｶﾞｯｺｳ"), 2},
      {w("abc"), 2},          // full-width letters in the log
      {w("ＤＥＦ"), 2},
      {w("temp"), 1},
      {w("bc"), 0},           // no part of a word
      {w("東京 話"), 2},      // all words
      {w("\"最後の話\""), 1}, // a phrase, in the last message without a line end
      {w("\"東京 大阪\""), 0},
      {w("\"大阪と東京\""), 1},
      {w("東京大阪"), 0},
      {w("zeta"), 1},         // the archive member
  };
  Query title = w("東京");
  title.title_only = true;
  c.push_back({title, 2});
  Query forum = w("東京");
  forum.forum = "forum1";
  c.push_back({forum, 2});
  Query id = w("話");
  id.id = "ABC01234";
  c.push_back({id, 2});
  Query dates = w("話");
  dates.since = "1996-06-02";
  dates.until = "1996-07-15";
  c.push_back({dates, 2});
  return c;
}

class SearchIndex : public ::testing::Test {
 protected:
  LogFolder folder;
  test::TempDir cache{"qovrim-search-cache-"};
  std::string file() const { return cache.file("index.sqlite"); }
};

TEST_F(SearchIndex, HitsOfEveryQueryKindEqualAScan) {
  Index index;
  ASSERT_FALSE(index.open(file()));
  UpdateReport r = update_log_folder(index, folder.logdir());
  EXPECT_EQ(r.read, 4);  // the forum log, the board, the archive, the mail store
  EXPECT_TRUE(r.damaged.empty());
  std::vector<Scanned> all = scan_all(folder.logdir());
  ASSERT_EQ(all.size(), 7u);
  for (const QueryCase& c : query_cases()) {
    SCOPED_TRACE(c.q.words + (c.q.title_only ? " title" : "") + " " + c.q.forum + c.q.id + c.q.since);
    std::set<Key> want = brute(all, c.q);
    EXPECT_EQ(want.size(), c.hits);
    EXPECT_EQ(indexed(index, c.q), want);
  }
}

TEST_F(SearchIndex, NewestFirstSnippetMarkedAndLimit) {
  Index index;
  ASSERT_FALSE(index.open(file()));
  update_log_folder(index, folder.logdir());
  Query q;
  q.words = "東京";
  q.limit = 3;
  auto f = index.find(q);
  ASSERT_TRUE(f.ok());
  ASSERT_EQ(f->hits.size(), 3u);
  EXPECT_EQ(f->total, 4);
  EXPECT_GE(f->hits[0].date, f->hits[1].date);
  EXPECT_GE(f->hits[1].date, f->hits[2].date);
  for (const Hit& h : f->hits) {
    std::string marked = std::string(1, HIT_BEGIN) + "東京" + HIT_END;
    std::string split = std::string(1, HIT_BEGIN) + "東";  // a hit may be shown in pieces
    EXPECT_TRUE(h.snippet.find(marked) != std::string::npos || h.snippet.find(split) != std::string::npos)
        << h.snippet;
  }
}

TEST_F(SearchIndex, DeletedAndRebuiltGivesTheSameResults) {
  std::vector<std::set<Key>> before;
  {
    Index index;
    ASSERT_FALSE(index.open(file()));
    update_log_folder(index, folder.logdir());
    for (const QueryCase& c : query_cases()) before.push_back(indexed(index, c.q));
  }
  std::filesystem::remove(file());
  Index index;
  ASSERT_FALSE(index.open(file()));
  EXPECT_EQ(update_log_folder(index, folder.logdir()).read, 4);
  std::size_t i = 0;
  for (const QueryCase& c : query_cases()) EXPECT_EQ(indexed(index, c.q), before[i++]) << c.q.words;
  // clear() empties it as well.
  ASSERT_FALSE(index.clear());
  EXPECT_TRUE(indexed(index, query_cases()[0].q).empty());
  EXPECT_EQ(update_log_folder(index, folder.logdir()).read, 4);
  EXPECT_EQ(indexed(index, query_cases()[0].q), before[0]);
}

std::size_t count(const Index& index, const char* words) {
  Query q;
  q.words = words;
  return indexed(index, q).size();
}

TEST_F(SearchIndex, UpdatesReadOnlyWhatChanged) {
  Index index;
  ASSERT_FALSE(index.open(file()));
  ASSERT_EQ(update_log_folder(index, folder.logdir()).read, 4);
  UpdateReport r = update_log_folder(index, folder.logdir());
  EXPECT_EQ(r.read, 0);
  EXPECT_EQ(r.unchanged, 4);

  // A new archive in the save folder.
  folder.dir.write("SAVE/in/ROOM03.TXT", test::member_log(3, "名古屋"));
  ASSERT_TRUE(test::jlha_add(folder.dir.file("SAVE/in"), folder.save() + "/FORUM2.LZH", "ROOM03.TXT"));
  r = update_log_folder(index, folder.logdir());
  EXPECT_EQ(r.read, 1);
  EXPECT_EQ(count(index, "名古屋"), 1u);

  // A member added to an existing archive.
  folder.dir.write("SAVE/in/ROOM04.TXT", test::member_log(4, "札幌"));
  ASSERT_TRUE(test::jlha_add(folder.dir.file("SAVE/in"), folder.save() + "/FORUM1.LZH", "ROOM04.TXT"));
  r = update_log_folder(index, folder.logdir());
  EXPECT_EQ(r.read, 1);
  // Only the new member is read; the one already indexed is not decoded again.
  EXPECT_EQ(r.bytes, static_cast<std::int64_t>(test::member_log(4, "札幌").size()));
  EXPECT_EQ(count(index, "札幌"), 1u);
  EXPECT_EQ(count(index, "zeta"), 3u);  // each member once, none twice

  // A member replaced by one of the same name: the old text goes.
  folder.dir.write("SAVE/in/ROOM02.TXT", test::member_log(1, "御所"));
  ASSERT_TRUE(test::jlha_add(folder.dir.file("SAVE/in"), folder.save() + "/FORUM1.LZH", "ROOM02.TXT"));
  r = update_log_folder(index, folder.logdir());
  EXPECT_EQ(r.read, 1);
  EXPECT_EQ(count(index, "御所"), 1u);
  EXPECT_EQ(count(index, "\"大阪について\""), 0u);
  EXPECT_EQ(count(index, "zeta"), 3u);

  // An archive removed.
  std::filesystem::remove(folder.save() + "/FORUM2.LZH");
  r = update_log_folder(index, folder.logdir());
  EXPECT_EQ(r.removed, 1);
  EXPECT_EQ(count(index, "名古屋"), 0u);

  // An archive damaged: reported, the rest still indexed and found.
  std::string a = folder.save() + "/FORUM1.LZH";
  std::string bytes = test::slurp(a);
  ASSERT_GT(bytes.size(), 80u);
  for (std::size_t i = 40; i < bytes.size() - 10; i += 7) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
  std::ofstream(a, std::ios::binary | std::ios::trunc) << bytes;
  folder.dir.write("FORUM1/ROOM05.TXT", test::member_log(5, "神戸"));
  r = update_log_folder(index, folder.logdir());
  ASSERT_EQ(r.damaged.size(), 1u);
  EXPECT_NE(r.damaged[0].find("FORUM1.LZH"), std::string::npos);
  EXPECT_EQ(r.read, 2);
  EXPECT_EQ(count(index, "神戸"), 1u);
  EXPECT_EQ(count(index, "表示"), 1u);
  // Unchanged, it is reported again but not read again.
  r = update_log_folder(index, folder.logdir());
  EXPECT_EQ(r.read, 0);
  EXPECT_EQ(r.damaged.size(), 1u);
}

// An update of `logdir` cancelled once FORUM1.LZH's first member is read.
UpdateReport cancelled_after_first_member(Index& index, const std::string& logdir) {
  std::atomic<bool> cancel{false};
  int calls = 0;
  return update_log_folder(
      index, logdir,
      [&](std::int64_t, std::int64_t, const std::string& path) {
        if (path.find("FORUM1.LZH") != std::string::npos && ++calls == 2) cancel = true;
      },
      &cancel);
}

TEST_F(SearchIndex, CancelledHalfWayTheSourceIsReadAgain) {
  folder.dir.write("SAVE/in/ROOM04.TXT", test::member_log(4, "札幌"));
  ASSERT_TRUE(test::jlha_add(folder.dir.file("SAVE/in"), folder.save() + "/FORUM1.LZH", "ROOM04.TXT"));
  Index index;
  ASSERT_FALSE(index.open(file()));
  // Cancelled after the archive's first member.
  UpdateReport r = cancelled_after_first_member(index, folder.logdir());
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.read, 0);
  // The next update reads the half-read archive again, every member once.
  EXPECT_EQ(update_log_folder(index, folder.logdir()).read, 4);
  EXPECT_EQ(count(index, "zeta"), 2u);
  EXPECT_EQ(count(index, "話"), 3u);
  EXPECT_EQ(update_log_folder(index, folder.logdir()).read, 0);
}

// An archive read again and cancelled after its first member keeps what
// was read, marked half read: when the archive is then put back as it was
// (the same file, size and time), the next update reads it whole again
// instead of taking it for unchanged with a member's rows forgotten.
TEST_F(SearchIndex, ArchiveLeftHalfReadIsReadWholeEvenWhenPutBack) {
  folder.dir.write("SAVE/in/ROOM04.TXT", test::member_log(4, "札幌"));
  ASSERT_TRUE(test::jlha_add(folder.dir.file("SAVE/in"), folder.save() + "/FORUM1.LZH", "ROOM04.TXT"));
  Index index;
  ASSERT_FALSE(index.open(file()));
  ASSERT_EQ(update_log_folder(index, folder.logdir()).read, 4);
  const std::string archive = folder.save() + "/FORUM1.LZH", kept = folder.dir.file("kept.lzh");
  std::filesystem::rename(archive, kept);
  std::filesystem::copy_file(kept, archive);
  folder.dir.write("SAVE/in/ROOM02.TXT", test::member_log(1, "御所"));
  folder.dir.write("SAVE/in/ROOM04.TXT", test::member_log(4, "函館"));
  ASSERT_TRUE(test::jlha_add(folder.dir.file("SAVE/in"), archive, "ROOM02.TXT ROOM04.TXT"));
  UpdateReport r = cancelled_after_first_member(index, folder.logdir());
  ASSERT_TRUE(r.cancelled);
  ASSERT_EQ(r.messages, 1);
  std::filesystem::rename(kept, archive);
  r = update_log_folder(index, folder.logdir());
  ASSERT_FALSE(r.error) << r.error.message;
  EXPECT_EQ(r.read, 1);
  const std::pair<const char*, std::size_t> found[] = {{"\"大阪について\"", 1}, {"札幌", 1}, {"御所", 0}, {"函館", 0}};
  for (const auto& [word, n] : found) EXPECT_EQ(count(index, word), n) << word;
}

// One character alone is answered by its own table: it must forget the
// rows of a member replaced and of an archive removed, and find a new
// one's, exactly as a scan of what is there now finds them.
TEST_F(SearchIndex, OneCharacterQueriesFollowUpdates) {
  Index index;
  ASSERT_FALSE(index.open(file()));
  auto check = [&](const char* when) {
    ASSERT_FALSE(update_log_folder(index, folder.logdir()).error) << when;
    std::vector<Scanned> all = scan_all(folder.logdir());
    for (const char* c : {"屋", "阪", "所", "話", "ｶﾞ", "表"}) {
      Query q;
      q.words = c;
      EXPECT_EQ(indexed(index, q), brute(all, q)) << when << " " << c;
    }
  };
  check("built");
  folder.dir.write("SAVE/in/ROOM03.TXT", test::member_log(3, "名古屋"));
  ASSERT_TRUE(test::jlha_add(folder.dir.file("SAVE/in"), folder.save() + "/FORUM2.LZH", "ROOM03.TXT"));
  check("archive added");
  folder.dir.write("SAVE/in/ROOM02.TXT", test::member_log(1, "御所"));
  ASSERT_TRUE(test::jlha_add(folder.dir.file("SAVE/in"), folder.save() + "/FORUM1.LZH", "ROOM02.TXT"));
  check("member replaced");
  std::filesystem::remove(folder.save() + "/FORUM2.LZH");
  check("archive removed");
}

// A disk that takes no more (a file size limit: the write-ahead log cannot
// grow): the update says why it stopped instead of reporting success, the
// index still answers with what it held, and once the disk takes writes
// again the next update reads what the failed one could not commit.
TEST_F(SearchIndex, FailedCommitIsReportedAndTheIndexStaysUsable) {
  Index index;
  ASSERT_FALSE(index.open(file()));
  ASSERT_EQ(update_log_folder(index, folder.logdir()).read, 4);
  folder.dir.write("SAVE/in/ROOM03.TXT", test::member_log(3, "名古屋"));
  ASSERT_TRUE(test::jlha_add(folder.dir.file("SAVE/in"), folder.save() + "/FORUM2.LZH", "ROOM03.TXT"));
  UpdateReport r;
  {
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = 1024;  // no page of the write-ahead log fits
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    r = update_log_folder(index, folder.logdir());
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
  }
  EXPECT_TRUE(r.error) << "an update whose commit failed reported success";
  EXPECT_NE(r.error.message.find(file()), std::string::npos) << r.error.message;
  EXPECT_EQ(count(index, "名古屋"), 0u);
  EXPECT_EQ(count(index, "表示"), 1u);
  r = update_log_folder(index, folder.logdir());
  EXPECT_FALSE(r.error) << r.error.message;
  EXPECT_EQ(r.read, 1);
  EXPECT_EQ(count(index, "名古屋"), 1u);
  EXPECT_EQ(count(index, "話"), 3u);
}

TEST_F(SearchIndex, CountStopsAtTheCapAndSaysMore) {
  Index index;
  ASSERT_FALSE(index.open(file()));
  update_log_folder(index, folder.logdir());
  struct Case {
    int limit;
    std::int64_t cap, total;
    bool more;
  } cases[] = {
      {1, 2, 2, true},    // 4 hits of 東京: counted to the cap
      {1, 10, 4, false},  // under the cap: the exact count
      {3, 0, 3, true},    // the cap is never below the limit
      {4, 0, 4, false},
  };
  for (const Case& c : cases) {
    Query q;
    q.words = "東京";
    q.limit = c.limit;
    q.count_cap = c.cap;
    auto f = index.find(q);
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(f->hits.size(), static_cast<std::size_t>(std::min(c.limit, 4))) << c.limit << " " << c.cap;
    EXPECT_EQ(f->total, c.total) << c.limit << " " << c.cap;
    EXPECT_EQ(f->more, c.more) << c.limit << " " << c.cap;
  }
}

// Row ids follow the date: bursts of more messages in one minute than a
// minute has ids (the last burst at 23:59, running into the next day's ids)
// and dates that go backwards in the log must all be found, newest first,
// and the date filters must still keep exactly each day's messages.
TEST(SearchRowOrder, BurstsAndDatesOutOfOrderStayExactNewestFirst) {
  test::TempDir dir{"qovrim-search-order-"};
  test::TempDir cache{"qovrim-search-cache-"};
  std::vector<std::string> stamps;
  for (int i = 0; i < 20; ++i) stamps.push_back("96/06/01 21:05");
  for (int i = 0; i < 20; ++i) stamps.push_back("96/06/01 23:59");
  for (const char* s : {"97/01/05 10:00", "96/01/01 09:00", "98/03/03 18:30", "96/06/03 07:15", "97/01/05 10:00"})
    stamps.push_back(s);
  std::string log;
  int n = 0;
  for (const std::string& st : stamps) {
    std::string num = sj::format_zero_padded(++n, 5);
    log += test::crlf({num + "/" + num + " ABC01234  x  t" + std::to_string(n), "(01)   " + st + "  ", "", "zeta"});
  }
  dir.write("FORUM1/ROOM01.TXT", log);
  Index index;
  ASSERT_FALSE(index.open(cache.file("index.sqlite")));
  ASSERT_EQ(update_log_folder(index, dir.path()).messages, static_cast<std::int64_t>(stamps.size()));
  Query q;
  q.words = "zeta";
  q.limit = 1000;
  auto all = index.find(q);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->hits.size(), stamps.size());
  std::set<std::int64_t> offsets;
  for (std::size_t i = 0; i < all->hits.size(); ++i) {
    offsets.insert(all->hits[i].offset);
    if (i > 0) {
      EXPECT_GE(all->hits[i - 1].date + all->hits[i - 1].time, all->hits[i].date + all->hits[i].time) << i;
    }
  }
  EXPECT_EQ(offsets.size(), stamps.size());
  EXPECT_EQ(all->hits.front().date, "1998-03-03");
  EXPECT_EQ(all->hits.back().date, "1996-01-01");
  // The first hits of a smaller limit are the first of the whole list.
  q.limit = 7;
  auto few = index.find(q);
  ASSERT_TRUE(few.ok());
  ASSERT_EQ(few->hits.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(few->hits[i].offset, all->hits[i].offset) << i;
  struct Range {
    const char *since, *until;
    std::size_t hits;
  } ranges[] = {
      {"1996-06-01", "1996-06-01", 40}, {"1996-06-02", "1996-06-02", 0}, {"1996-06-02", "", 4},
      {"", "1996-06-01", 41},           {"1997-01-05", "1997-01-05", 2},
  };
  for (const Range& r : ranges) {
    Query d = q;
    d.limit = 1000;
    d.since = r.since;
    d.until = r.until;
    auto f = index.find(d);
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(f->hits.size(), r.hits) << r.since << ".." << r.until;
  }
}

// A day whose last minute holds more messages than there are ids from that
// minute to the end of the next day: their ids run on into the day after
// next, and a date filter ending on that day must still find every one of
// them (and the one message of the next day, whose ids come after them).
TEST(SearchRowOrder, DayFullerThanItsIdsKeepsItsDateFilterExact) {
  test::TempDir dir{"qovrim-search-fullday-"};
  test::TempDir cache{"qovrim-search-cache-"};
  const int busy = 16 * (1440 + 2) + 100;
  std::string log;
  log.reserve(static_cast<std::size_t>(busy) * 60);
  for (int n = 1; n <= busy + 1; ++n) {
    std::string num = sj::format_zero_padded(n, 5);
    const char* stamp = n <= busy ? "(01)   96/06/01 23:59  " : "(01)   96/06/02 08:00  ";
    log += test::crlf({num + "/" + num + " ABC01234  x  t", stamp, "", "zeta"});
  }
  dir.write("FORUM1/ROOM01.TXT", log);
  Index index;
  ASSERT_FALSE(index.open(cache.file("index.sqlite")));
  ASSERT_EQ(update_log_folder(index, dir.path()).messages, busy + 1);
  struct Range {
    const char *since, *until;
    std::size_t hits;
  } ranges[] = {
      {"", "", static_cast<std::size_t>(busy) + 1},
      {"", "1996-06-01", static_cast<std::size_t>(busy)},
      {"1996-06-01", "1996-06-01", static_cast<std::size_t>(busy)},
      {"1996-06-02", "1996-06-02", 1},
      {"", "1996-06-02", static_cast<std::size_t>(busy) + 1},
  };
  auto expect_ranges = [&](std::size_t gone) {
    for (const Range& r : ranges) {
      Query q;
      q.words = "zeta";
      q.limit = busy + 10;
      q.since = r.since;
      q.until = r.until;
      auto f = index.find(q);
      ASSERT_TRUE(f.ok());
      const std::size_t want = r.hits > 1 ? r.hits - gone : r.hits;
      EXPECT_EQ(f->hits.size(), want) << r.since << ".." << r.until << " with " << gone << " row gone";
    }
  };
  expect_ranges(0);
  // A row of the busy day gone from near the end of its run of ids (as a
  // merge deletes a forgotten row) leaves a gap: the rows after it keep
  // their ids past the gap and must still be found.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(cache.file("index.sqlite").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DELETE FROM messages WHERE id = (SELECT max(id) FROM messages) - 50", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  EXPECT_EQ(sqlite3_changes(db), 1);
  expect_ranges(1);
  // An index made before the largest spill was kept: its first update
  // finds it from the rows.
  ASSERT_EQ(sqlite3_exec(db, "DELETE FROM meta WHERE key='spill'", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  ASSERT_FALSE(update_log_folder(index, dir.path()).error);
  expect_ranges(1);
}

// The same full day written by three logs read one after another, the
// middle one then deleted: its rows die, are a quarter of all and more, and
// the merge deletes them, leaving a gap in the ids the day took. The
// messages of the last log, past the gap, must still pass the date filter.
TEST(SearchRowOrder, FullDayKeepsItsDateFilterAfterItsMiddleRowsAreMergedAway) {
  test::TempDir dir{"qovrim-search-fullgap-"};
  test::TempDir cache{"qovrim-search-cache-"};
  auto log = [](int count, const std::string& word) {
    std::string text;
    for (int n = 1; n <= count; ++n) {
      std::string num = sj::format_zero_padded(n, 5);
      text += test::crlf({num + "/" + num + " ABC01234  x  t", "(01)   96/06/01 23:59  ", "", word + " zeta"});
    }
    return text;
  };
  // Ids from 23:59 to the bound two days on: 16 * (1440 + 2).
  const int first = 12000, middle = 12000, last = 100;
  Index index;
  ASSERT_FALSE(index.open(cache.file("index.sqlite")));
  const std::pair<const char*, int> logs[] = {{"ROOM01.TXT", first}, {"ROOM02.TXT", middle}, {"ROOM03.TXT", last}};
  for (const auto& [name, count] : logs) {
    dir.write(std::string("FORUM1/") + name, log(count, name[5] == '1' ? "alpha" : name[5] == '2' ? "beta" : "gamma"));
    ASSERT_EQ(update_log_folder(index, dir.path()).messages, count);
  }
  std::filesystem::remove(dir.path() + "/FORUM1/ROOM02.TXT");
  ASSERT_EQ(update_log_folder(index, dir.path()).removed, 1);
  for (const char* until : {"", "1996-06-01"}) {
    Query q;
    q.words = "gamma";
    q.limit = 1000;
    q.until = until;
    auto f = index.find(q);
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(f->hits.size(), static_cast<std::size_t>(last)) << until;
    q.words = "zeta";
    q.limit = first + last + 10;
    f = index.find(q);
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(f->hits.size(), static_cast<std::size_t>(first + last)) << until;
  }
}

// A mail store written byte by byte: a received mail that shows its
// sender's ID 20 characters before its full date, and a sent one.
TEST(SearchMail, SenderIdIsKeptAndFiltered) {
  test::TempDir dir{"qovrim-search-mail-"};
  test::TempDir cache{"qovrim-search-cache-"};
  const std::string received = sj::sjis("06/03 受信\r\nABC01234  山田      96/06/03 12:00\r\n件名：会議\r\n東京駅で会いましょう\r\n");
  const std::string sent = sj::sjis("06/04 送信\r\nTO:XYZ00002\r\n了解です、東京駅で\r\n");
  std::string mix(14, '\0');
  mix[10] = 2;
  auto record = [](int kind, std::size_t length) {
    std::string r(24, '\0');
    r[6] = static_cast<char>(kind);
    r[12] = static_cast<char>(length & 0xFF);
    r[13] = static_cast<char>(length >> 8);
    return r;
  };
  dir.write("MAIL/OWN00001.MIX", mix + record(0, received.size()) + record(1, sent.size()));
  dir.write("MAIL/OWN00001.TXT", received + sent);
  Index index;
  ASSERT_FALSE(index.open(cache.file("index.sqlite")));
  ASSERT_EQ(update_log_folder(index, dir.path()).messages, 2);
  struct Case {
    const char* id;
    std::size_t hits;
    std::int64_t offset;
  } cases[] = {{"ABC01234", 1, 0}, {"abc01234", 1, 0}, {"OWN00001", 1, static_cast<std::int64_t>(received.size())},
               {"XYZ00002", 0, 0}, {"", 2, 0}};
  for (const Case& c : cases) {
    Query q;
    q.words = "東京";
    q.id = c.id;
    auto f = index.find(q);
    ASSERT_TRUE(f.ok());
    ASSERT_EQ(f->hits.size(), c.hits) << c.id;
    if (c.hits == 1) {
      EXPECT_EQ(f->hits[0].offset, c.offset) << c.id;
      EXPECT_EQ(f->hits[0].forum, "MAIL");
      EXPECT_EQ(f->hits[0].id, sj::equals_nocase(c.id, "ABC01234") ? "ABC01234" : "OWN00001");
    }
  }
}

// ------------------------------------------------ segments and dead rows

// A forum log of `n` messages written here, from a small vocabulary picked
// by a fixed sequence: words recur across thousands of messages, so their
// lists are long, and the texts hold the writings the folding joins
// (half-width katakana, full-width letters, words wrapped over line ends).
std::string generated_log(int n, unsigned seed, int month) {
  static const char* const words[] = {"東京", "大阪", "話",   "会議", "ゲーム", "よろしくお願いします", "ｶﾞｯｺｳ",
                                      "ＡＢＣ", "zeta", "alpha", "表示", "ソフト", "能力",  "京都",   "の"};
  static const char* const gaps[] = {"", " ", "、", "\r\n", "。"};
  unsigned x = seed;
  auto pick = [&](unsigned m) {
    x = x * 1103515245u + 12345u;
    return (x >> 16) % m;
  };
  std::string log;
  for (int i = 1; i <= n; ++i) {
    std::string num = sj::format_zero_padded(i, 5);
    std::string title = std::string(words[pick(15)]) + words[pick(15)];
    std::string body;
    for (unsigned k = 0, m = 3 + pick(8); k < m; ++k) body += std::string(words[pick(15)]) + gaps[pick(5)];
    char date[32];
    std::snprintf(date, sizeof date, "96/%02d/%02d %02u:%02u", month, 1 + i * 28 / (n + 1), pick(24), pick(60));
    log += test::crlf({num + "/" + num + " ABC0000" + std::to_string(pick(4)) + "  人" + std::to_string(pick(3)) +
                           "  " + title,
                       std::string("(01)   ") + date + "  ", "", body});
  }
  return log;
}

std::vector<Query> engine_queries() {
  std::vector<Query> out;
  for (const char* w : {"話", "の", "京", "東京", "京都", "ゲーム", "ガッコウ", "abc", "zeta alpha", "東京 話",
                        "\"よろしくお願いします\"", "\"東京 大阪\"", "\"話の\"", "\"zeta 表示\"", "能力の", "ソ"}) {
    Query q;
    q.words = w;
    out.push_back(q);
  }
  Query title;
  title.words = "東京";
  title.title_only = true;
  out.push_back(title);
  Query forum;
  forum.words = "大阪";
  forum.forum = "forum2";
  out.push_back(forum);
  Query id;
  id.words = "話";
  id.id = "ABC00002";
  out.push_back(id);
  Query dates;
  dates.words = "ゲーム";
  dates.since = "1996-03-10";
  dates.until = "1996-04-20";
  out.push_back(dates);
  return out;
}

void expect_like_a_scan(const Index& index, const std::string& logdir, const char* when) {
  std::vector<Scanned> all = scan_all(logdir);
  for (const Query& q : engine_queries()) {
    SCOPED_TRACE(std::string(when) + ": " + q.words + (q.title_only ? " title" : "") + " " + q.forum + q.id + q.since);
    EXPECT_EQ(indexed(index, q), brute(all, q));
  }
}

// The ids of the rows of one member, read from the index file itself.
std::set<std::int64_t> row_ids(const std::string& file, const std::string& member, bool live) {
  std::set<std::int64_t> ids;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    const char* sql = live ? "SELECT id FROM messages WHERE member=?" : "SELECT id FROM messages WHERE source IS NULL";
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
      if (live) sqlite3_bind_blob(st, 1, member.data(), static_cast<int>(member.size()), SQLITE_TRANSIENT);
      while (sqlite3_step(st) == SQLITE_ROW) ids.insert(sqlite3_column_int64(st, 0));
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return ids;
}

class SearchSegments : public ::testing::TestWithParam<BuildLimits> {
 protected:
  void SetUp() override {
    folder.dir.write("SAVE/in/BIG1.TXT", generated_log(2500, 7, 3));
    folder.dir.write("SAVE/in/BIG2.TXT", generated_log(1500, 11, 4));
    ASSERT_TRUE(test::jlha_add(folder.dir.file("SAVE/in"), folder.save() + "/FORUM2.LZH", "BIG1.TXT BIG2.TXT"));
    folder.dir.write("FORUM2/ROOM01.TXT", generated_log(800, 13, 5));
    folder.dir.write("FORUM2/ROOMLIST.DAT", "01 test\r\n");
  }
  LogFolder folder;
  test::TempDir cache{"qovrim-search-cache-"};
  std::string file() const { return cache.file("index.sqlite"); }
};

// Long lists in one segment, or the same messages spread over many small
// segments and commits: removals, replaced members, a log that grew and
// the merges they lead to still give exactly the hits of a scan, and no
// removed message is ever shown again.
TEST_P(SearchSegments, UpdatesOverManySegmentsEqualAScan) {
  Index index;
  ASSERT_FALSE(index.open(file()));
  index.set_limits(GetParam());
  UpdateReport r = update_log_folder(index, folder.logdir());
  ASSERT_FALSE(r.error) << r.error.message;
  EXPECT_EQ(r.messages, 7 + 2500 + 1500 + 800);
  const bool small = GetParam().segment_bytes < (1u << 20);
  if (small) {
    EXPECT_GT(index.stats().segments, 8);
  }
  expect_like_a_scan(index, folder.logdir(), "built");

  // A member replaced by one of other words at the same dates: its old rows
  // die, keeping their ids, and its new rows take other ids.
  const std::set<std::int64_t> before = row_ids(file(), "BIG2.TXT", true);
  folder.dir.write("SAVE/in/BIG2.TXT", generated_log(1500, 99, 4));
  ASSERT_TRUE(test::jlha_add(folder.dir.file("SAVE/in"), folder.save() + "/FORUM2.LZH", "BIG2.TXT"));
  ASSERT_FALSE(update_log_folder(index, folder.logdir()).error);
  const std::set<std::int64_t> after = row_ids(file(), "BIG2.TXT", true);
  const std::set<std::int64_t> dead = row_ids(file(), {}, false);
  EXPECT_EQ(after.size(), 1500u);
  for (std::int64_t id : after) {
    EXPECT_FALSE(before.count(id) && dead.count(id)) << id;
    EXPECT_FALSE(dead.count(id)) << id;
  }
  expect_like_a_scan(index, folder.logdir(), "member replaced");

  // A live log that grew is read again whole; an archive added.
  folder.dir.write("FORUM2/ROOM01.TXT", generated_log(900, 13, 5));
  folder.dir.write("SAVE/in/NEW.TXT", generated_log(300, 5, 6));
  ASSERT_TRUE(test::jlha_add(folder.dir.file("SAVE/in"), folder.save() + "/FORUM3.LZH", "NEW.TXT"));
  ASSERT_FALSE(update_log_folder(index, folder.logdir()).error);
  expect_like_a_scan(index, folder.logdir(), "log grown, archive added");

  // The big archive removed: most rows die, and the merge that follows
  // leaves them out of every list and deletes them.
  std::filesystem::remove(folder.save() + "/FORUM2.LZH");
  r = update_log_folder(index, folder.logdir());
  ASSERT_FALSE(r.error) << r.error.message;
  EXPECT_EQ(r.removed, 1);
  EXPECT_EQ(index.stats().dead, 0);
  expect_like_a_scan(index, folder.logdir(), "archive removed");
}

INSTANTIATE_TEST_SUITE_P(Limits, SearchSegments,
                         ::testing::Values(BuildLimits{}, BuildLimits{48 << 10, 256 << 10}));

// Runs SQL on the index file through a connection of its own.
bool run_on(const std::string& file, const char* sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// Members replaced one after another in an archive of three, each written
// over many flushes and commits: every time exactly the replaced member's
// rows die and the others' stay. A member's rows are found by the rowids
// its read wrote them between; an index written before those were kept
// (here: their columns dropped) still loses the right rows, and keeps
// them for the members it reads from then on.
TEST(SearchMembers, ReplacedMemberLosesExactlyItsRows) {
  for (bool older : {false, true}) {
    SCOPED_TRACE(older ? "older index" : "runs kept");
    LogFolder folder;
    const std::map<std::string, int> sizes = {{"A.TXT", 400}, {"B.TXT", 300}, {"C.TXT", 200}};
    unsigned seed = 3;
    for (const auto& [name, n] : sizes) folder.dir.write("SAVE/in/" + name, generated_log(n, seed++, 5));
    ASSERT_TRUE(test::jlha_add(folder.dir.file("SAVE/in"), folder.save() + "/FORUM2.LZH", "A.TXT B.TXT C.TXT"));
    folder.dir.write("FORUM2/ROOMLIST.DAT", "01 test\r\n");
    test::TempDir cache{"qovrim-search-cache-"};
    const std::string file = cache.file("index.sqlite");
    Index index;
    ASSERT_FALSE(index.open(file));
    index.set_limits({48 << 10, 256 << 10});
    ASSERT_FALSE(update_log_folder(index, folder.logdir()).error);
    if (older) {
      ASSERT_TRUE(run_on(file, "ALTER TABLE members DROP COLUMN row_from; ALTER TABLE members DROP COLUMN row_to"));
    }
    for (const char* name : {"B.TXT", "A.TXT", "B.TXT"}) {
      SCOPED_TRACE(name);
      folder.dir.write(std::string("SAVE/in/") + name, generated_log(sizes.at(name), seed++, 5));
      ASSERT_TRUE(test::jlha_add(folder.dir.file("SAVE/in"), folder.save() + "/FORUM2.LZH", name));
      UpdateReport r = update_log_folder(index, folder.logdir());
      ASSERT_FALSE(r.error) << r.error.message;
      EXPECT_EQ(r.messages, sizes.at(name));
      for (const auto& [member, n] : sizes) EXPECT_EQ(row_ids(file, member, true).size(), static_cast<std::size_t>(n)) << member;
      expect_like_a_scan(index, folder.logdir(), name);
    }
  }
}

// An archive that lists a name twice (two archives made by jlha, joined
// as the format allows: the first without its end mark), each copy with a
// text of its own. When one copy changes, the rows of both go, and both
// are read again: none of the old text stays.
TEST(SearchMembers, NameListedTwiceLosesTheRowsOfBoth) {
  LogFolder folder;
  folder.dir.write("FORUM3/ROOMLIST.DAT", "01 test\r\n");
  test::TempDir parts{"qovrim-search-parts-"};
  parts.write("x/B.TXT", test::member_log(1, "甲府"));
  parts.write("x/C.TXT", test::member_log(2, "長野"));
  ASSERT_TRUE(test::jlha_add(parts.file("x"), parts.file("x.lzh"), "B.TXT C.TXT"));
  std::string x = test::slurp(parts.file("x.lzh"));
  ASSERT_EQ(x.back(), '\0');
  x.pop_back();
  auto archive = [&](const char* second) {
    parts.write("y/B.TXT", test::member_log(3, second));
    std::filesystem::remove(parts.file("y.lzh"));
    ASSERT_TRUE(test::jlha_add(parts.file("y"), parts.file("y.lzh"), "B.TXT"));
    folder.dir.write("SAVE/FORUM3.LZH", x + test::slurp(parts.file("y.lzh")));
  };
  archive("松本");
  test::TempDir cache{"qovrim-search-cache-"};
  const std::string file = cache.file("index.sqlite");
  Index index;
  ASSERT_FALSE(index.open(file));
  ASSERT_FALSE(update_log_folder(index, folder.logdir()).error);
  ASSERT_EQ(row_ids(file, "B.TXT", true).size(), 2u);
  ASSERT_EQ(count(index, "松本"), 1u);
  archive("諏訪");
  UpdateReport r = update_log_folder(index, folder.logdir());
  ASSERT_FALSE(r.error) << r.error.message;
  EXPECT_EQ(r.messages, 2);
  EXPECT_EQ(row_ids(file, "B.TXT", true).size(), 2u);
  EXPECT_EQ(row_ids(file, "C.TXT", true).size(), 1u);
  EXPECT_EQ(count(index, "松本"), 0u);
  EXPECT_EQ(count(index, "諏訪"), 1u);
  EXPECT_EQ(count(index, "甲府"), 1u);
}

// A member listed twice alike (one archive's bytes written again behind
// another's) is one member: a build and an update of the same archive
// find its messages once each.
TEST(SearchMembers, MemberListedTwiceAlikeIsOneMember) {
  LogFolder folder;
  folder.dir.write("FORUM3/ROOMLIST.DAT", "01 test\r\n");
  test::TempDir parts{"qovrim-search-parts-"};
  parts.write("a/B.TXT", test::member_log(1, "甲府"));
  parts.write("b/C.TXT", test::member_log(2, "長野"));
  ASSERT_TRUE(test::jlha_add(parts.file("a"), parts.file("a.lzh"), "B.TXT"));
  ASSERT_TRUE(test::jlha_add(parts.file("b"), parts.file("b.lzh"), "C.TXT"));
  const std::string a = test::slurp(parts.file("a.lzh")), b = test::slurp(parts.file("b.lzh"));
  ASSERT_EQ(a.back(), '\0');
  ASSERT_EQ(b.back(), '\0');
  const std::string a_open = a.substr(0, a.size() - 1), b_open = b.substr(0, b.size() - 1);
  test::TempDir cache{"qovrim-search-cache-"};
  Index index;
  ASSERT_FALSE(index.open(cache.file("index.sqlite")));
  folder.dir.write("SAVE/FORUM3.LZH", a_open + b);
  ASSERT_FALSE(update_log_folder(index, folder.logdir()).error);
  ASSERT_EQ(count(index, "甲府"), 1u);
  folder.dir.write("SAVE/FORUM3.LZH", a_open + b_open + a);
  ASSERT_FALSE(update_log_folder(index, folder.logdir()).error);
  Index fresh;
  ASSERT_FALSE(fresh.open(cache.file("fresh.sqlite")));
  ASSERT_FALSE(update_log_folder(fresh, folder.logdir()).error);
  EXPECT_EQ(count(index, "甲府"), 1u);
  EXPECT_EQ(count(fresh, "甲府"), 1u);
  EXPECT_EQ(count(fresh, "長野"), 1u);
}

// Updates that each add a little write small segments; they are merged as
// they gather, within an update, and what is found stays what a scan finds.
TEST_F(SearchIndex, SmallSegmentsOfUpdatesAreMerged) {
  Index index;
  ASSERT_FALSE(index.open(file()));
  index.set_limits({16 << 10, 64 << 10});
  ASSERT_FALSE(update_log_folder(index, folder.logdir()).error);
  std::int64_t most = 0;
  bool merged = false;
  for (int i = 1; i <= 12; ++i) {
    const std::int64_t before = index.stats().segments;
    std::string name = "U" + std::to_string(i) + ".TXT";
    folder.dir.write("SAVE/in/" + name, generated_log(40, static_cast<unsigned>(i), 2));
    ASSERT_TRUE(test::jlha_add(folder.dir.file("SAVE/in"), folder.save() + "/FORUM1.LZH", name));
    ASSERT_FALSE(update_log_folder(index, folder.logdir()).error);
    const std::int64_t now = index.stats().segments;
    merged = merged || now <= before;
    most = std::max(most, now);
  }
  EXPECT_TRUE(merged) << "segments only grew, to " << most;
  expect_like_a_scan(index, folder.logdir(), "after the updates");
}

// A search connection keeps what it prepared from one search to the next
// while another connection's updates write segments, merge them and drop
// them (a dropped segment's id may be taken again): each search after an
// update finds what a scan finds, never a list of a segment gone.
TEST_F(SearchIndex, SearchesFollowSegmentsAnotherConnectionMerges) {
  Index writer, reader;
  ASSERT_FALSE(writer.open(file()));
  ASSERT_FALSE(reader.open(file()));
  writer.set_limits({16 << 10, 64 << 10});
  Query zeta;
  zeta.words = "zeta";
  ASSERT_TRUE(reader.find(zeta));
  ASSERT_FALSE(update_log_folder(writer, folder.logdir()).error);
  expect_like_a_scan(reader, folder.logdir(), "built");
  for (int i = 1; i <= 12; ++i) {
    std::string name = "U" + std::to_string(i) + ".TXT";
    folder.dir.write("SAVE/in/" + name, generated_log(40, static_cast<unsigned>(i), 2));
    ASSERT_TRUE(test::jlha_add(folder.dir.file("SAVE/in"), folder.save() + "/FORUM1.LZH", name));
    ASSERT_FALSE(update_log_folder(writer, folder.logdir()).error);
    if (i % 4 == 0) {
      expect_like_a_scan(reader, folder.logdir(), ("update " + std::to_string(i)).c_str());
    } else {
      ASSERT_TRUE(reader.find(zeta));
    }
  }
  std::filesystem::remove(folder.save() + "/FORUM1.LZH");
  ASSERT_FALSE(update_log_folder(writer, folder.logdir()).error);
  expect_like_a_scan(reader, folder.logdir(), "archive removed");
}

// Two updates of one index at once (the window's worker and the command
// line): the later waits for the first instead of planning from what the
// first has not committed yet, and neither fails.
TEST_F(SearchIndex, TwoUpdatesAtOnceWaitForEachOther) {
  folder.dir.write("SAVE/in/BIG1.TXT", generated_log(1500, 3, 3));
  ASSERT_TRUE(test::jlha_add(folder.dir.file("SAVE/in"), folder.save() + "/FORUM2.LZH", "BIG1.TXT"));
  Index a, b;
  ASSERT_FALSE(a.open(file()));
  ASSERT_FALSE(b.open(file()));
  a.set_limits({64 << 10, 128 << 10});
  b.set_limits({64 << 10, 128 << 10});
  UpdateReport ra, rb;
  std::thread first([&] { ra = update_log_folder(a, folder.logdir()); });
  std::thread second([&] { rb = update_log_folder(b, folder.logdir()); });
  first.join();
  second.join();
  EXPECT_FALSE(ra.error) << ra.error.message;
  EXPECT_FALSE(rb.error) << rb.error.message;
  EXPECT_EQ(ra.read + rb.read, 5);
  expect_like_a_scan(a, folder.logdir(), "after both");
}

// A search on its own connection while another one builds the index in
// many small commits (the window searching while its worker writes): each
// search succeeds, sees only what was committed (the hits only grow, every
// one a whole row), and once the build is done finds what a scan finds.
TEST_F(SearchIndex, SearchesWhileAnotherConnectionWritesSeeCommittedRows) {
  folder.dir.write("SAVE/in/BIG1.TXT", generated_log(2000, 5, 3));
  ASSERT_TRUE(test::jlha_add(folder.dir.file("SAVE/in"), folder.save() + "/FORUM2.LZH", "BIG1.TXT"));
  Index writer, reader;
  ASSERT_FALSE(writer.open(file()));
  ASSERT_FALSE(reader.open(file()));
  writer.set_limits({64 << 10, 128 << 10});
  std::atomic<bool> done{false};
  UpdateReport r;
  std::thread build([&] {
    r = update_log_folder(writer, folder.logdir());
    done = true;
  });
  Query q;
  q.words = "zeta";
  q.limit = 5000;
  std::size_t seen = 0;
  int searches = 0;
  while (!done || searches == 0) {
    auto f = reader.find(q);
    ASSERT_TRUE(f) << f.error.message;
    EXPECT_GE(f->hits.size(), seen);
    seen = f->hits.size();
    for (const Hit& h : f->hits) ASSERT_FALSE(h.path.empty() || h.date.empty());
    ++searches;
  }
  build.join();
  EXPECT_FALSE(r.error) << r.error.message;
  expect_like_a_scan(reader, folder.logdir(), "after the build");
}

// A member damaged where it lies, its header unchanged: the update that
// reads the changed archive again sees the damage, reports it and drops
// the member's messages, as an index built afresh would.
TEST_F(SearchIndex, MemberDamagedInPlaceLosesItsMessages) {
  Index index;
  ASSERT_FALSE(index.open(file()));
  ASSERT_EQ(update_log_folder(index, folder.logdir()).read, 4);
  ASSERT_EQ(count(index, "zeta"), 1u);
  const std::string a = folder.save() + "/FORUM1.LZH";
  lzh::ArchiveReader reader;
  ASSERT_TRUE(reader.open(a));
  ASSERT_EQ(reader.members().size(), 1u);
  const lzh::Member m = reader.members()[0];
  ASSERT_GT(m.packed, 8u);
  std::string bytes = test::slurp(a);
  for (std::uint64_t i = m.data_offset + 2; i < m.data_offset + m.packed - 2; i += 3)
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(bytes[static_cast<std::size_t>(i)] ^ 0x55);
  std::ofstream(a, std::ios::binary | std::ios::trunc) << bytes;
  UpdateReport r = update_log_folder(index, folder.logdir());
  ASSERT_EQ(r.damaged.size(), 1u);
  EXPECT_NE(r.damaged[0].find("ROOM02.TXT"), std::string::npos) << r.damaged[0];
  EXPECT_EQ(count(index, "zeta"), 0u);
  EXPECT_EQ(count(index, "表示"), 1u);
}

// By relevance: the message with the words in its title and several times
// in its text comes before those that hold them once, however old it is.
TEST(SearchRelevance, MoreOccurrencesAndTheTitleRankFirst) {
  test::TempDir dir{"qovrim-search-rank-"};
  test::TempDir cache{"qovrim-search-cache-"};
  std::string log;
  auto message = [&](int n, const std::string& date, const std::string& title, const std::string& body) {
    std::string num = sj::format_zero_padded(n, 5);
    log += test::crlf({num + "/00009 ABC01234  x  " + title, "(01)   " + date + "  ", "", body});
  };
  message(1, "96/01/01 10:00", "葡萄 zeta の話", "葡萄の季節です。zeta 葡萄を食べた。葡萄 zeta ぶどう畑");
  message(2, "96/05/01 10:00", "近況", "今日は葡萄を買いました。zeta と雨の話、それから山の話を");
  message(3, "96/06/01 10:00", "雑談", "葡萄 zeta です。ほかに書くことは特にありません、以上");
  message(4, "96/07/01 10:00", "雑談", "雨が降りました。何もない一日です、書くこともなく");
  dir.write("FORUM1/ROOM01.TXT", log);
  Index index;
  ASSERT_FALSE(index.open(cache.file("index.sqlite")));
  ASSERT_EQ(update_log_folder(index, dir.path()).messages, 4);
  for (const char* words : {"葡萄", "zeta", "葡萄 zeta", "萄"}) {
    Query q;
    q.words = words;
    q.by_relevance = true;
    auto f = index.find(q);
    ASSERT_TRUE(f.ok());
    ASSERT_EQ(f->hits.size(), 3u) << words;
    EXPECT_EQ(f->total, 3) << words;
    EXPECT_EQ(f->hits[0].number, "00001") << words;
    q.by_relevance = false;
    f = index.find(q);
    ASSERT_TRUE(f.ok());
    ASSERT_EQ(f->hits.size(), 3u) << words;
    EXPECT_EQ(f->hits[0].number, "00003") << words;  // newest first
  }
}

// An index file of the layout before, with full-text tables of a
// tokenizer this program no longer registers, is made anew on opening,
// keeping the folders the user added.
TEST(SearchLayout, OlderIndexIsRebuiltKeepingAddedFolders) {
  LogFolder folder;
  test::TempDir cache{"qovrim-search-cache-"};
  const std::string file = cache.file("index.sqlite");
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_TRUE(register_tokenizer(db));
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT);"
                           "INSERT INTO meta VALUES('layout', 'qovrim-search 7');"
                           "CREATE TABLE folders(path BLOB PRIMARY KEY); INSERT INTO folders VALUES('/added');"
                           "CREATE VIRTUAL TABLE text USING fts5(body, title, tokenize='qovrim');"
                           "INSERT INTO text(body, title) VALUES('東京', 'x');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  Index index;
  ASSERT_FALSE(index.open(file));
  EXPECT_EQ(index.added_folders(), std::vector<std::string>{"/added"});
  UpdateReport r = index.update(collect_sources(folder.logdir(), {}));
  ASSERT_FALSE(r.error) << r.error.message;
  EXPECT_EQ(count(index, "東京"), 4u);
}

// An update killed after its last commit leaves the removed messages'
// dead rows unmerged (here an archive's rows made dead by hand, as the
// killed update left them, its file gone). The next update has nothing
// to read but still merges them away.
TEST(SearchMerge, MergeLeftUndoneIsDoneByTheNextUpdate) {
  LogFolder folder;
  folder.dir.write("SAVE/in/BIG1.TXT", generated_log(600, 7, 3));
  ASSERT_TRUE(test::jlha_add(folder.dir.file("SAVE/in"), folder.save() + "/FORUM2.LZH", "BIG1.TXT"));
  folder.dir.write("FORUM2/ROOMLIST.DAT", "01 test\r\n");
  test::TempDir cache{"qovrim-search-cache-"};
  const std::string file = cache.file("index.sqlite");
  {
    Index index;
    ASSERT_FALSE(index.open(file));
    UpdateReport r = update_log_folder(index, folder.logdir());
    ASSERT_FALSE(r.error) << r.error.message;
    ASSERT_GE(r.messages, 600);
    EXPECT_EQ(update_log_folder(index, folder.logdir()).read, 0);
  }
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "BEGIN;"
                           "UPDATE messages SET source=NULL, body=NULL WHERE source IN "
                           "(SELECT id FROM sources WHERE CAST(path AS TEXT) LIKE '%FORUM2.LZH');"
                           "DELETE FROM members WHERE source IN (SELECT id FROM sources WHERE CAST(path AS TEXT) LIKE '%FORUM2.LZH');"
                           "DELETE FROM sources WHERE CAST(path AS TEXT) LIKE '%FORUM2.LZH'; COMMIT;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  std::filesystem::remove(folder.save() + "/FORUM2.LZH");
  ASSERT_GE(row_ids(file, "", false).size(), 600u);
  Index index;
  ASSERT_FALSE(index.open(file));
  UpdateReport r = update_log_folder(index, folder.logdir());
  ASSERT_FALSE(r.error) << r.error.message;
  EXPECT_EQ(r.read, 0);
  EXPECT_TRUE(row_ids(file, "", false).empty());
  expect_like_a_scan(index, folder.logdir(), "merged");
}

TEST(SearchPaths, DefaultIndexIsInTheCacheFolderOnePerLogFolder) {
  test::TempDir a, b;
  setenv("XDG_CACHE_HOME", "/var/cache-test", 1);
  std::string pa = default_index_path(a.path());
  EXPECT_EQ(pa.rfind("/var/cache-test/qovrim/search/", 0), 0u) << pa;
  EXPECT_NE(pa, default_index_path(b.path()));
  EXPECT_EQ(pa, default_index_path(a.path() + "/."));
  unsetenv("XDG_CACHE_HOME");
}

}  // namespace
