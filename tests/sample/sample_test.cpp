/*
 * Builds sample log trees, single logs and mail stores, then reads the bytes back with small
 * readers of its own and compares. For logs, scan works out the message index from the text alone
 * and expect_same_index holds it against the index the generator reports; for mail, read_store
 * cuts out the texts by their records and date_marks finds the dates that locate the other fields.
 * The SampleTree tests share one tree, written once before them, so they must only read it. The
 * last test runs the built program, and its calls depend on their order.
 */
#include "sample/sample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <numeric>
#include <set>

#include "fs/fs.h"
#include "support/testing.h"
#include "text/cp932.h"
#include "support/error_check.h"

namespace {

using namespace qovrim;
namespace stdfs = std::filesystem;

// ---------------------------------------------------------------- helpers

std::uint64_t fnv(std::string_view s) {
  // FNV-1a in 64 bits: XOR first, then multiply. The product wraps modulo 2^64, and an empty text
  // returns this start value.
  std::uint64_t h = 0xCBF29CE484222325ull;
  // Read as unsigned char so that bytes from 0x80 up, common in CP932, are not sign-extended into
  // the upper bits of h.
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  return h;
}

struct TreeFile {
  std::uint64_t hash = 0;
  std::uint64_t size = 0;
  long long mtime = 0;
};

// Every file of a tree by its relative (native) path.
std::map<std::string, TreeFile> snapshot(const std::string& root) {
  std::map<std::string, TreeFile> out;
  for (const auto& e : stdfs::recursive_directory_iterator(root)) {
    // Folders get no entry, so an empty folder does not show when two snapshots are compared.
    if (!e.is_regular_file()) continue;
    std::string data = test::slurp(e.path().string());
    TreeFile f{fnv(data), data.size(),
               static_cast<long long>(e.last_write_time().time_since_epoch().count())};
    // Relative to root and with forward slashes, so trees below different roots compare name by
    // name.
    out[stdfs::relative(e.path(), root).generic_string()] = f;
  }
  return out;
}

// Goes by the last four characters, upper case only, with at least one character before them:
// A.IDX counts, a bare .IDX does not. A new binary kind in the tree has to be added here, or the
// CP932 and CR LF test reads it as text.
bool is_binary_name(const std::string& name) {
  static const char* exts[] = {".IDX", ".OIX", ".HIX", ".PIX", ".OPX", ".MIX", ".BIN"};
  for (const char* x : exts)
    if (name.size() > 4 && name.compare(name.size() - 4, 4, x) == 0) return true;
  return false;
}

// Cuts at CR LF only; a lone CR or LF stays inside its line. A final CR LF adds no empty last
// line: "a\r\nb\r\n" gives "a" and "b" with offsets 0 and 3. Offsets are byte positions and are
// appended, so the vector passed must be empty if its indexes are to match the lines.
std::vector<std::string> split_lines(const std::string& bytes, std::vector<std::uint64_t>* offsets = nullptr) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) end = bytes.size();
    if (offsets) offsets->push_back(start);
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The viewer's header recognition, written out from its rules: mode 0 is a
// forum log, mode 1 an HP log.
std::vector<sample::MessageInfo> scan(const std::string& bytes, int mode) {
  std::vector<std::uint64_t> offsets;
  auto lines = split_lines(bytes, &offsets);
  const std::string comment = sj::sjis("へのコメント");
  std::vector<sample::MessageInfo> found;
  auto close_last = [&](std::size_t next_top) {
    if (!found.empty()) found.back().lines = static_cast<std::uint32_t>(next_top - found.back().top_line);
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    // Line numbers count from 1; top is fixed before i moves on to the second header line.
    std::size_t top = i + 1;
    std::string number, reference;
    bool header = false;
    if (mode == 0) {
      std::size_t p = sj::instr(l, "/");
      std::size_t q = p ? sj::instr(l, " ", p) : 0;
      // Positions count from 1, so q - p == p asks for equally many characters on both sides of
      // the slash: in "00012/00345 " the slash is at 6 and the blank at 12. The last line of a
      // text cannot be a header, since the date line has to follow.
      if (p > 0 && q > p && q - p == p && sj::is_number(sj::mid(l, 1, p - 1)) &&
          sj::is_number(sj::mid(l, p + 1, q - p - 1)) && i + 1 < lines.size()) {
        // Even when this line fails the date test it is not tried as a header itself.
        const std::string& m = lines[++i];  // consumed whatever it holds
        if (!m.empty() && m[0] == '(' && sj::is_date(sj::mid(m, 8, 8))) {
          header = true;
          number = sj::left(l, p - 1);
          std::size_t r = sj::instr(m, comment);
          // The reference is the text directly before the comment mark, as wide as the number. In
          // "(12)   96/06/16 00:00  00001へのコメント" the mark is at 29, so with p = 6 characters 24 to
          // 28 are taken. Without a mark the message refers to itself, which is how the tests tell
          // that it is no reply.
          reference = r == 0 ? number : sj::mid(m, r - (p - 1), p - 1);
        }
      }
    } else {
      std::size_t p = sj::instr(l, "[");
      std::size_t q = p ? sj::instr(l, " ", p) : 0;
      // The text between "[" and the next blank must be a date. No reference is read in this mode,
      // so number and reference are equal and no HP message counts as a reply.
      if (sj::is_number(sj::left(l, 3)) && p > 3 && q > p && sj::is_date(sj::mid(l, p + 1, q - p - 1))) {
        header = true;
        number = reference = sj::left(l, 3);
        if (i + 1 < lines.size()) ++i;
      }
    }
    if (!header) continue;
    close_last(top);
    sample::MessageInfo m;
    m.number = number;
    m.reference = reference;
    m.offset = offsets[top - 1];
    m.top_line = static_cast<std::uint32_t>(top);
    found.push_back(m);
  }
  close_last(lines.size() + 1);
  return found;
}

