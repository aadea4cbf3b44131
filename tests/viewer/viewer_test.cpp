// The viewer's reading side over small generated logs: header recognition,
// page reading and the positions it keeps, paging, messages read back, the
// reply tree, plain mode and the search.

#include <gtest/gtest.h>

#include <array>

#include "support/testing.h"
#include "text/cp932.h"
#include "viewer/font_settings.h"
#include "viewer/log_fixture.h"
#include "viewer/log_index.h"

namespace {

using namespace qovrim;
using qovrim::test::LogBuilder;
using qovrim::test::num5;
using viewer::LogReader;

std::vector<std::string> utf8(const std::vector<std::string>& cp932) {
  std::vector<std::string> out;
  for (const auto& s : cp932) out.push_back(sj::to_utf8_lossy(s));
  return out;
}

std::vector<std::string> row_texts(const std::vector<viewer::Row>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(sj::to_utf8_lossy(r.text));
  return out;
}

// ---------------------------------------------------------------- CHECK_HEADER

struct HeaderCase {
  const char* what;
  int kind;
  std::string first;     // UTF-8
  std::string second;    // UTF-8; "<eof>" = the first line is the file's last
  bool found;
  std::string number;
  std::string reference;
  std::string rewritten;  // the first line afterwards (UTF-8)
  bool consumed;
};

TEST(CheckHeader, DecidesByBothLinesAndRewritesTheHeader) {
  const std::vector<HeaderCase> cases = {
      {"five digits each side", 0, "00012/00100 ABC01234  題名", "(01)   96/06/01 21:05", true, "00012", "00012",
       "00012 ABC01234  題名", true},
      {"comment reference", 0, "00012/00100 X", "(01)   96/06/01 21:05  00007へのコメント", true, "00012", "00007",
       "00012 X", true},
      {"three-digit numbers", 0, "012/100 X", "(01)   96/06/01 21:05  007へのコメント", true, "012", "007", "012 X",
       true},
      {"reference: the characters before the marker", 0, "00012/00100 X", "(01)   96/06/01 へのコメント", true,
       "00012", "6/01 ", "00012 X", true},
      {"unequal number widths", 0, "0012/00100 X", "(01)   96/06/01 21:05", false, "", "", "0012/00100 X", false},
      {"no date on the second line", 0, "00012/00100 X", "(01)   96-06-xx 21:05", false, "", "",
       "00012/00100 X", true},
      {"second line without parenthesis", 0, "00012/00100 X", "01)    96/06/01 21:05", false, "", "",
       "00012/00100 X", true},
      {"no blank after the count", 0, "00012/00100", "(01)   96/06/01 21:05", false, "", "", "00012/00100", false},
      {"letters before the slash", 0, "ABCDE/00100 X", "(01)   96/06/01 21:05", false, "", "", "ABCDE/00100 X",
       false},
      {"header on the last line", 0, "00012/00100 X", "<eof>", false, "", "", "00012/00100 X", false},
      {"HP header", 1, "001 ABC01234  鈴木 [96/05/10 21:05]", "題名", true, "001", "001",
       "001 ABC01234  鈴木 [96/05/10 21:05]", true},
      {"HP header on the last line", 1, "001 ABC [96/05/10 21:05]", "<eof>", true, "001", "001",
       "001 ABC [96/05/10 21:05]", false},
      {"HP bad date", 1, "001 ABC [96/13/10 21:05]", "x", false, "", "", "001 ABC [96/13/10 21:05]", false},
      {"HP bracket too early", 1, "01[96/05/10 21:05]", "x", false, "", "", "01[96/05/10 21:05]", false},
      {"HP number with letters", 1, "0A1 ABC [96/05/10 21:05]", "x", false, "", "", "0A1 ABC [96/05/10 21:05]",
       false},
      {"blanks around the number", 0, "12 /100 X", "(01)   96/06/01 21:05", true, "12 ", "12 ", "12  X", true},
      {"a blank before the number", 0, " 1/12 X", "(01)   96/06/01 21:05", true, " 1", " 1", " 1 X", true},
      {"a sign before the number", 0, "+1/12 X", "(01)   96/06/01 21:05", true, "+1", "+1", "+1 X", true},
      {"HP: a blank before the number", 1, " 01 ABC [96/05/10 21:05]", "題名", true, " 01", " 01",
       " 01 ABC [96/05/10 21:05]", true},
      {"double-byte characters around the slash", 0, "表1/表12 X", "(01)   96/06/01 21:05", false, "", "",
       "表1/表12 X", false},
      {"HP: a trail byte 0x5B before the bracket", 1, "001 ABC ー [96/05/10 21:05]", "題名", true, "001", "001",
       "001 ABC ー [96/05/10 21:05]", true},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = sj::sjis(c.first) + "\r\n";
    if (c.second != "<eof>") bytes += sj::sjis(c.second) + "\r\n";
    std::string path = dir.write("h.txt", bytes);
    viewer::LineReader f;
    ASSERT_TRUE(f.open(path));
    std::string line;
    f.read_line(line);
    LineNumber counter{1};
    auto h = viewer::CHECK_HEADER(line, f, counter, c.kind);
    EXPECT_EQ(h.found, c.found);
    EXPECT_EQ(h.consumed_second, c.consumed);
    EXPECT_EQ(counter, LineNumber{c.consumed ? 2 : 1});
    EXPECT_EQ(sj::to_utf8_lossy(line), c.rewritten);
    if (c.found) {
      EXPECT_EQ(sj::to_utf8_lossy(h.number), c.number);
      EXPECT_EQ(sj::to_utf8_lossy(h.reference), c.reference);
    }
  }
}

// ---------------------------------------------------------------- LineReader

// A line's end found at every distance from where the search starts, in
// both halves of a block of sixteen bytes and past it, among bytes that
// differ from CR or LF in one bit (0x8D, 0x8A: the lead and trail bytes of
// double-byte characters, 0x0C, 0x0E, 0x0B) and a kanji whose trail byte
// is 0x5C; with no line end the search runs to the end.
TEST(LineReader, LineEndFoundAtEveryDistance) {
  const std::string filler = std::string("\x8D\x8A\x0C\x0E\x0B\x09") + sj::sjis("表");
  for (const char* end : {"\r", "\n", ""}) {
    for (std::size_t from : {0u, 1u, 5u, 15u}) {
      for (std::size_t distance = 0; distance <= 40; ++distance) {
        std::string s(from, 'a');
        for (std::size_t k = 0; k < distance; ++k) s += filler[k % filler.size()];
        const std::size_t expected = s.size();
        s += end;
        s += "\r\nxyz";  // a later line end is not the first
        if (!*end) s.resize(expected);
        EXPECT_EQ(viewer::find_line_end(s, from), expected) << "end " << int(*end) << " from " << from << " distance " << distance;
      }
    }
  }
}

// Lines of every length around the reader's blocks (4 KB growing to
// 256 KB), ended by CR LF, a lone CR or a lone LF (LF CR ends two lines),
// the last by nothing, read from a file and from memory, into a string and
// as a view, and again after seeks.
TEST(LineReader, LinesAndTheirBytesWhateverTheLineEnds) {
  struct Line {
    std::string text, end;
  };
  std::vector<Line> lines;
  const std::size_t lengths[] = {0, 1, 7, 80, 4095, 4096, 4097, 70000, 300000};
  const char* ends[] = {"\r\n", "\r", "\n"};
  const std::string kanji = sj::sjis("表");
  std::uint32_t seed = 7;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (int n = 0; n < 400; ++n) {
    std::size_t length = lengths[next() % 9 < 6 ? next() % 4 : next() % 9];
    std::string text;
    while (text.size() < length) text += next() % 3 ? std::string("x") : kanji;
    std::string end = ends[next() % 3];
    // An empty line after a lone CR: its LF would make the CR a CR LF.
    if (text.empty() && end == "\n" && !lines.empty() && lines.back().end == "\r") end = "\r\n";
    lines.push_back({text, end});
  }
  lines.back().end.clear();
  std::string bytes;
  for (const Line& l : lines) bytes += l.text + l.end;
  test::TempDir dir;
  const std::string path = dir.write("lines.txt", bytes);
  for (bool in_memory : {false, true}) {
    for (bool as_view : {false, true}) {
      SCOPED_TRACE(std::string(in_memory ? "in memory" : "from the file") + (as_view ? ", as a view" : ""));
      viewer::LineReader r;
      if (in_memory) r.open_bytes(bytes);
      else ASSERT_TRUE(r.open(path));
      std::string got;
      auto read = [&] {
        if (!as_view) return r.read_line(got);
        std::string_view view;
        ByteCount n = r.read_line(view);
        got.assign(view);
        return n;
      };
      std::vector<ByteOffset> starts;
      for (std::size_t k = 0; k < lines.size(); ++k) {
        starts.push_back(r.tell());
        ASSERT_EQ(read(), ByteCount{lines[k].text.size() + lines[k].end.size()}) << k;
        ASSERT_EQ(got, lines[k].text) << k;
      }
      EXPECT_TRUE(r.at_end());
      EXPECT_EQ(read(), ByteCount{0});
      // Backwards from the end, each line read again at its position.
      for (std::size_t k = lines.size(); k-- > 0;) {
        ASSERT_TRUE(r.seek(starts[k]));
        read();
        ASSERT_EQ(got, lines[k].text) << k;
      }
    }
  }
}

// Lines passed in bulk by their first byte: from the start of every line,
// skip_lines stops at the next line whose first byte is marked (never at
// an empty line), having passed as many lines as read_line would give;
// lines of every length put their ends (CR LF split over two blocks of 64
// bytes, a lone CR at a block's last byte, LF CR) at every place in a
// block, from memory and from a file.
TEST(LineReader, SkippedLinesAreThoseReadLineGives) {
  struct Line {
    std::string text, end;
  };
  std::vector<Line> lines;
  const char* ends[] = {"\r\n", "\r", "\n"};
  const std::string passed = "x \x82" "a", stopping = "0+.";
  std::array<bool, 256> marked{};
  for (char c : std::string("0+.")) marked[static_cast<unsigned char>(c)] = true;
  marked['\r'] = marked['\n'] = true;  // an empty line is passed all the same
  std::uint32_t seed = 11;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (int n = 0; n < 600; ++n) {
    const std::size_t length = next() % 7 ? next() % 70 : next() % 200;
    std::string text;
    if (length > 0) text += next() % 8 ? passed[next() % passed.size()] : stopping[next() % stopping.size()];
    while (text.size() < length) text += static_cast<char>('a' + next() % 26);
    std::string end = ends[next() % 3];
    // An empty line after a lone CR: its LF would make the CR a CR LF.
    if (text.empty() && end == "\n" && !lines.empty() && lines.back().end == "\r") end = "\r\n";
    lines.push_back({text, end});
  }
  for (bool last_end : {false, true}) {
    if (!last_end) lines.back().end.clear();
    else lines.back().end = "\r";
    std::string bytes;
    std::vector<std::size_t> starts;
    for (const Line& l : lines) {
      starts.push_back(bytes.size());
      bytes += l.text + l.end;
    }
    test::TempDir dir;
    const std::string path = dir.write("lines.txt", bytes);
    for (bool in_memory : {false, true}) {
      SCOPED_TRACE(std::string(in_memory ? "in memory" : "from the file") + (last_end ? ", last line ended" : ""));
      viewer::LineReader r;
      if (in_memory) r.open_bytes(bytes);
      else ASSERT_TRUE(r.open(path));
      for (std::size_t k = 0; k < lines.size(); ++k) {
        std::size_t j = k;
        while (j < lines.size() && (lines[j].text.empty() || !marked[static_cast<unsigned char>(lines[j].text[0])])) ++j;
        ASSERT_TRUE(r.seek(ByteOffset{starts[k]}));
        ASSERT_EQ(r.skip_lines(marked), LineCount{static_cast<std::int64_t>(j - k)}) << "from line " << k;
        ASSERT_EQ(r.tell(), ByteOffset{j < lines.size() ? starts[j] : bytes.size()}) << "from line " << k;
        std::string line;
        r.read_line(line);
        ASSERT_EQ(line, j < lines.size() ? lines[j].text : std::string()) << "from line " << k;
      }
    }
  }
}

// ---------------------------------------------------------------- READ_PAGE

TEST(ReadPage, IndexesPositionsLinesAndTitles) {
  LogBuilder b;
  b.line("NifTerm の取り込み開始")  // belongs to no message
      .line("")
      .forum("00001", "00003", "はじめまして", "", {"こんにちは", "よろしく"})
      .line("00009/0010 一行目は桁違い")  // decoy: unequal widths
      .line("(01)   96/06/01 21:05")
      .forum("00002", "00003", "Re:はじめまして", "00001", {"お返事"})
      .forum("00003", "00003", "最後", "", {"終わり", "本当の最終行"});
  test::TempDir dir;
  std::string path = dir.write("ROOM01.TXT", b.bytes());
  LogReader r(path, viewer::KIND_FORUM);
  ASSERT_EQ(r.READ_PAGE(), LogReader::Status::Ok);
  ASSERT_EQ(r.MESCOUNT, 3);
  ASSERT_EQ(r.MES.size(), 5u);
  EXPECT_EQ(r.MES[4].DEPTH, 0);
  const std::int64_t top[] = {3, 10, 14};
  const std::int64_t lines[] = {7, 4, 5};  // the decoy lines belong to message 1; the last runs to the end
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.MES[i].FPOS, FilePos{b.offsets()[i - 1]});
    EXPECT_EQ(r.MES[i].TOPLINE, LineNumber{top[i - 1]});
    EXPECT_EQ(r.MES[i].LINES, LineCount{lines[i - 1]});
    EXPECT_EQ(r.MES[i].MNO, num5(i));
  }
  EXPECT_EQ(r.MES[2].RESNO, "00001");
  EXPECT_EQ(r.MES[3].RESNO, "00003");
  EXPECT_EQ(row_texts(r.titles)[1], "+ 00002 ABC01234  山田太郎         Re:はじめまして");
  EXPECT_EQ(r.titles[1].data, 2);
  EXPECT_FALSE(r.page_enabled);
  EXPECT_EQ(r.PAGEPOS, FilePos{1});

  std::vector<std::string> shown;
  ASSERT_EQ(r.SHOW_MESSAGE(3, shown), LogReader::Status::Ok);
  EXPECT_EQ(utf8(shown), (std::vector<std::string>{b.headers()[2], "(01)   96/06/01 21:05  ", "", "終わり",
                                                     "本当の最終行"}));
  EXPECT_EQ(r.CURMES, 3);
  ASSERT_EQ(r.SHOW_MESSAGE(1, shown), LogReader::Status::Ok);
  EXPECT_EQ(shown.size(), 7u);
  EXPECT_EQ(sj::to_utf8_lossy(shown[5]), "00009/0010 一行目は桁違い");
}

