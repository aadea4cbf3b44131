// Exports of hand-made CP932 logs, mail stores and archives, read back as a
// reader of today reads them: the text byte for byte, the HTML through
// Python's html.parser (every link must resolve), the mbox through Python's
// mailbox and email.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>
#include <regex>

#include "export/html.h"
#include "export/log_export.h"
#include "export/mbox.h"
#include "export/output.h"
#include "export/site.h"
#include "export/export_fixtures.h"
#include "support/testing.h"
#include "text/cp932.h"

namespace qovrim {
namespace {

using exporter::Format;
using exporter::Order;
using exporter::Scope;
using namespace qovrim::test;

// Exports into memory, with no file or commit involved. The text is copied to *out before the
// result is looked at, so a failed export also sets *out, to whatever had been written by then.
fs::Result<exporter::LogReport> run_export(const std::string& path, exporter::LogOptions o, std::string* out) {
  exporter::StringOutput s;
  auto r = exporter::export_log(path, o, s);
  *out = s.data;
  return r;
}

// The script path starts at the source folder, so the command works from whatever folder the test
// binary is started in.
std::string python(const std::string& script) {
  return "python3 " + test::source_dir() + "/tests/export/" + script;
}

// Returns the script's exit status, 0 when the page passed. Its stderr is folded into the same
// text, so an assertion that prints out shows why the page was refused.
int check_html(const std::string& args, std::string* out) {
  return test::run(python("check_html.py") + " " + args + " 2>&1", out);
}

// Builds the header line of message n in the five-message log: head(3, "孫") starts with
// "00003/00005 ". The total is fixed at 00005, so this serves only small_log() and not a log of
// another size.
std::string head(int n, const std::string& title) {
  return sj::format_zero_padded(n, 5) + "/00005 ABC01234  山田太郎         " + title;
}

TEST(LogExportText, FileOrderConvertsEveryLineAndReportsUnmappedBytes) {
  test::TempDir dir;
  std::string log = small_log();
  std::string path = dir.write("ROOM01.TXT", log);
  for (bool crlf : {false, true}) {
    std::string e = crlf ? "\r\n" : "\n";
    // The expected text is UTF-8. The unmapped pair 85 40 becomes one U+FFFD (EF BF BD) and the
    // single byte FD another, so three bad bytes give two marks. Only the line ends differ between
    // the two passes of the loop.
    std::string want =
        head(1, "最初") + e + "(12)   96/06/01 21:05  " + e + e + "表示 ソ表" + e + "ｶﾀｶﾅ" + e +
        head(2, "返事") + e + "(12)   96/06/01 21:05  00001へのコメント" + e + e + "①㍾ 纊 ⅰ" + e +
        "bad:\xEF\xBF\xBD and \xEF\xBF\xBD end" + e +
        head(3, "孫") + e + "(12)   96/06/01 21:05  00002へのコメント" + e + e + "<b>&amp;</b>" + e +
        head(4, "別") + e + "(12)   96/06/01 21:05  " + e + e + "x" + e +
        head(5, "二つ目の返事") + e + "(12)   96/06/01 21:05  00001へのコメント" + e + e + "y" + e;
    exporter::LogOptions o;
    o.crlf = crlf;
    std::string out;
    auto r = run_export(path, o, &out);
    ASSERT_TRUE(r) << r.error.message;
    EXPECT_EQ(out, want) << "crlf " << crlf;
    EXPECT_EQ(r->messages, 5u);
    // A pair counts once, not once per byte, so the total is 2. The size of places is asserted
    // before places[0] and places[1] are read.
    ASSERT_EQ(r->unmapped, 2u);
    ASSERT_EQ(r->places.size(), 2u);
    // Line 11 of the file (the preamble is line 1); offsets point at the
    // unmapped bytes themselves.
    std::size_t pair = log.find("\x85\x40"), single = log.find('\xFD');
    // Lines are counted in the source log and not in the output: the "bad:" line is the 10th line
    // written, but the 11th of the file because the preamble is not exported.
    EXPECT_EQ(r->places[0].line, LineNumber{11});
    EXPECT_EQ(r->places[0].offset, ByteOffset{pair});
    EXPECT_EQ(r->places[1].line, LineNumber{11});
    EXPECT_EQ(r->places[1].offset, ByteOffset{single});
    EXPECT_NE(exporter::describe_unmapped(*r).find("2 個"), std::string::npos);
  }
}

TEST(LogExportText, TreeOrderIndentsAsTheTree) {
  test::TempDir dir;
  std::string path = dir.write("ROOM01.TXT", small_log());
  exporter::LogOptions o;
  o.order = Order::Tree;
  std::string out;
  ASSERT_TRUE(run_export(path, o, &out));
  std::string d = "(12)   96/06/01 21:05  ";
  // A header gets "+" and each depth adds two columns. Below a reply that has a later sibling a
  // "|" runs on: message 2 has one because message 5 also answers message 1, while message 5 is
  // the last reply and gets spaces. Top-level messages get no bar, though 4 follows 1. Empty lines
  // carry the prefix too, so they end in spaces. The order is 1, 2, 3, 5, 4.
  std::string want = "+" + head(1, "最初") + "\n  " + d + "\n  \n  表示 ソ表\n  ｶﾀｶﾅ\n" +
                     "  +" + head(2, "返事") + "\n  | " + d + "00001へのコメント\n  | \n  | ①㍾ 纊 ⅰ\n" +
                     "  | bad:\xEF\xBF\xBD and \xEF\xBF\xBD end\n" +
                     "  | +" + head(3, "孫") + "\n  |   " + d + "00002へのコメント\n  |   \n  |   <b>&amp;</b>\n" +
                     "  +" + head(5, "二つ目の返事") + "\n    " + d + "00001へのコメント\n    \n    y\n" +
                     "+" + head(4, "別") + "\n  " + d + "\n  \n  x\n";
  EXPECT_EQ(out, want);
}

// A thread is the whole tree around the message named, not just what lies below it: 3 answers 2
// and 2 answers 1, so asking for 3 also brings in 1 and its other reply 5. Message 4 has no
// relations and is a thread of its own.
TEST(LogExportText, ScopesPickTheMessageThreadOrPage) {
  test::TempDir dir;
  std::string path = dir.write("ROOM01.TXT", small_log());
  struct Case {
    Scope::Kind kind;
    // A message number for Message and Thread, but a page number counted from 1 for Page. Five
    // messages fit on page 1, so page 2 does not exist.
    std::int64_t number;
    Order order;
    std::vector<std::string> numbers;  // header numbers in output order; empty: not found
  } cases[] = {
      {Scope::Message, 3, Order::File, {"00003"}},
      {Scope::Thread, 3, Order::Tree, {"00001", "00002", "00003", "00005"}},
      {Scope::Thread, 5, Order::File, {"00001", "00002", "00003", "00005"}},
      {Scope::Thread, 4, Order::Tree, {"00004"}},
      {Scope::Page, 1, Order::File, {"00001", "00002", "00003", "00004", "00005"}},
      {Scope::Message, 9, Order::File, {}},
      {Scope::Page, 2, Order::File, {}},
  };
  for (const auto& c : cases) {
    exporter::LogOptions o;
    o.scope = {c.kind, c.number};
    o.order = c.order;
    std::string out;
    auto r = run_export(path, o, &out);
    // An empty list stands for a scope that matches nothing. That must be an error with its own
    // message, not a success with empty output.
    if (c.numbers.empty()) {
      ASSERT_FALSE(r) << c.kind << " " << c.number;
      EXPECT_EQ(r.error.message, exporter::NOT_FOUND_MESSAGE);
      continue;
    }
    ASSERT_TRUE(r) << r.error.message;
    std::vector<std::string> got;
    // Finds header lines in both orders: the tree prefix of spaces, bars and "+" is optional, so "
    // | +00003/00005 " gives 00003. A reference such as 00001へのコメント does not match, since it
    // stands later in its line and has no "/00005 " after it.
    std::regex header(R"((?:^|\n)[ |]*\+?(\d{5})/00005 )");
    for (std::sregex_iterator it(out.begin(), out.end(), header), end; it != end; ++it) got.push_back((*it)[1]);
    EXPECT_EQ(got, c.numbers) << c.kind << " " << c.number;
  }
}

TEST(LogExportHtml, PageIsWellFormedWithLinkedReferencesAndEscapedText) {
  test::TempDir dir;
  std::string path = dir.write("ROOM01.TXT", small_log());
  exporter::LogOptions o;
  o.format = Format::Html;
  o.title = "FCOOK <ROOM01>";
  exporter::FileOutput f;
  // open() and commit() return an error that tests true on failure, which is why success is
  // checked with ASSERT_FALSE here, while the result of export_log tests true on success.
  ASSERT_FALSE(f.open(dir.file("out.html")));
  auto r = exporter::export_log(path, o, f);
  ASSERT_TRUE(r) << r.error.message;
  // The page must be committed before it is read back: until then nothing stands under the final
  // name.
  ASSERT_FALSE(f.commit());
  std::string html = dir.read("out.html");
  std::string out;
  EXPECT_EQ(check_html(dir.file("out.html"), &out), 0) << out;

  // The title comes from the options and not from the log, and it has to be escaped just like the
  // message text.
  EXPECT_NE(html.find("<title>FCOOK &lt;ROOM01&gt;</title>"), std::string::npos);
  EXPECT_NE(html.find("font-family:\"BIZ UDGothic\""), std::string::npos);
  // Contents in tree order: 1, 2, 3, 5, 4.
  std::vector<std::string> toc;
  // Takes the link targets of the contents list in page order. The tree bars may stand between the
  // list item and its link, so the pattern lets them through.
  std::regex li(R"re(<li>[ |]*<a href="#(m\d+)">)re");
  for (std::sregex_iterator it(html.begin(), html.end(), li), end; it != end; ++it) toc.push_back((*it)[1]);
  EXPECT_EQ(toc, (std::vector<std::string>{"m1", "m2", "m3", "m5", "m4"}));
  // References are links to the messages they comment on.
  EXPECT_NE(html.find("<a href=\"#m1\">00001</a>へのコメント"), std::string::npos);
  // Only the number is the link; the words after it stay outside. Message 3 answers 2, so its
  // reference leads to m2.
  EXPECT_NE(html.find("<a href=\"#m2\">00002</a>へのコメント"), std::string::npos);
  // The text as written, escaped, with the special characters.
  for (const char* s : {"表示 ソ表", "ｶﾀｶﾅ", "①㍾ 纊 ⅰ", "bad:\xEF\xBF\xBD and \xEF\xBF\xBD end",
                        "&lt;b&gt;&amp;amp;&lt;/b&gt;"})
    EXPECT_NE(html.find(s), std::string::npos) << s;
  EXPECT_NE(html.find("2 個"), std::string::npos);  // the note on unmapped characters
}

// 501 messages: the viewer's pages hold 500, so message 501 stands on
// page 2 and comments on message 2 of page 1.
std::string two_page_log() {
  LogBytes b;
  // Message 3 also answers message 2, so message 2 has one reply on its own page and, with message
  // 501, one on the next.
  for (int i = 1; i <= 500; ++i) b.msg(i, 501, "題", i == 3 ? 2 : 0, {"本文"});
  b.msg(501, 501, "前のページへの返事", 2, {"続き"});
  return b.bytes;
}

// The same reply is exported twice. In the whole log its target is on the page and can be linked;
// on page 2 alone message 2 is absent, and a link would lead nowhere, which check_html would
// refuse.
TEST(LogExportHtml, ReplyToAnotherPageLinksInTheWholeLogAndNotInItsPage) {
  test::TempDir dir;
  std::string path = dir.write("ROOM02.TXT", two_page_log());
  struct Case {
    Scope scope;
    bool linked;
  } cases[] = {{{Scope::Log, 0}, true}, {{Scope::Page, 2}, false}};
  for (const auto& c : cases) {
    exporter::LogOptions o;
    o.format = Format::Html;
    o.order = Order::Tree;
    o.scope = c.scope;
    exporter::FileOutput f;
    ASSERT_FALSE(f.open(dir.file("p.html")));
    auto r = exporter::export_log(path, o, f);
    ASSERT_TRUE(r) << r.error.message;
    ASSERT_FALSE(f.commit());
    // Page 2 holds what is left after the first 500 messages: 501 - 500 = 1.
    EXPECT_EQ(r->messages, c.scope.kind == Scope::Log ? 501u : 1u);
    std::string html = dir.read("p.html"), out;
    EXPECT_EQ(check_html(dir.file("p.html"), &out), 0) << out;
    std::size_t at = html.find("<article id=\"m501\"");
    ASSERT_NE(at, std::string::npos);
    // The search starts at the article of message 501. Message 3 has the very same link to m2
    // further up the page, so a search from the start would succeed in the whole log whatever
    // became of message 501.
    bool linked = html.find("<a href=\"#m2\">00002</a>へのコメント", at) != std::string::npos;
    EXPECT_EQ(linked, c.linked) << c.scope.kind;
    if (!c.linked) {
      // Without its target the reference is still shown, but marked as missing instead of linked.
      EXPECT_NE(html.find("class=\"missing\"", at), std::string::npos);
    }
  }
}

TEST(LogExport, KindIsFoundFromTheHeaders) {
  test::TempDir dir;
  std::string hp = S("001 ABC01234  鈴木花子 [96/05/10 21:05]\r\nＨＰの題\r\n\r\n本文\r\n"
                     "002 XYZ05678  山田 [96/05/11 09:00]\r\n二つ目\r\n\r\n") + kSpecial2 + "\r\n";
  std::string plain = S("ＳＡＴＯＲＵ           05/04(土) 件名\r\n差出人 : RAK05012\r\n") + "<x>\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    // The kind expected in the report: 0 is a forum log, and the other two files must be told
    // apart as 1 and 2. The options leave the kind unset, so the exporter has to find it itself.
    int kind;
    // The third file has no numbered messages. Its expected count of 3 is the number of its lines.
    std::uint64_t messages;
    const char* text;  // a line the HTML page must hold
  } cases[] = {
      {"ROOM01.TXT", small_log(), 0, 5, "<a href=\"#m1\">00001</a>へのコメント"},
      {"HPT00123.TXT", hp, 1, 2, "ｶﾀｶﾅ"},
      {"0504-1.TXT", plain, 2, 3, "&lt;x&gt;"},
  };
  for (const auto& c : cases) {
    std::string path = dir.write(c.name, c.bytes);
    exporter::LogOptions o;
    o.format = Format::Html;
    o.title = c.name;
    exporter::FileOutput f;
    ASSERT_FALSE(f.open(dir.file("k.html")));
    auto r = exporter::export_log(path, o, f);
    ASSERT_TRUE(r) << c.name << ": " << r.error.message;
    ASSERT_FALSE(f.commit());
    EXPECT_EQ(r->kind, c.kind) << c.name;
    EXPECT_EQ(r->messages, c.messages) << c.name;
    EXPECT_NE(dir.read("k.html").find(c.text), std::string::npos) << c.name;
    std::string out;
    EXPECT_EQ(check_html(dir.file("k.html"), &out), 0) << c.name << out;
  }
}

TEST(LogExport, FailuresLeaveNoFileBehind) {
  test::TempDir dir;
  std::string path = dir.write("ROOM01.TXT", small_log());
  std::string none = dir.write("NONE.TXT", "");
  exporter::LogOptions o;
  o.kind = 0;  // forum
  std::string out;
  // The kind is given here, so the empty file fails for having no messages and not because its
  // kind could not be found.
  auto empty = run_export(none, o, &out);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error.message, exporter::NO_LOG_MESSAGE);
  EXPECT_FALSE(run_export(dir.file("MISSING.TXT"), o, &out));

