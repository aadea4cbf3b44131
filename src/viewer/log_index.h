// The viewer's reading side: one page of a log indexed message by message,
// the reply tree over that page, a message read back from the file, the
// search, and the plain reading of a file without messages.
//
// The index keeps positions only. A page is read from its starting byte on
// and costs time in proportion to the page; messages and header lines are
// read from the file again whenever they are shown. All texts are CP932.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "text/positions.h"
#include "viewer/line_reader.h"

namespace qovrim::viewer {

class WordMatcher;

// Most messages per page.
inline constexpr int MAXMES = 500;

// Kinds of log (LOGKIND).
inline constexpr int KIND_FORUM = 0;  // header "nnnnn/nnnnn ..." and a date line "(..)   yy/mm/dd"
inline constexpr int KIND_HP = 1;     // header "nnn ... [yy/mm/dd ..."
inline constexpr int KIND_PLAIN = 2;  // mail: plain lines, no messages

// One indexed message.
struct LOGMES {
  std::string MNO;             // message number as written before "/" (or the first three characters)
  LineNumber TOPLINE{0};      // line number of the header, from 1 at the page's first line
  FilePos FPOS{0};             // byte position of the header line, from 1
  LineCount LINES{0};          // lines of the message, header included
  std::string RESNO;           // number commented on, 5 bytes blank-padded; = MNO when none
  int NEXTM = 0;               // next message in tree order
  int PREVM = 0;               // previous message in tree order
  int DEPTH = 0;               // depth in the reply tree, 1 = top level
  std::string MARK = "  ";     // tree mark: "  " or "| "
};

// A row of the title list or the tree: its text and item data (message index).
struct Row {
  std::string text;
  int data = 0;
};

// CHECK_HEADER: does the line just read start a message? May read the next
// line from `file` (then `line_counter`, the number of the last line read,
// moves on to it and `second` holds it, `second_bytes` its bytes in the file
// with the line end). On a header of a forum log, `line` is rewritten
// without "/" and the message count.
struct HeaderCheck {
  bool found = false;
  std::string number;
  std::string reference;
  std::string second;
  bool consumed_second = false;
  ByteCount second_bytes{0};
};
HeaderCheck CHECK_HEADER(std::string& line, LineReader& file, LineNumber& line_counter, int logkind);

// The page reader of one viewer window.
class LogReader {
 public:
  LogReader(std::string viewfile, int logkind);

  enum class Status { Ok, NoMessages, Failed };

  // READ_PAGE: reads the page starting at PAGEPOS; rebuilds MES, the title
  // rows and (through BUILD_TREE) the tree rows. NoMessages when the page
  // holds no header; Failed (error() set) when the file could not be read.
  Status READ_PAGE();
  // READ_PLAIN: the first line goes to both top lists (item data 0), every
  // further line to `lines`.
  Status READ_PLAIN(std::vector<std::string>& lines);

  // SHOW_MESSAGE, data side: the lines of message k as the file holds them.
  // An index outside the page gives nothing. Sets CURMES.
  Status SHOW_MESSAGE(int k, std::vector<std::string>& lines);

  // FIND_WORD: searches from message SEARCHFROM on, in time linear in the
  // bytes searched and memory of the longest line. On a hit `lines` holds
  // the found message, `selected` the 0-based line where the match starts
  // (a row of `lines`), `offset` its first byte in that line, `length` its
  // bytes (a match may run on into the next lines, joined without
  // separators), `message` the message's index, and SEARCHFROM moves past
  // it.
  struct Hit {
    bool found = false;
    int message = 0;
    int selected = 0;
    ByteOffset offset{0};
    ByteCount length{0};
    std::vector<std::string> lines;
  };
  Status FIND_WORD(const std::string& word, Hit& hit);
  // The search backwards: the nearest message before the last hit's
  // (SEARCHFROM - 1) that holds the word, its first match as FIND_WORD
  // gives it; SEARCHFROM moves past it, so a FIND_WORD goes on from there.
  Status FIND_PREVIOUS(const std::string& word, Hit& hit);

  // BUILD_TREE: links, depths and marks over MES, then the tree rows.
  Status BUILD_TREE();

  int logkind() const { return logkind_; }
  const std::string& viewfile() const { return viewfile_; }
  const std::string& error() const { return error_; }

  // The index of the page: entries 0..MESCOUNT + 1.
  std::vector<LOGMES> MES;
  int MESCOUNT = 0;
  int CURMES = 0;
  FilePos PAGEPOS{1};
  int SEARCHFROM = 1;

  std::vector<Row> titles;  // lstTTL rows in the order added (the list sorts them)
  std::vector<Row> tree;    // lstRES rows in tree order

  bool page_enabled = false;  // mnuPAGE: enabled once a page was cut at MAXMES
  bool next_caption = false;  // mnuPAGE caption: false "先頭ﾍﾟｰｼﾞ(&P)", true "次ﾍﾟｰｼﾞ(&P)"

 private:
  // Opens the log; false with the reason kept for error().
  bool open_log(LineReader& file);
  // Ok after the lines were read, else Failed with the reason kept.
  Status read_status(const LineReader& file);
  // Reads the header line of message k: at its indexed position, else
  // among at most 10 lines from 80 bytes before it. True when found; the
  // line read is in `header` either way, and `at` is where it began.
  bool locate_header(LineReader& file, int k, std::string& header, ByteOffset& at);
  std::size_t number_width(const std::string& line) const;
  // Feeds the lines of a message after the first `done` of them, up to its
  // `lines`, to the matcher, stopping at a hit or the end of the file; false
  // on a read error.
  bool feed_lines(LineReader& file, WordMatcher& matcher, LineCount done, LineCount lines);
  // Reads message i again from `message_start` into `hit`, at the place
  // the matcher found.
  Status take_hit(LineReader& file, int i, ByteOffset message_start, const WordMatcher& matcher,
                  ByteCount length, Hit& hit);

  std::string viewfile_;
  int logkind_;
  std::string error_;
};

// One message as the page reader delimits it: from its header line to the
// line before the next header, the last one to the end of the file.
struct MessageSpan {
  std::string number;         // MNO
  std::string reference;      // the number commented on (= number when none)
  std::string header;         // the header line as the title list shows it (without "+ ")
  std::string second;         // the line read with the header: date line (forum), title line (HP)
  ByteOffset offset{0};       // byte offset of the header line, from 0
  ByteCount bytes{0};         // bytes of the message, line ends included
  ByteCount head{0};          // bytes of its header line and `second`, line ends included
  LineCount lines{0};         // lines of the message, header included
};

// Reads a whole log from where `file` stands to its end, message by message,
// with the header rules of the page reader and without its page limit
// (the search index reads every message this way). `each` returns false to
// stop. Failed when a read failed.
LogReader::Status scan_messages(LineReader& file, int logkind,
                                const std::function<bool(const MessageSpan&)>& each);

// Captions of the page menu item.
inline constexpr const char* PAGE_FIRST_CAPTION = "先頭ﾍﾟｰｼﾞ(&P)";
inline constexpr const char* PAGE_NEXT_CAPTION = "次ﾍﾟｰｼﾞ(&P)";

// Is `pos` the first byte of a character, counting from the start of its
// line at `line_start`?
bool on_char_boundary(const std::string& text, ByteOffset line_start, ByteOffset pos);

}  // namespace qovrim::viewer