// The index's reading of a whole log delimits the messages of a page as
// the page reader does, whatever the line ends, with decoys that make the
// page reader read on (a number pair without a date line after it, which
// takes the line after it along, a real header included).
TEST(ReadPage, WholeLogScanDelimitsMessagesAsThePage) {
  LogBuilder b;
  b.line("取り込み開始")
      .forum("00001", "00004", "はじめまして", "", {"こんにちは", " 1/12 数の対でも日付行なし", "本文"})
      .line("00009/00010 日付行の代わりに見出し")
      .forum("00002", "00004", "前の行に飲まれる", "", {"x"})
      .forum("00003", "00004", "Re:はじめまして", "00001", {"+1/12 符号", "-", "."})
      .forum("00004", "00004", "最後", "", {"終わり"});
  // CR LF, LF and lone CR in turn (an empty line after a lone CR keeps
  // CR LF: its LF would join the CR).
  const std::string crlf = b.bytes();
  const char* ends[] = {"\r\n", "\n", "\r"};
  std::string bytes, prev;
  int n = 0;
  for (std::size_t i = 0; i < crlf.size();) {
    std::size_t e = crlf.find("\r\n", i);
    std::string text = crlf.substr(i, e - i), end = ends[n++ % 3];
    if (text.empty() && end == "\n" && prev == "\r") end = "\r\n";
    bytes += text + end;
    prev = end;
    i = e + 2;
  }
  test::TempDir dir;
  const std::string path = dir.write("MIXED.TXT", bytes);
  LogReader page(path, viewer::KIND_FORUM);
  ASSERT_EQ(page.READ_PAGE(), LogReader::Status::Ok);
  for (bool in_memory : {false, true}) {
    SCOPED_TRACE(in_memory ? "in memory" : "from the file");
    viewer::LineReader f;
    if (in_memory) f.open_bytes(bytes);
    else ASSERT_TRUE(f.open(path));
    std::vector<viewer::MessageSpan> spans;
    ASSERT_EQ(viewer::scan_messages(f, viewer::KIND_FORUM,
                                    [&](const viewer::MessageSpan& m) {
                                      spans.push_back(m);
                                      return true;
                                    }),
              LogReader::Status::Ok);
    ASSERT_EQ(spans.size(), static_cast<std::size_t>(page.MESCOUNT));
    ASSERT_EQ(spans.size(), 3u);  // message 00002 is taken by the decoy before it
    for (std::size_t k = 0; k < spans.size(); ++k) {
      SCOPED_TRACE(k);
      const auto& e = page.MES[k + 1];
      EXPECT_EQ(spans[k].number, e.MNO);
      EXPECT_EQ(to_file_pos(spans[k].offset), e.FPOS);
      EXPECT_EQ(spans[k].lines, e.LINES);
      EXPECT_EQ("+ " + spans[k].header, page.titles[k].text);
    }
    EXPECT_EQ(spans.back().offset + spans.back().bytes, ByteOffset{bytes.size()});
  }
}