void expect_same_index(const std::vector<sample::MessageInfo>& want, const std::vector<sample::MessageInfo>& got) {
  // A failing ASSERT leaves only this helper; that keeps the loop from indexing past the shorter
  // list, while the calling test goes on.
  ASSERT_EQ(want.size(), got.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("message " + std::to_string(i));
    EXPECT_EQ(want[i].number, got[i].number);
    EXPECT_EQ(want[i].reference, got[i].reference);
    EXPECT_EQ(want[i].offset, got[i].offset);
    EXPECT_EQ(want[i].top_line, got[i].top_line);
    EXPECT_EQ(want[i].lines, got[i].lines);
  }
}

std::int32_t le32(const std::string& b, std::size_t at) {
  // Low byte first, put together from the top byte down in unsigned arithmetic. at + 3 has to lie
  // within b; it is not checked here.
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return static_cast<std::int32_t>(v);
}
std::int16_t le16(const std::string& b, std::size_t at) {
  // Without the unsigned char casts a low byte from 0x80 up would be sign-extended and overwrite
  // the high byte.
  return static_cast<std::int16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

struct ReadMail {
  std::int16_t kind;
  std::string text;
};

// Reads a store the way the mail window does: header, then each record and
// its text (TEXTPOS > 0 positions the text file, 0 goes on from the last read).
std::vector<ReadMail> read_store(const std::string& mix, const std::string& txt) {
  std::vector<ReadMail> out;
  if (mix.size() < 14) return out;
  // The header is 14 bytes with the record count at 10. Records of 24 bytes follow, each with the
  // kind at 6, the text position at 8 and the length at 12. If the index ends early, the whole
  // records before the end are still returned.
  std::int32_t count = le32(mix, 10);
  // Holds the end of the last text read, where a record with position 0 starts. A first text at
  // offset 0 comes out right the same way.
  std::size_t at = 0;
  for (std::int32_t k = 0; k < count; ++k) {
    std::size_t r = 14 + static_cast<std::size_t>(k) * 24;
    if (r + 24 > mix.size()) break;
    std::int32_t pos = le32(mix, r + 8), len = le32(mix, r + 12);
    if (pos > 0) at = static_cast<std::size_t>(pos);
    out.push_back({le16(mix, r + 6), txt.substr(at, static_cast<std::size_t>(len))});
    at += static_cast<std::size_t>(len);
  }
  return out;
}

// A "/" whose two characters before and after read as numbers.
std::vector<std::size_t> date_marks(const std::string& text) {
  std::vector<std::size_t> marks;
  // A full date gives two marks, as both slashes of "96/06/15" have numbers on either side. A mail
  // with "06/15" first and "96/06/15" later thus has marks[0] in the short date and marks[1] and
  // marks[2] in the full one. p > 2 passes over a slash with fewer than two characters before it.
  for (std::size_t p = sj::instr(text, "/"); p && marks.size() < 3; p = sj::instr(text, "/", p + 1))
    if (p > 2 && sj::is_number(sj::mid(text, p - 2, 2)) && sj::is_number(sj::mid(text, p + 1, 2))) marks.push_back(p);
  return marks;
}

// ---------------------------------------------------------------- the tree

class SampleTree : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. dir_ is null before and after, so at() is
  // usable only while the suite runs.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir("qovrim-sample-");
    ASSERT_TRUE(test::succeeded(sample::write_sample_tree(dir_->path(), sample::SampleOptions{})));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string at(std::string_view rel) { return dir_->file(rel); }
  static test::TempDir* dir_;
};
test::TempDir* SampleTree::dir_ = nullptr;