  // Cancelled: the file keeps its old bytes and no partial file is left.
  dir.write("keep.html", "old");
  o.format = Format::Html;
  // Says yes at the first question, so the export stops before it can finish.
  o.cancelled = [] { return true; };
  {
    // The inner block matters: f goes out of scope without a commit, and only then can the test
    // see that the partial file is gone and the old one untouched.
    exporter::FileOutput f;
    ASSERT_FALSE(f.open(dir.file("keep.html")));
    auto r = exporter::export_log(path, o, f);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error.message, exporter::CANCELLED_MESSAGE);
  }
  EXPECT_EQ(dir.read("keep.html"), "old");
  EXPECT_FALSE(dir.has("keep.html.part"));
}

// ------------------------------------------------------------ command line

std::string cli() { return test::bin_dir() + "/qovrim-cli"; }

// An archive made by jlha (another LZH archiver) from files in `dir`.
void jlha_add(const test::TempDir& dir, const std::string& archive, const std::string& file) {
  std::string out;
  // Changing into the folder first keeps the path out of the archive, so the member can be asked
  // for by its bare name, such as R01_9606.LOG.
  ASSERT_EQ(test::run("cd " + dir.path() + " && jlha a " + archive + " " + file + " >/dev/null 2>&1", &out), 0);
}