TEST(ReadPage, NoHeaderIsReported) {
  test::TempDir dir;
  std::string path = dir.write("x.txt", sj::sjis("ただの文章\r\n00001/00002 でも日付行がない\r\n(01) 96/06/01\r\n"));
  LogReader r(path, viewer::KIND_FORUM);
  EXPECT_EQ(r.READ_PAGE(), LogReader::Status::NoMessages);
  EXPECT_EQ(r.MESCOUNT, 0);
  LogReader missing(dir.file("none.txt"), viewer::KIND_FORUM);
  EXPECT_EQ(missing.READ_PAGE(), LogReader::Status::Failed);
  EXPECT_FALSE(missing.error().empty());
}

TEST(ReadPage, PagesOfMaxmesAndTheCaptionCycle) {
  test::TempDir dir;
  {
    auto b = test::numbered_log(viewer::MAXMES);
    LogReader r(dir.write("full.txt", b.bytes()), viewer::KIND_FORUM);
    ASSERT_EQ(r.READ_PAGE(), LogReader::Status::Ok);
    EXPECT_EQ(r.MESCOUNT, viewer::MAXMES);
    EXPECT_FALSE(r.page_enabled);
    EXPECT_FALSE(r.next_caption);
  }
  auto b = test::numbered_log(viewer::MAXMES + 1);
  LogReader r(dir.write("over.txt", b.bytes()), viewer::KIND_FORUM);
  ASSERT_EQ(r.READ_PAGE(), LogReader::Status::Ok);
  EXPECT_EQ(r.MESCOUNT, viewer::MAXMES);
  EXPECT_TRUE(r.page_enabled);
  EXPECT_TRUE(r.next_caption);
  EXPECT_EQ(r.PAGEPOS, FilePos{b.offsets()[viewer::MAXMES]});
  EXPECT_EQ(r.MES[viewer::MAXMES].LINES, LineCount{4});
  // Second page: the last message alone, positions still counted from the file's start.
  ASSERT_EQ(r.READ_PAGE(), LogReader::Status::Ok);
  EXPECT_EQ(r.MESCOUNT, 1);
  EXPECT_EQ(r.MES[1].MNO, num5(viewer::MAXMES + 1));
  EXPECT_EQ(r.MES[1].FPOS, FilePos{b.offsets()[viewer::MAXMES]});
  EXPECT_EQ(r.MES[1].TOPLINE, LineNumber{1});
  EXPECT_TRUE(r.page_enabled);
  EXPECT_FALSE(r.next_caption);
  EXPECT_EQ(r.PAGEPOS, FilePos{1});
  std::vector<std::string> shown;
  r.SHOW_MESSAGE(1, shown);
  EXPECT_EQ(sj::to_utf8_lossy(shown[0]), b.headers()[viewer::MAXMES]);
  // And round to the first page again.
  ASSERT_EQ(r.READ_PAGE(), LogReader::Status::Ok);
  EXPECT_EQ(r.MESCOUNT, viewer::MAXMES);
  EXPECT_EQ(r.MES[1].MNO, "00001");
  EXPECT_TRUE(r.next_caption);
}