TEST_F(SampleTree, SameSeedGivesTheSameBytesAndTimesAnotherSeedDiffers) {
  auto first = snapshot(dir_->path());
  test::TempDir again, other;
  ASSERT_TRUE(test::succeeded(sample::write_sample_tree(again.path(), sample::SampleOptions{})));
  sample::SampleOptions two;
  two.seed = 2;
  ASSERT_TRUE(test::succeeded(sample::write_sample_tree(other.path(), two)));

  auto second = snapshot(again.path());
  ASSERT_EQ(first.size(), second.size());
  for (const auto& [name, f] : first) {
    SCOPED_TRACE(name);
    // Has to come before second[name], which would insert an empty entry for a missing file.
    ASSERT_TRUE(second.count(name));
    EXPECT_EQ(f.hash, second[name].hash);
    EXPECT_EQ(f.mtime, second[name].mtime);
  }
  auto third = snapshot(other.path());
  EXPECT_EQ(first.size(), third.size()) << "the layout does not depend on the seed";
  std::size_t differing = 0;
  for (const auto& [name, f] : first)
    if (third.count(name) && third[name].hash != f.hash) ++differing;
  // Files that hold the same bytes under both seeds are allowed, as long as more than half differ.
  EXPECT_GT(differing, first.size() / 2);
  EXPECT_LT(std::accumulate(first.begin(), first.end(), std::uint64_t{0},
                            [](std::uint64_t s, const auto& kv) { return s + kv.second.size; }),
            1u << 20);
}

TEST(SampleTreeFolder, WritesBelowAFolderWithBlanksAndJapanese) {
  test::TempDir dir;
  // The test does not make this folder, so write_sample_tree has to.
  std::string root = fs::join(dir.path(), sj::sjis("ログ 置き場"));
  ASSERT_TRUE(test::succeeded(sample::write_sample_tree(root, sample::SampleOptions{})));
  EXPECT_TRUE(fs::is_file(fs::join(fs::join(root, "HP"), sj::sjis("ホーム会議室01.TXT"))));
}

TEST_F(SampleTree, TextFilesAreCp932WithCrLfLineEnds) {
  std::size_t texts = 0;
  for (const auto& e : stdfs::recursive_directory_iterator(dir_->path())) {
    if (!e.is_regular_file() || is_binary_name(e.path().filename().string())) continue;
    SCOPED_TRACE(e.path().string());
    std::string data = test::slurp(e.path().string());
    // An empty file must stop the test here, as data.size() - 2 below would wrap around.
    ASSERT_FALSE(data.empty());
    auto conv = sj::to_utf8(data);
    EXPECT_TRUE(conv.ok) << "bad byte at " << conv.bad_offset;
    EXPECT_EQ(data.substr(data.size() - 2), "\r\n");
    // Looking at single bytes is enough in CP932: trail bytes start at 0x40, so CR and LF are
    // never half of a character.
    for (std::size_t i = 0; i < data.size(); ++i) {
      if (data[i] == '\n') {
        ASSERT_TRUE(i > 0 && data[i - 1] == '\r') << "LF alone at " << i;
      }
      if (data[i] == '\r') {
        ASSERT_TRUE(i + 1 < data.size() && data[i + 1] == '\n') << "CR alone at " << i;
      }
    }
    ++texts;
  }
  // Keeps the test from passing on a tree with few or no text files.
  EXPECT_GT(texts, 80u);
}