// Sets access and modification time alike. Call it after the last write to the file, which would
// set the time anew, and before archiving, so that the archive stores this time. A failed
// assertion leaves only this helper; the calling test runs on, marked as failed.
void set_time(const std::string& path, std::time_t t) {
  struct utimbuf u {t, t};
  ASSERT_EQ(utime(path.c_str(), &u), 0);
}

TEST(ExportCli, ArchiveMemberToHtmlAndNoSilentReplace) {
  test::TempDir dir;
  dir.write("R01_9606.LOG", small_log());
  jlha_add(dir, "FCOOK.LZH", "R01_9606.LOG");
  std::string out;
  // The member follows the archive after a colon. The thread of message 2 is 1, 2, 3 and 5, which
  // is why the page must hold m3 and not m4.
  std::string cmd = cli() + " export " + dir.file("FCOOK.LZH") + ":R01_9606.LOG --format html --thread 2 --out " +
                    dir.file("t.html");
  ASSERT_EQ(test::run(cmd + " 2>&1", &out), 0) << out;
  EXPECT_NE(out.find("2 個"), std::string::npos) << out;  // the unmapped characters, said on stderr
  std::string html = dir.read("t.html");
  EXPECT_NE(html.find("id=\"m3\""), std::string::npos);
  EXPECT_EQ(html.find("id=\"m4\""), std::string::npos);
  EXPECT_EQ(check_html(dir.file("t.html"), &out), 0) << out;
  // The file is there: replaced only with --force.
  EXPECT_NE(test::run(cmd + " 2>&1", &out), 0);
  EXPECT_EQ(dir.read("t.html"), html);
  EXPECT_NE(test::run(cli() + " export " + dir.file("FCOOK.LZH") + ":NOPE.LOG --format text 2>&1", &out), 0);
  // An archive of one log needs no member name; of two it does.
  out.clear();
  // With no --out the text goes to stdout. Stderr is not merged in here, because the output is
  // compared byte for byte.
  ASSERT_EQ(test::run(cli() + " export " + dir.file("FCOOK.LZH") + " --format text --message 4", &out), 0);
  EXPECT_EQ(out, head(4, "別") + "\n(12)   96/06/01 21:05  \n\nx\n");
  dir.write("R02_9606.LOG", small_log());
  // The archive exists already, so this adds a second member and the choice is no longer clear
  // without a name.
  jlha_add(dir, "FCOOK.LZH", "R02_9606.LOG");
  out.clear();
  EXPECT_NE(test::run(cli() + " export " + dir.file("FCOOK.LZH") + " --format text 2>&1", &out), 0);
  EXPECT_NE(out.find("2 members"), std::string::npos) << out;
}