TEST(ReadPage, NextPageOfferedWhenItsOnlyMessageEndsTheFile) {
  // The 501st message is a bare header and date line at the very end.
  auto b = test::numbered_log(viewer::MAXMES);
  std::string bytes = b.bytes() + sj::sjis("00501/00501 ABC 最後\r\n(01)   96/06/02 10:00\r\n");
  test::TempDir dir;
  LogReader r(dir.write("edge.txt", bytes), viewer::KIND_FORUM);
  ASSERT_EQ(r.READ_PAGE(), LogReader::Status::Ok);
  EXPECT_TRUE(r.next_caption);
  ASSERT_EQ(r.READ_PAGE(), LogReader::Status::Ok);
  EXPECT_EQ(r.MESCOUNT, 1);
  EXPECT_EQ(r.MES[1].LINES, LineCount{2});
}

TEST(ReadPage, LongLinesAreReadWhole) {
  // Three megabytes without a line end between two messages, ending in a
  // word that must still be shown and found.
  auto b = test::numbered_log(2);
  std::string bytes = b.bytes();
  std::size_t second = b.offsets()[1] - 1;
  const std::string tail = sj::sjis("末尾の目印");
  const std::size_t long_size = 3 * 1024 * 1024;
  bytes.insert(second, std::string(long_size - tail.size(), 'x') + tail + "\r\n");
  test::TempDir dir;
  LogReader r(dir.write("long.txt", bytes), viewer::KIND_FORUM);
  ASSERT_EQ(r.READ_PAGE(), LogReader::Status::Ok);
  ASSERT_EQ(r.MESCOUNT, 2);
  EXPECT_EQ(r.MES[2].FPOS, FilePos{second + long_size + 3});
  std::vector<std::string> shown;
  r.SHOW_MESSAGE(1, shown);
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(shown[4].size(), long_size);
  EXPECT_EQ(shown[4].substr(long_size - tail.size()), tail);
  LogReader::Hit hit;
  ASSERT_EQ(r.FIND_WORD(tail, hit), LogReader::Status::Ok);
  ASSERT_TRUE(hit.found);
  EXPECT_EQ(hit.selected, 4);
  EXPECT_EQ(hit.offset, ByteOffset{long_size - tail.size()});
  EXPECT_EQ(hit.lines, shown);
  r.SHOW_MESSAGE(2, shown);
  EXPECT_EQ(sj::to_utf8_lossy(shown[0]), b.headers()[1]);
}