TEST_F(SampleTree, HasTheFoldersAndFilesTheSurveyAndTheDeletionsMeet) {
  // The forums of the tree, with the index files of their kind.
  auto forums = sample::sample_forums();
  std::vector<std::string> names;
  for (const auto& f : forums) names.push_back(f.name);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  std::map<std::string, sample::SampleForum> by_name;
  for (const auto& f : forums) by_name[f.name] = f;
  // Has to come before by_name["FGAME"], since [] would add an empty forum for a missing name.
  ASSERT_EQ(by_name.count("FGAME"), 1u);
  EXPECT_EQ(by_name["FGAME"].logs.size(), 25u);
  EXPECT_TRUE(by_name["FTRAVEL"].logs.empty());
  for (const auto& f : forums) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(fs::exists(fs::join(at(f.name), "ROOMLIST.DAT")), f.has_roomlist);
    EXPECT_EQ(fs::exists(fs::join(at(f.name), "OLDRLIST.DAT")), f.has_oldrlist);
    const bool hp = f.name == "HP", patio = f.name == "PATIO";
    const std::string pattern = hp || patio ? "*.TXT" : "ROOM*.TXT;OR*.TXT";
    auto listed = fs::list(at(f.name), pattern, fs::EntryKind::Files).names;
    // Together with the check of each name below, this catches a log in the folder that
    // sample_forums does not name.
    EXPECT_EQ(listed.size(), f.logs.size());
    for (const auto& log : f.logs) {
      SCOPED_TRACE(sj::to_utf8_lossy(log));
      std::string base = fs::join(at(f.name), log.substr(0, log.size() - 4));
      EXPECT_TRUE(fs::is_file(fs::join(at(f.name), log)));
      // This log goes without an index, which the checks below would demand, so they are passed
      // over for it.
      if (f.name == "FCOOK" && log == "ROOM04.TXT") {
        EXPECT_FALSE(fs::exists(base + ".IDX"));
        continue;
      }
      // The suffixes depend on the kind: .HIX for HP, .PIX and .OPX for PATIO, .IDX and .OIX for
      // the other forums. Comparing with the flag also fails an index of the wrong kind.
      EXPECT_EQ(fs::exists(base + ".HIX"), hp);
      EXPECT_EQ(fs::exists(base + ".PIX"), patio);
      EXPECT_EQ(fs::exists(base + ".OPX"), patio);
      EXPECT_EQ(fs::exists(base + ".IDX"), !hp && !patio);
      EXPECT_EQ(fs::exists(base + ".OIX"), !hp && !patio);
    }
  }
  // Closed rooms: every OR log's room number leads a line of OLDRLIST.DAT
  // ("  7 ...", "045 ...": optional blanks, the number, a blank, text).
  for (const char* forum : {"FCOOK", "FPCUG"}) {
    auto lines = split_lines(test::slurp(*fs::to_native(fs::join(at(forum), "OLDRLIST.DAT"))));
    std::set<long> numbers;
    for (const auto& l : lines) {
      std::string t = sj::ltrim(l);
      std::size_t blank = t.find(' ');
      ASSERT_NE(blank, std::string::npos) << l;
      ASSERT_TRUE(sj::is_number(t.substr(0, blank))) << l;
      // Kept as numbers so that padding does not matter: "  7 ..." gives 7 and matches a log
      // OR07.TXT, and "045 ..." gives 45, as stol reads base 10 here. The ASSERTs above keep stol
      // from throwing on a line without a number.
      numbers.insert(std::stol(t.substr(0, blank)));
    }
    for (const auto& log : fs::list(at(forum), "OR*.TXT", fs::EntryKind::Files).names)
      EXPECT_TRUE(numbers.count(std::stol(log.substr(2, log.find('.') - 2)))) << log;
  }
  // Folders that are not forums, and a plain file named like one.
  for (const char* d : {"DOWNLOAD", "UPLOAD", "MAIL", "BILL", "NEW", "CLIP", "OLD.BAK"})
    EXPECT_TRUE(fs::is_folder(at(d))) << d;
  EXPECT_TRUE(fs::is_file(at("OLD.BAK/ROOM01.TXT")));
  EXPECT_TRUE(fs::is_file(at("FNOTE")));
  EXPECT_EQ(fs::list(at("UPLOAD"), "*.STX", fs::EntryKind::Files).names.size(), 3u);
  // Four files with three .STX among them leave exactly one of another kind.
  EXPECT_EQ(fs::list(at("UPLOAD"), "*", fs::EntryKind::Files).names.size(), 4u);
  // Raw logs: names whose first six characters read as a number, beside MEMO.LOG.
  auto logs = fs::list(dir_->path(), "*.LOG", fs::EntryKind::Files).names;
  std::size_t raw = std::count_if(logs.begin(), logs.end(), [](const std::string& n) { return sj::is_number(sj::left(n, 6)); });
  EXPECT_EQ(raw, 33u);
  EXPECT_EQ(logs.size(), raw + 1);
  EXPECT_TRUE(fs::is_file(at("MEMO.LOG")));
  EXPECT_TRUE(fs::is_file(at("960615.LOG")));
}