// A log folder whose history names archives of two forums; one archive is
// missing.
struct SiteFixture {
  test::TempDir dir;
  std::string history;
  // A member name after a tab is what a board log under a further name has.
  void record(const std::string& forum, const std::string& rname, const std::string& archive,
              const std::string& member = "") {
    // Builds one history line in fixed columns: the forum padded to 10, the name right-aligned in
    // 12, a space, the size right-aligned in 10, three spaces, then the archive from offset 36.
    // The forum may have at most 10 characters and the name 12, as the padding is an unsigned
    // difference.
    std::string line = forum + std::string(10 - forum.size(), ' ');
    line += std::string(12 - rname.size(), ' ') + rname + " " + std::string(5, ' ') + "1,234" + "   " + archive;
    if (!member.empty()) line += "\t" + member;
    history += line + "\r\n";
  }
  SiteFixture() {
    history = "2026-06-30  21:00:00\r\n";
    dir.write("FCOOK/R01_9606.LOG", small_log());
    dir.write("FCOOK/R02_9606.LOG", LogBytes().msg(1, 1, "二番目", 0, {"z"}).bytes);
    dir.write("FGAME/R01_9605.LOG", two_page_log());
    // Times are set before archiving so that the members carry them. R01 gets the later one, so
    // order by date is the reverse of order by name and the test can tell which was used.
    set_time(dir.file("FCOOK/R01_9606.LOG"), 835000000);
    set_time(dir.file("FCOOK/R02_9606.LOG"), 834000000);
    std::string out;
    // EXPECT and not ASSERT, because gtest's fatal assertions return from the function and cannot
    // be used in a constructor.
    EXPECT_EQ(test::run("cd " + dir.file("FCOOK") + " && jlha a FCOOK.LZH R01_9606.LOG R02_9606.LOG >/dev/null 2>&1", &out), 0);
    EXPECT_EQ(test::run("cd " + dir.file("FGAME") + " && jlha a FGAME.LZH R01_9605.LOG >/dev/null 2>&1", &out), 0);
    record("FCOOK", "ROOM01.TXT", dir.file("FCOOK/FCOOK.LZH"));
    record("FCOOK", "ROOM02.TXT", dir.file("FCOOK/FCOOK.LZH"), "R02_9606.LOG");
    record("FGAME", "ROOM01.TXT", dir.file("FGAME/FGAME.LZH"));
    // GONE.LZH is never made. It must be reported as a problem without failing the run.
    record("FGAME", "ROOM02.TXT", dir.file("FGAME/GONE.LZH"));
    dir.write("LOG/QOVRIM.LOG", history);
  }
};