TEST(ShowMessage, FindsTheHeaderBehindManyShortLines) {
  // More than ten short lines in the 80 bytes before a header.
  LogBuilder b;
  b.forum("00001", "00002", "前", "", {"本文", "", "", "", "", "", "", "", "", "", "", "", "", ""});
  b.forum("00002", "00002", "後", "", {"二通目の本文"});
  test::TempDir dir;
  LogReader r(dir.write("blank.txt", b.bytes()), viewer::KIND_FORUM);
  ASSERT_EQ(r.READ_PAGE(), LogReader::Status::Ok);
  std::vector<std::string> shown;
  r.SHOW_MESSAGE(2, shown);
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(sj::to_utf8_lossy(shown[0]), b.headers()[1]);
  EXPECT_EQ(sj::to_utf8_lossy(shown[3]), "二通目の本文");
}

// ---------------------------------------------------------------- BUILD_TREE

struct TreeMessage {
  std::string num;
  std::string ref;
};
struct TreeCase {
  const char* what;
  std::vector<TreeMessage> messages;
  std::vector<std::string> rows;  // prefix + "+" + number of each tree row
};

TEST(BuildTree, OrderMarksAndIndentation) {
  const std::vector<TreeCase> cases = {
      {"no comments: file order", {{"00001", ""}, {"00002", ""}, {"00003", ""}}, {"+00001", "+00002", "+00003"}},
      {"replies to earlier replies",
       {{"00001", ""}, {"00002", "00001"}, {"00003", "00002"}, {"00004", "00001"}, {"00005", "00009"},
        {"00006", "00003"}},
       {"+00001", "  +00002", "  | +00003", "  |   +00006", "  +00004", "+00005"}},
      {"reply after a later thread",
       {{"00001", ""}, {"00002", ""}, {"00003", "00001"}, {"00004", "00002"}, {"00005", "00001"}},
       {"+00001", "  +00003", "  +00005", "+00002", "  +00004"}},
      {"four-digit numbers are not linked", {{"0001", ""}, {"0002", "0001"}}, {"+0001", "+0002"}},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogBuilder b;
    std::string count(c.messages[0].num.size(), '9');
    for (const auto& m : c.messages) b.forum(m.num, count, "t", m.ref);
    LogReader r(dir.write("tree.txt", b.bytes()), viewer::KIND_FORUM);
    ASSERT_EQ(r.READ_PAGE(), LogReader::Status::Ok);
    std::vector<std::string> got;
    for (const auto& row : r.tree) {
      std::string t = sj::to_utf8_lossy(row.text);
      std::size_t plus = t.find('+');
      got.push_back(t.substr(0, plus + 1 + c.messages[0].num.size()));
      // The row holds the header line as the file has it.
      EXPECT_EQ(t.substr(plus + 1), b.headers()[static_cast<std::size_t>(row.data) - 1]);
    }
    EXPECT_EQ(got, c.rows);
  }
}