TEST_F(SampleTree, EveryLogOfTheTreeReadsAsMessagesWithReplies) {
  std::size_t logs = 0, messages = 0, replies = 0, nested = 0;
  for (const auto& f : sample::sample_forums()) {
    for (const auto& log : f.logs) {
      SCOPED_TRACE(f.name + "/" + sj::to_utf8_lossy(log));
      std::string data = test::slurp(*fs::to_native(fs::join(at(f.name), log)));
      auto found = scan(data, f.name == "HP" ? 1 : 0);
      ASSERT_FALSE(found.empty());
      std::set<std::string> replied;
      for (const auto& m : found) {
        // Compares strings, which gives the order of the numbers as long as they are zero-padded
        // to one width.
        EXPECT_LE(m.reference, m.number);
        if (m.reference != m.number) {
          ++replies;
          replied.insert(m.number);
        }
      }
      // Needs the finished set, hence a second pass: nested counts replies whose reference is
      // itself a reply. With 2 answering 1 and 3 answering 2, replies grows by two and nested by
      // one.
      for (const auto& m : found)
        if (m.reference != m.number && replied.count(m.reference)) ++nested;
      // The number after "/" has the width of the one before it.
      std::string first = data.substr(found[0].offset, 2 * found[0].number.size() + 1);
      // For "00012/00345" this looks at index 5; an HP number is three characters wide, so there
      // it is index 3. That both widths agree is already a condition in scan.
      EXPECT_EQ(first[found[0].number.size()], f.name == "HP" ? ' ' : '/');
      messages += found.size();
      ++logs;
    }
  }
  EXPECT_EQ(logs, 43u);
  EXPECT_GT(messages, 500u);
  EXPECT_GT(replies, 100u);
  EXPECT_GT(nested, 10u) << "replies to replies";
  EXPECT_EQ(scan(test::slurp(*fs::to_native(at("FPCUG/ROOM01.TXT"))), 0).size(), 505u) << "two reader pages";
}