TEST(ExportSite, EveryLinkResolvesAndUnchangedMembersAreNotWrittenAgain) {
  SiteFixture s;
  exporter::SiteOptions o;
  std::string site = s.dir.file("site");
  auto r = exporter::export_site(s.dir.file("LOG"), site, o);
  ASSERT_TRUE(r) << r.error.message;
  EXPECT_EQ(r->forums, 2u);
  // FCOOK.LZH is named by two history lines and holds two members, yet each member counts once:
  // two from FCOOK and one from FGAME make 3.
  EXPECT_EQ(r->members, 3u);
  EXPECT_EQ(r->written, 3u);
  ASSERT_EQ(r->problems.size(), 1u);  // GONE.LZH
  EXPECT_NE(r->problems[0].find("GONE.LZH"), std::string::npos);
  std::string out;
  ASSERT_EQ(check_html("--follow " + site + "/index.html", &out), 0) << out;
  EXPECT_NE(out.find("pages 6 "), std::string::npos) << out;  // index, 2 forums, 3 members

  // The forum page lists the members by date: R02 (older) before R01.
  std::string fcook;
  for (const auto& line : {std::string("FCOOK")}) {
    std::string listing;
    test::run("ls " + site, &listing);
    // The folder's exact name is not assumed, only that it starts with the forum's name: the text
    // from there to the end of the line in the listing is taken, with whatever follows the forum's
    // name.
    std::string folder = listing.substr(listing.find(line), listing.find('\n', listing.find(line)) - listing.find(line));
    fcook = test::slurp(site + "/" + folder + "/index.html");
  }
  ASSERT_NE(fcook.find("R02_9606.LOG"), std::string::npos);
  EXPECT_LT(fcook.find("R02_9606.LOG"), fcook.find("R01_9606.LOG"));

  // Second run: nothing changed, nothing written; a changed archive is.
  auto again = exporter::export_site(s.dir.file("LOG"), site, o);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->written, 0u);
  EXPECT_EQ(again->unchanged, 3u);
  s.dir.write("FGAME/R01_9605.LOG", small_log());
  // The old archive is removed first, so a new one is made from the changed log instead of the old
  // one being updated.
  test::run("rm " + s.dir.file("FGAME/FGAME.LZH") + " && cd " + s.dir.file("FGAME") +
                " && jlha a FGAME.LZH R01_9605.LOG >/dev/null 2>&1",
            &out);
  auto third = exporter::export_site(s.dir.file("LOG"), site, o);
  ASSERT_TRUE(third);
  // Only the FGAME member has changed. The two members of FCOOK are left as they were.
  EXPECT_EQ(third->written, 1u);
  EXPECT_EQ(third->unchanged, 2u);
  ASSERT_EQ(check_html("--follow " + site + "/index.html", &out), 0) << out;
}