TEST(BuildTree, HpLogsStayFlat) {
  LogBuilder b;
  b.hp("001", "最初の題").hp("002", "Re:最初の題").hp("003", "次の話");
  test::TempDir dir;
  LogReader r(dir.write("HPT00123.TXT", b.bytes()), viewer::KIND_HP);
  ASSERT_EQ(r.READ_PAGE(), LogReader::Status::Ok);
  ASSERT_EQ(r.MESCOUNT, 3);
  EXPECT_EQ(r.MES[2].LINES, LineCount{4});
  EXPECT_EQ(r.MES[3].LINES, LineCount{4});
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.tree[static_cast<std::size_t>(i)].data, i + 1);
    EXPECT_EQ(sj::to_utf8_lossy(r.tree[static_cast<std::size_t>(i)].text), "+" + b.headers()[static_cast<std::size_t>(i)]);
  }
  EXPECT_EQ(sj::to_utf8_lossy(r.titles[0].text), "+ " + b.headers()[0]);
  std::vector<std::string> shown;
  r.SHOW_MESSAGE(2, shown);
  EXPECT_EQ(utf8(shown), (std::vector<std::string>{b.headers()[1], "Re:最初の題", "", "ＨＰの本文"}));
}

// ---------------------------------------------------------------- plain mode