TEST_F(SampleTree, MailStoresHoldReceivedSentAndKind4Mail) {
  auto stores = fs::list(at("MAIL"), "*.MIX", fs::EntryKind::Files).names;
  ASSERT_EQ(stores.size(), 2u);
  for (const auto& mix_name : stores) {
    SCOPED_TRACE(mix_name);
    std::string owner = mix_name.substr(0, mix_name.find('.'));
    std::string mix = test::slurp(*fs::to_native(at("MAIL/" + mix_name)));
    std::string txt = test::slurp(*fs::to_native(at("MAIL/" + owner + ".TXT")));
    // Ties the header's count to the file size: six mails make 14 + 6 * 24 = 158 bytes.
    EXPECT_EQ(static_cast<std::size_t>(le32(mix, 10)), (mix.size() - 14) / 24);
    auto mails = read_store(mix, txt);
    std::map<std::string, int> per_sender;
    int sent = 0, hidden = 0;
    for (const auto& m : mails) {
      // No continue here, so a hidden mail also counts as sent; two sent with one hidden leave at
      // least one that is not hidden.
      if (m.kind == sample::KIND_HIDDEN) ++hidden;
      if (m.kind != sample::KIND_RECEIVED) {
        ++sent;
        continue;
      }
      auto marks = date_marks(m.text);
      ASSERT_EQ(marks.size(), 3u) << sj::to_utf8_lossy(m.text);
      EXPECT_EQ(sj::mid(m.text, marks[0] - 2, 5), sj::mid(m.text, marks[2] - 2, 5));
      // With "ABC12345" and ten blanks before "96/06/15", the first slash of the date is character
      // 21 of that line, so 20 back is where the ID starts. Its characters 4 to 8, "12345", must
      // be a number.
      std::string id = sj::trim(sj::mid(m.text, marks[1] - 20, 8));
      EXPECT_TRUE(sj::is_number(sj::mid(id, 4, 5))) << id;
      ++per_sender[id];
    }
    EXPECT_EQ(hidden, 1);
    EXPECT_GE(sent, 2);
    // Compares the counts, not the IDs the map is sorted by: some sender must have two or more
    // mails.
    EXPECT_GE(std::max_element(per_sender.begin(), per_sender.end(),
                               [](const auto& a, const auto& b) { return a.second < b.second; })
                  ->second,
              2);
  }
}

// ---------------------------------------------------------------- single files

TEST(SampleLogs, ForumLogIndexMatchesTheReadersRules) {
  struct Case {
    const char* what;
    sample::ForumLogOptions o;
  };
  std::vector<Case> cases;
  {
    sample::ForumLogOptions o;
    o.messages = 120;
    o.decoy_percent = 60;
    o.reply_percent = 70;
    cases.push_back({"decoys and replies", o});
  }
  {
    sample::ForumLogOptions o;
    o.messages = 30;
    // Thirty messages from 9990 run to 10019, so the numbers go from four digits to five within
    // the padded width of six.
    o.first_number = 9990;
    o.number_width = 6;
    o.leading_text = false;
    o.room = 12;
    cases.push_back({"wider numbers, late start", o});
  }
  {
    sample::ForumLogOptions o;
    o.messages = 501;
    o.long_percent = 20;
    cases.push_back({"one more than a page", o});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sample::LogInfo info;
    std::string text = sample::forum_log(c.o, &info, true);
    EXPECT_EQ(info.messages, c.o.messages);
    EXPECT_EQ(info.bytes, text.size());
    expect_same_index(info.index, scan(text, 0));
    // Asking for the info must not change the text, and a second call must repeat it.
    EXPECT_EQ(sample::forum_log(c.o), text);
  }
  sample::LogInfo decoyed;
  sample::forum_log(cases[0].o, &decoyed);
  // Sixty percent of 120 is 72 and seventy percent is 84; the limits stay well below, so they do
  // not pin the exact draw.
  EXPECT_GT(decoyed.decoys, 40u);
  EXPECT_GT(decoyed.replies, 60u);

  // The date line in the form the conversion writes: "(12)   96/06/01 hh:mm  "
  // and the reference directly before "へのコメント".
  sample::LogInfo wide;
  std::string text = sample::forum_log(cases[1].o, &wide, true);
  auto lines = split_lines(text);
  const auto& m = wide.index[1];
  // top_line counts from 1, so lines[top_line - 1] is the header and lines[top_line] the date
  // line. The second message is 9991, and after the slash stands the last number, 9990 + 30 - 1 =
  // 10019.
  EXPECT_EQ(lines[m.top_line - 1].substr(0, 14), "009991/010019 ");
  std::string date = lines[m.top_line];
  EXPECT_EQ(date.substr(0, 7), "(12)   ");
  EXPECT_TRUE(sj::is_date(date.substr(7, 8)));
  EXPECT_EQ(date[15], ' ');
  // Counted from 0, the room takes 0 to 6, the date 7 to 14, a blank 15, hh:mm 16 to 20, and two
  // blanks 21 and 22.
  EXPECT_EQ(date.substr(21, 2), "  ");
}