TEST(ExportSite, CancelStopsTheRun) {
  SiteFixture s;
  exporter::SiteOptions o;
  o.cancelled = [] { return true; };
  auto r = exporter::export_site(s.dir.file("LOG"), s.dir.file("site"), o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error.message, exporter::CANCELLED_MESSAGE);
}

// A folder of the user's is never written over: only an empty folder, a
// missing one or a site written before (its manifest there) takes a site;
// a run stopped half-way still leaves a folder the next run takes.
TEST(ExportSite, FolderOfOtherFilesIsRefusedAndKept) {
  SiteFixture s;
  exporter::SiteOptions o;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // in the folder beforehand
    bool refused;
  };
  const Case cases[] = {
      {"own-index", {{"index.html", "my own homepage"}}, true},
      {"other-file", {{"notes.txt", "keep me"}}, true},
      {"other-folder", {{"photos/a.jpg", "jpeg"}}, true},
      {"empty", {}, false},
  };
  for (const auto& c : cases) {
    const std::string site = s.dir.file(std::string("site-") + c.name);
    // The folder is made in every case, so the last one tests an existing empty folder. The other
    // runs into "site" cover a folder that is missing.
    EXPECT_FALSE(fs::make_folder(site)) << c.name;
    for (const auto& [name, bytes] : c.files) s.dir.write(std::string("site-") + c.name + "/" + name, bytes);
    auto r = exporter::export_site(s.dir.file("LOG"), site, o);
    EXPECT_EQ(!r, c.refused) << c.name;
    // The files are compared after the run, so a refusal that came only after a file had been
    // overwritten would still fail here.
    for (const auto& [name, bytes] : c.files) EXPECT_EQ(test::slurp(site + "/" + name), bytes) << c.name;
  }
  const std::string stopped = s.dir.file("site-stopped");
  exporter::SiteOptions cancel;
  int left = 2;
  // Answers no twice and yes from the third question on: left goes 2, 1, 0, and 0 <= 0 stops the
  // run. The export has thus begun before it is cancelled.
  cancel.cancelled = [&] { return left-- <= 0; };
  ASSERT_FALSE(exporter::export_site(s.dir.file("LOG"), stopped, cancel));
  auto again = exporter::export_site(s.dir.file("LOG"), stopped, o);
  EXPECT_TRUE(again) << again.error.message;
}

// ------------------------------------------------------------ mbox