TEST(ReadPlain, FirstLineOnTopEverythingElseBelow) {
  test::TempDir dir;
  std::string path = dir.write("MAIL.TXT", sj::sjis("一行目\r\n00001/00002 見出し風\r\n(01)   96/06/01\r\n最後\r\n"));
  LogReader r(path, viewer::KIND_PLAIN);
  std::vector<std::string> lines;
  ASSERT_EQ(r.READ_PLAIN(lines), LogReader::Status::Ok);
  ASSERT_EQ(r.titles.size(), 1u);
  EXPECT_EQ(sj::to_utf8_lossy(r.titles[0].text), "一行目");
  EXPECT_EQ(r.tree[0].data, 0);
  EXPECT_EQ(utf8(lines), (std::vector<std::string>{"00001/00002 見出し風", "(01)   96/06/01", "最後"}));
  std::vector<std::string> shown;
  r.SHOW_MESSAGE(0, shown);
  EXPECT_TRUE(shown.empty());
  LogReader::Hit hit;
  r.FIND_WORD(sj::sjis("最後"), hit);
  EXPECT_FALSE(hit.found);
}

// ---------------------------------------------------------------- FIND_WORD

TEST(FindWord, HitsSelectTheLineAndSearchNextNeverWraps) {
  LogBuilder b;
  b.forum("00001", "00003", "一", "", {"東京の", "話です"})
      .forum("00002", "00003", "二", "", {"アイウ", "大阪の", "最終行に目印"})
      .forum("00003", "00003", "三", "", {"東京", "京都"});
  test::TempDir dir;
  LogReader r(dir.write("s.txt", b.bytes()), viewer::KIND_FORUM);
  ASSERT_EQ(r.READ_PAGE(), LogReader::Status::Ok);

  struct Step {
    const char* word;
    int from;
    bool found;
    int message;
    int selected;
  };
  const std::vector<Step> steps = {
      {"目印", 1, true, 2, 5},        // in the message's last line
      {"の話", 1, true, 1, 3},        // across the join of two lines: the line where it starts
      {"京京", 2, true, 3, 3},        // across a join, from the page's last message
      {"E", 1, false, 0, 0},          // "ウ" is 83 45: a trail byte never starts a hit
      {"東京", 2, true, 3, 3},
      {"東京", 4, false, 0, 0},       // search-next after a hit in the page's last message
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.word);
    r.SEARCHFROM = s.from;
    LogReader::Hit hit;
    ASSERT_EQ(r.FIND_WORD(sj::sjis(s.word), hit), LogReader::Status::Ok);
    EXPECT_EQ(hit.found, s.found);
    if (!s.found) continue;
    EXPECT_EQ(hit.message, s.message);
    EXPECT_EQ(hit.selected, s.selected);
    EXPECT_EQ(r.SEARCHFROM, s.message + 1);
    EXPECT_EQ(LineCount{static_cast<LineCount::rep>(hit.lines.size())}, r.MES[s.message].LINES);
    EXPECT_EQ(sj::to_utf8_lossy(hit.lines[0]), b.headers()[static_cast<std::size_t>(s.message) - 1]);
  }
}