TEST(SampleLogs, HpLogIndexMatchesTheReadersRules) {
  sample::HpLogOptions o;
  o.messages = 80;
  sample::LogInfo info;
  std::string text = sample::hp_log(o, &info, true);
  EXPECT_EQ(info.messages, 80u);
  expect_same_index(info.index, scan(text, 1));
  // Shows that the index comparison above had header-like lines to pass over.
  EXPECT_GT(info.decoys, 0u);
}

TEST(SampleLogs, BigLogStreamsToItsSize) {
  test::TempDir dir;
  sample::ForumLogOptions o;
  o.target_bytes = 3u << 20;
  sample::LogInfo info;
  ASSERT_TRUE(test::succeeded(sample::write_forum_log(dir.file("BIG.TXT"), o, &info)));
  auto len = fs::length(dir.file("BIG.TXT"));
  ASSERT_TRUE(len.ok());
  EXPECT_EQ(*len, info.bytes);
  EXPECT_GE(*len, o.target_bytes);
  // The target is a lower limit: the log may run over it, but by less than 64 KiB.
  EXPECT_LT(*len, o.target_bytes + 64 * 1024);
  std::string data = dir.read("BIG.TXT");
  EXPECT_EQ(scan(data, 0).size(), info.messages);
}

TEST(SampleLogs, SizeOptionGrowsTheTree) {
  test::TempDir dir;
  sample::SampleOptions o;
  o.size_bytes = 4u << 20;
  ASSERT_TRUE(test::succeeded(sample::write_sample_tree(dir.path(), o)));
  std::uint64_t total = 0;
  for (const auto& [name, f] : snapshot(dir.path())) total += f.size;
  // The total has to land within ten percent of the 4 MiB asked for, on either side. Multiplying
  // before dividing keeps the integer limits exact to the byte.
  EXPECT_GT(total, o.size_bytes * 9 / 10);
  EXPECT_LT(total, o.size_bytes * 11 / 10);
}