std::string json_string(const std::string& s) {
  std::string out = "\"";
  // The bytes must be unsigned: as a signed char, the UTF-8 byte E4 would be negative, fall under
  // 0x20 and be escaped as a control character. Bytes from 80 up pass through unchanged.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// One mail as check_mbox.py should read it back. An empty "to" is written as null, for sent mail
// that names no addressee; undated marks a mail whose date came from a file time and not from its
// text.
struct Expected {
  std::string from, to, date, subject, body;
  bool undated;
};

std::string json(const std::vector<Expected>& es) {
  std::string s = "[";
  for (const auto& e : es) {
    // The opening bracket alone has size 1, so the first entry gets no comma before it.
    if (s.size() > 1) s += ",";
    s += "{\"from\":" + json_string(e.from) + ",\"to\":" + (e.to.empty() ? "null" : json_string(e.to)) +
         ",\"date\":" + json_string(e.date) + ",\"subject\":" + json_string(e.subject) +
         ",\"body\":" + json_string(e.body) + ",\"undated\":" + (e.undated ? "true" : "false") + "}";
  }
  return s + "]";
}

TEST(MboxExport, EveryMailReadsBackWithSenderDateSubjectAndExactText) {
  test::TempDir dir;
  std::string received = S("ＳＡＴＯＲＵ           05/04(土) 件名です\r\n"
                           "差出人 : RAK05012   発信日時 : 96/05/04 20:46\r\n\r\n"
                           "本文 表示\r\nFrom the start\r\n>From quoted\r\n>>From twice");
  std::string sent = S("ＳＡＴＯＲＵ           05/04(土) ＃返事です\r\n"
                       "宛先   : RAK05012   送信日時 : 96/05/04 21:15\r\n\r\n本文２\r\n");
  std::string undated = S("ＴＡＲＯ           こんにちは\r\n日付のないメール\r\n");
  std::string long_one = S("ＨＡＮＡＫＯ           12/31(火) 長い行\r\n"
                           "差出人 : XYZ05678   発信日時 : 96/12/31 23:59\r\n") +
                         std::string(1200, 'a') + " \xFD\r\n";
  // The number before each text is 0 for received and 1 for sent mail. It decides which side is
  // the owner ABC01234: the sender of the second mail and the recipient of the others.
  write_store(dir, "ABC01234", {{0, received}, {1, sent}, {0, undated}, {0, long_one}});
  set_time(dir.file("MAIL/ABC01234.TXT"), 836000000);  // 1996-06-29 07:13:20 +0900
  // A mail archive: SMAIL.LZH holds sent mail; its member without a date
  // is dated by the member's time.
  dir.write("0601-1.TXT", S("ＪＩＲＯ           日付なし\r\n本文\r\n") + "\r\n");
  set_time(dir.file("0601-1.TXT"), 833600000);  // 1996-06-01 12:33:20 +0900
  jlha_add(dir, "SMAIL.LZH", "0601-1.TXT");

  exporter::FileOutput f;
  ASSERT_FALSE(f.open(dir.file("out.mbox")));
  // One writer takes both the store and the archive, so its report counts them together: 4 + 1
  // mails. Undated are the third mail of the store and the archive's member; the one unmapped byte
  // is the FD in the long mail.
  exporter::MboxWriter w(f);
  ASSERT_FALSE(exporter::add_mail_store(dir.path(), "ABC01234", w, {}));
  ASSERT_FALSE(exporter::add_mail_archive(dir.file("SMAIL.LZH"), "ABC01234", w, {}));
  ASSERT_FALSE(f.commit());
  EXPECT_EQ(w.report().mails, 5u);
  EXPECT_EQ(w.report().undated, 2u);
  EXPECT_EQ(w.report().unmapped, 1u);

  // In the order the mails were added. The date mark leaves the subject but stays in the body,
  // which keeps the first line whole. Dates taken from a file time lose their seconds: 07:13:20
  // becomes 07:13:00. The first text has no line end after ">>From twice", and the body read back
  // has one.
  std::vector<Expected> want = {
      {"RAK05012", "ABC01234", "1996-05-04T20:46:00+09:00", "件名です",
       "ＳＡＴＯＲＵ           05/04(土) 件名です\n差出人 : RAK05012   発信日時 : 96/05/04 20:46\n\n"
       "本文 表示\nFrom the start\n>From quoted\n>>From twice\n",
       false},
      {"ABC01234", "RAK05012", "1996-05-04T21:15:00+09:00", "＃返事です",
       "ＳＡＴＯＲＵ           05/04(土) ＃返事です\n宛先   : RAK05012   送信日時 : 96/05/04 21:15\n\n本文２\n", false},
      {"unknown", "ABC01234", "1996-06-29T07:13:00+09:00", "こんにちは", "ＴＡＲＯ           こんにちは\n日付のないメール\n", true},
      {"XYZ05678", "ABC01234", "1996-12-31T23:59:00+09:00", "長い行",
       "ＨＡＮＡＫＯ           12/31(火) 長い行\n差出人 : XYZ05678   発信日時 : 96/12/31 23:59\n" +
           std::string(1200, 'a') + " \xEF\xBF\xBD\n",
       false},
      {"ABC01234", "", "1996-06-01T12:33:00+09:00", "日付なし", "ＪＩＲＯ           日付なし\n本文\n", true},
  };
  dir.write("want.json", json(want));
  std::string out;
  EXPECT_EQ(test::run(python("check_mbox.py") + " " + dir.file("out.mbox") + " " + dir.file("want.json") + " 2>&1", &out), 0)
      << out;
  std::string mbox = dir.read("out.mbox");
  // In the file, body lines that start with "From ", with or without ">" before it, gain one more
  // ">". Otherwise a reader would take "From the start" for the start of a new mail. Taking one
  // ">" off again restores the text exactly.
  EXPECT_NE(mbox.find("\n>From the start\n>>From quoted\n>>>From twice\n"), std::string::npos);  // mboxrd
  EXPECT_NE(mbox.find("Content-Transfer-Encoding: quoted-printable"), std::string::npos);
  // Stable: the same store gives the same Message-IDs.
  exporter::StringOutput again;
  exporter::MboxWriter w2(again);
  ASSERT_FALSE(exporter::add_mail_store(dir.path(), "ABC01234", w2, {}));
  // The store was written first, so its four mails are the beginning of the earlier file and must
  // match byte for byte, Message-IDs included.
  EXPECT_EQ(mbox.substr(0, again.data.size()), again.data);
}

TEST(MboxExport, BrokenStoresFailWholeAndWriteNoFile) {
  struct Case {
    const char* what;
    // Both cuts hit the second of the two mails, so the error must name the 2nd (2 通目) whichever
    // file is short.
    std::size_t cut_mix, cut_txt;  // bytes taken off the end of each file
  } cases[] = {{"index shorter than its count", 10, 0}, {"text shorter than a record", 0, 5}};
  for (const auto& c : cases) {
    test::TempDir dir;
    write_store(dir, "ABC01234", {{0, S("ＳＡＴＯＲＵ           05/04(土) 件名\r\n本文\r\n")}, {1, S("二通目\r\n")}});
    std::string mix = dir.read("MAIL/ABC01234.MIX"), txt = dir.read("MAIL/ABC01234.TXT");
    dir.write("MAIL/ABC01234.MIX", mix.substr(0, mix.size() - c.cut_mix));
    dir.write("MAIL/ABC01234.TXT", txt.substr(0, txt.size() - c.cut_txt));
    {
      // f ends with this block uncommitted. Although the first mail is intact, neither out.mbox
      // nor its partial file may remain.
      exporter::FileOutput f;
      ASSERT_FALSE(f.open(dir.file("out.mbox")));
      exporter::MboxWriter w(f);
      fs::Error e = exporter::add_mail_store(dir.path(), "ABC01234", w, {});
      EXPECT_TRUE(e) << c.what;
      EXPECT_NE(e.message.find("2 通目"), std::string::npos) << c.what << ": " << e.message;
    }
    EXPECT_FALSE(dir.has("out.mbox")) << c.what;
    EXPECT_FALSE(dir.has("out.mbox.part")) << c.what;
  }
}

TEST(MboxExport, HeaderWordsAndDates) {
  EXPECT_EQ(exporter::encode_header_words("plain", 9), "plain");
  // The word carries UTF-8 in Base64: the six bytes of 件名 become the eight characters 5Lu25ZCN.
  EXPECT_EQ(exporter::encode_header_words("件名", 9), "=?UTF-8?B?5Lu25ZCN?=");
  // Long titles fold into words that never split a character.
  std::string long_title;
  for (int i = 0; i < 40; ++i) long_title += "あ";
  std::string folded = exporter::encode_header_words(long_title, 9);
  EXPECT_NE(folded.find("\n "), std::string::npos);
  // Measures each folded line by itself. Adding 2 to end steps over the line feed and the space
  // that begins the next line; after the last line this puts start beyond the end and the loop
  // stops.
  for (std::size_t start = 0, end; start < folded.size(); start = end + 2) {
    end = folded.find("\n ", start);
    if (end == std::string::npos) end = folded.size();
    EXPECT_LE(end - start, 76u);
  }
  struct Case {
    const char* text;
    const char* date;  // "" when the text shows no date
  } cases[] = {
      {"ＡＢＣ           05/04(土) t\r\n差出人 : RAK05012   発信日時 : 96/05/04 20:46\r\n", "Sat, 04 May 1996 20:46:00 +0900"},
      {"ＡＢＣ           01/02(木) t\r\n差出人 : RAK05012   発信日時 : 03/01/02\r\n", "Thu, 02 Jan 2003 00:00:00 +0900"},
      {"ＡＢＣ           05/05(日) t\r\n差出人 : RAK05012   発信日時 : 96/05/04 20:46\r\n", ""},  // first mark differs
      {"no date at all", ""},
  };
  for (const auto& c : cases) {
    // The year has two digits: 96 is read as 1996 and 03 as 2003. A missing time counts as
    // midnight. A text whose first line says 05/05 while its date says 96/05/04 contradicts itself
    // and gives no date.
    auto d = exporter::mail_date(S(c.text));
    if (*c.date == 0) {
      EXPECT_FALSE(d) << c.text;
    } else {
      ASSERT_TRUE(d) << c.text;
      EXPECT_EQ(exporter::rfc5322_date(*d), c.date);
    }
  }
}

}  // namespace
}  // namespace qovrim