TEST(FindWord, TrailBytesNeverStartAHitOnLongKatakanaLines) {
  // "ア" is 83 41: every second byte of such a line is an "A". Lines of
  // 800,000 katakana (1.6 MB, past any cut) written as bytes.
  const std::size_t n = 800000;
  std::string kata;
  for (std::size_t i = 0; i < n; ++i) kata += "\x83\x41";
  auto header = [](const char* num) {
    return std::string(num) + "/00003 XYZ01234  X\r\n(01)   96/06/01 21:05\r\n\r\n";
  };
  std::string bytes = header("00001") + kata + "\r\n" + header("00002") + kata + "A" + kata + "\r\n" +
                      header("00003") + "\x83" + "\r\n" + "A\x83\x41\r\n";
  test::TempDir dir;
  LogReader r(dir.write("kata.txt", bytes), viewer::KIND_FORUM);
  ASSERT_EQ(r.READ_PAGE(), LogReader::Status::Ok);
  ASSERT_EQ(r.MESCOUNT, 3);

  struct Case {
    const char* what;
    std::string word;
    int from;
    bool found;
    int message;
    int selected;
    std::size_t offset;
  };
  const std::vector<Case> cases = {
      {"the one A that stands on a character", "A", 1, true, 2, 3, 2 * n},
      {"katakana then A", "\x83\x41" "A", 1, true, 2, 3, 2 * n - 2},
      {"A then katakana", "A\x83\x41", 1, true, 2, 3, 2 * n},
      {"nothing but trail bytes after it", "AA", 1, false, 0, 0, 0},
      {"a lead byte that ends its line is a character of its own", "\x83\x41", 3, true, 3, 3, 0},
      {"a byte after a line end starts a character", "A", 3, true, 3, 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    r.SEARCHFROM = c.from;
    LogReader::Hit hit;
    ASSERT_EQ(r.FIND_WORD(c.word, hit), LogReader::Status::Ok);
    EXPECT_EQ(hit.found, c.found);
    if (!c.found) continue;
    EXPECT_EQ(hit.message, c.message);
    EXPECT_EQ(hit.selected, c.selected);
    EXPECT_EQ(hit.offset, ByteOffset{c.offset});
    EXPECT_EQ(hit.length, ByteCount{c.word.size()});
    std::string joined;  // the message from the selected line on, as the search sees it
    for (std::size_t l = static_cast<std::size_t>(hit.selected); l < hit.lines.size(); ++l) joined += hit.lines[l];
    EXPECT_EQ(joined.compare(hit.offset.get(), c.word.size(), c.word), 0);
  }
}

// ---------------------------------------------------------------- font setting

TEST(FontSetting, SizeWrittenAsTypedReadBackAsInteger) {
  test::TempDir dir;
  std::string ini = dir.file("QOVRIM.INI");
  auto none = viewer::read_font_setting(ini);
  EXPECT_EQ(none.name, "FixedSys");
  EXPECT_EQ(none.size, 0);

  const std::vector<std::pair<std::string, std::string>> sizes = {
      {"10.5", "10.5"}, {" 12 ", "12"}, {"012.50", "12.5"}, {"+9", "9"}};
  for (const auto& [typed, plain] : sizes) EXPECT_EQ(viewer::plain_font_size(typed).value_or("?"), plain) << typed;
  for (const char* bad : {"", "abc", "10pt", "0", "-3", "1000"}) EXPECT_FALSE(viewer::plain_font_size(bad)) << bad;

  ASSERT_TRUE(viewer::write_font_setting(ini, " VL Gothic ", "10.5"));
  std::string text = test::slurp(ini);
  EXPECT_NE(text.find("FontName=VL Gothic"), std::string::npos);
  EXPECT_NE(text.find("FontSize=10.5"), std::string::npos);
  auto back = viewer::read_font_setting(ini);
  EXPECT_EQ(back.name, "VL Gothic");
  EXPECT_EQ(back.size, 10);
}

}  // namespace