TEST(SampleLogs, ParseSize) {
  // Suffixes are powers of 1024, so 64K is 65536, and a small g is taken too. Empty text, a suffix
  // alone, a fraction, a sign and a number beyond 64 bits give nullopt instead of some size.
  struct Case {
    const char* text;
    std::optional<std::uint64_t> want;
  } cases[] = {{"123", 123u},   {"64K", 64u << 10}, {"100M", 100ull << 20}, {"1G", 1ull << 30},
               {"1g", 1ull << 30}, {"", std::nullopt}, {"M", std::nullopt},   {"1.5M", std::nullopt},
               {"-1", std::nullopt}, {"99999999999999999999", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(sample::parse_size(c.text), c.want) << c.text;
}

// ---------------------------------------------------------------- mail store

TEST(SampleMail, StoreRoundTripsAndTextsFollowTheExtractionRules) {
  std::vector<sample::MailSpec> mails(5);
  mails[0].id = "HGB03127";
  // 表 and ソ have 0x5C, the backslash, as their second byte in CP932, so the title check below also
  // covers such bytes.
  mails[0].title = sj::sjis("表示ソフトの件");
  mails[1].kind = sample::KIND_SENT;
  mails[1].id = "ABC01234";
  mails[1].month = 1;
  mails[1].day = 23;
  mails[2].kind = sample::KIND_HIDDEN;
  mails[2].id = "ABC01234";
  // The slash is the first character, with nothing before it that could be a month, so date_marks
  // finds no mark there.
  mails[2].text = "/1\r\n" + sj::sjis("下書き");  // a text given as it is
  mails[3].id = "PXA01566";
  mails[3].follows_previous = true;
  mails[3].first_date_differs = true;
  mails[4].id = "KFC02211";
  mails[4].full_date = false;
  mails[4].body = {sj::sjis("本文だけ")};
  auto store = sample::mail_store(mails, 7);
  ASSERT_EQ(store.mix.size(), 14u + 5 * 24);
  EXPECT_EQ(le32(store.mix, 10), 5);
  // Record 3 starts at 14 + 3 * 24 = 86 and its text position is at 94. The loop below then shows
  // that read_store still finds this text, right behind that of mail 2.
  EXPECT_EQ(le32(store.mix, 14 + 3 * 24 + 8), 0) << "TEXTPOS 0: the text follows the previous one";
  auto read = read_store(store.mix, store.txt);
  ASSERT_EQ(read.size(), 5u);
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(read[k].kind, mails[k].kind);
    EXPECT_EQ(read[k].text, store.texts[k]);
    // The same second argument, 7, has to give the same text for one mail alone as inside the
    // store.
    EXPECT_EQ(read[k].text, sample::mail_text(mails[k], 7));
  }
  // Received: three marks, the first MM/DD equal to the full date's, the
  // ID 20 characters before the second; title 7 characters after the first "/".
  const std::string& r = read[0].text;
  auto marks = date_marks(r);
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_EQ(sj::mid(r, marks[1] - 2, 8), "96/06/15");
  EXPECT_EQ(sj::mid(r, marks[0] - 2, 5), "06/15");
  EXPECT_EQ(sj::trim(sj::mid(r, marks[1] - 20, 8)), "HGB03127");
  std::size_t slash = sj::instr(r, "/");
  // The title runs from seven characters after the slash to just before the first CR, which makes
  // its length the CR's position less slash + 7.
  EXPECT_EQ(sj::mid(r, slash + 7, sj::instr(r, "\r") - slash - 7), mails[0].title);
  // Sent: the first "/" gives the month and day.
  std::size_t s = sj::instr(read[1].text, "/");
  EXPECT_EQ(sj::mid(read[1].text, s - 2, 5), "01/23");
  // The variants that lead the organizer to ask.
  auto differs = date_marks(read[3].text);
  ASSERT_EQ(differs.size(), 3u);
  EXPECT_NE(sj::mid(read[3].text, differs[0] - 2, 5), sj::mid(read[3].text, differs[2] - 2, 5));
  EXPECT_LT(date_marks(read[4].text).size(), 3u);
  EXPECT_TRUE(sj::to_utf8(store.txt).ok);
}

// ---------------------------------------------------------------- the program

TEST(SampleProgram, WritesRefusesAndForces) {
  std::string prog = test::bin_dir() + "/qovrim-sample";
  if (!stdfs::exists(prog)) GTEST_SKIP() << "qovrim-sample not built";
  test::TempDir dir;
  std::string out = dir.file("tree");
  EXPECT_EQ(test::run(prog + " --seed 1 --out " + out + " 2>/dev/null"), 0);
  EXPECT_TRUE(fs::is_folder(out + "/FGAME"));
  // Relies on the run before, which filled the folder; the next call then shows that --force gets
  // past the refusal.
  EXPECT_NE(test::run(prog + " --seed 1 --out " + out + " 2>/dev/null"), 0) << "not empty";
  EXPECT_EQ(test::run(prog + " --seed 1 --force --out " + out + " 2>/dev/null"), 0);
  // Q is no size suffix, so the program has to report failure.
  EXPECT_NE(test::run(prog + " --size 12Q --out " + dir.file("x") + " 2>/dev/null"), 0);
  EXPECT_EQ(test::run(prog + " log --bytes 200K --out " + dir.file("BIG.TXT")), 0);
  // 200K means 204800 bytes, as a lower limit.
  EXPECT_GE(*fs::length(dir.file("BIG.TXT")), 200u * 1024);
  EXPECT_EQ(test::run(prog + " mail --id ABC01234 --count 6 --out " + dir.file("M")), 0);
  EXPECT_EQ(*fs::length(dir.file("M/ABC01234.MIX")), 14u + 6 * 24);
}

}  // namespace
