#include "viewer/log_index.h"

#include <algorithm>
#include <array>

#include "text/cp932.h"
#include "viewer/word_match.h"

namespace qovrim::viewer {

namespace {

const std::string& comment_marker() {
  static const std::string m = sj::sjis("へのコメント");
  return m;
}

// RESNO is a fixed field of five bytes.
std::string resno_field(const std::string& reference) { return sj::fixed(reference, 5); }

}  // namespace

bool on_char_boundary(const std::string& text, ByteOffset line_start, ByteOffset pos) {
  std::size_t i = line_start.get();
  while (i < pos.get()) i += sj::char_bytes(text, i);
  return i == pos.get();
}

namespace {

// The first `ch` of a line that begins a character (a byte that can also
// be a trail byte may stand second in a pair); npos when there is none.
std::size_t find_char(std::string_view line, char ch) {
  for (std::size_t i = 0; i < line.size(); i += sj::char_bytes(line, i))
    if (line[i] == ch) return i;
  return std::string_view::npos;
}

// Does a line of at least `n` characters begin with n single-byte ones?
// Fewer characters than n: are they all single-byte? (Then the line's first
// n characters are its first n bytes, or all of it.)
bool single_bytes_first(std::string_view line, std::size_t n) {
  for (std::size_t i = 0; i < n && i < line.size(); ++i)
    if (static_cast<unsigned char>(line[i]) >= 0x80) return false;
  return true;
}

// sj::is_number, without its general scan for the usual case of a
// number written in digits only.
bool is_number(std::string_view s) {
  bool digits = !s.empty();
  for (char c : s) digits = digits && c >= '0' && c <= '9';
  return digits || sj::is_number(s);
}

}  // namespace

namespace {

// Both kinds start with a number, and a number's first byte is a blank,
// a sign, a digit or a point: any other first byte (most lines of a
// message's text) ends the check before the line is searched.
constexpr bool may_start_header(char first) {
  return first == ' ' || first == '+' || first == '-' || first == '.' || (first >= '0' && first <= '9');
}

// may_start_header for every byte, as LineReader::skip_lines takes it.
constexpr std::array<bool, 256> header_firsts() {
  std::array<bool, 256> t{};
  for (int b = 0; b < 256; ++b) t[static_cast<std::size_t>(b)] = may_start_header(static_cast<char>(b));
  return t;
}
constexpr std::array<bool, 256> kHeaderFirsts = header_firsts();

// The first line's own part of the header rules: where the number's "/"
// (forum) stands, or npos when the line cannot start a message. A line
// refused here is refused by CHECK_HEADER without reading on.
std::size_t header_slash(std::string_view line, int logkind) {
  if (line.empty() || !may_start_header(line[0])) return std::string_view::npos;
  if (logkind == KIND_FORUM) {
    // "nnnnn/ccccc ": a number before the first "/", and a count as wide
    // after it up to the first blank. Neither "/" nor a blank is ever a
    // trail byte, so the first of each in the bytes is the first character;
    // and a number is written in single-byte characters only, so where
    // both read as numbers their widths in bytes are their widths in
    // characters (and where either does not, the line is no header).
    const std::size_t p = line.find('/');
    if (p == std::string::npos) return p;
    const std::size_t q = line.find(' ', p);
    if (q == std::string::npos) return q;
    // The count after "/" is as wide as the number before it.
    if (q - p - 1 != p) return std::string_view::npos;
    if (!is_number(line.substr(0, p))) return std::string_view::npos;
    if (!is_number(line.substr(p + 1, q - p - 1))) return std::string_view::npos;
    return p;
  }
  if (logkind == KIND_HP) {
    // "nnn ... [yy/mm/dd ": a number in the first three characters (so
    // single-byte ones), a date after the first "[" up to the blank after it.
    if (!single_bytes_first(line, 3)) return std::string_view::npos;
    if (!is_number(line.substr(0, 3))) return std::string_view::npos;
    const std::size_t p = find_char(line, '[');
    if (p == std::string::npos || p < 3) return std::string_view::npos;
    const std::size_t q = line.find(' ', p);
    if (q == std::string::npos) return q;
    if (!sj::is_date(line.substr(p + 1, q - p - 1))) return std::string_view::npos;
    return p;
  }
  return std::string_view::npos;
}

// sj::mid(s, start, n), by bytes where no double-byte character can stand
// before the end of that span (a date line starts with single-byte ones).
std::string mid_chars(std::string_view s, std::size_t start, std::size_t n) {
  const std::size_t span = std::min(s.size(), start - 1 + n);
  for (std::size_t i = 0; i < span; ++i)
    if (sj::is_lead(s[i])) return sj::mid(s, start, n);
  if (start - 1 >= s.size()) return {};
  return std::string(s.substr(start - 1, n));
}

// sj::instr(s, needle): a text without the needle's bytes anywhere has it
// at no character either, and where only single-byte characters stand
// before the first bytes that match, those are the first character that
// matches (its number is one past their count). `by_bytes` tells the
// latter case.
std::size_t instr_chars(std::string_view s, std::string_view needle, bool& by_bytes) {
  by_bytes = false;
  const std::size_t f = s.find(needle);
  if (f == std::string_view::npos) return 0;
  by_bytes = single_bytes_first(s, f);
  return by_bytes ? f + 1 : sj::instr(s, needle);
}

}  // namespace

namespace {

// CHECK_HEADER into `h`, whose strings keep their room from one line to the
// next (the whole-log scan looks at every line that may start a message),
// for a line whose header_slash is `p`.
void check_header(std::string& line, std::size_t p, LineReader& file, LineNumber& line_counter, int logkind,
                  HeaderCheck& h) {
  h.found = false;
  h.consumed_second = false;
  h.second_bytes = ByteCount{0};
  h.number.clear();
  h.reference.clear();
  h.second.clear();
  if (p == std::string::npos) return;
  if (logkind == KIND_FORUM) {
    const std::size_t q = line.find(' ', p);
    if (file.at_end()) return;
    h.second_bytes = file.read_line(h.second);
    h.consumed_second = true;
    ++line_counter;
    const std::string& second = h.second;
    bool date_line = !second.empty() && second[0] == '(' && sj::is_date(mid_chars(second, 8, 8));
    if (!date_line) return;
    h.found = true;
    h.number.assign(line, 0, p);
    line.erase(p, q - p);
    bool by_bytes = false;
    std::size_t r = instr_chars(second, comment_marker(), by_bytes);
    if (r == 0) {
      h.reference = h.number;
    } else {
      // The number written just before "へのコメント", as wide as the
      // message numbers; a line too short for it gives what stands there
      // (characters, which are bytes where only single-byte ones stand).
      std::size_t width = p;
      std::size_t start = r > width ? r - width : 1;
      if (by_bytes)
        h.reference.assign(second, start - 1, r - start);
      else
        h.reference = sj::mid(second, start, r - start);
    }
    return;
  }
  if (logkind == KIND_HP) {
    h.found = true;
    h.number.assign(line, 0, 3);
    h.reference = h.number;
    // A header on the last line has an empty title line.
    if (!file.at_end()) {
      h.second_bytes = file.read_line(h.second);
      h.consumed_second = true;
      ++line_counter;
    }
  }
}

}  // namespace

HeaderCheck CHECK_HEADER(std::string& line, LineReader& file, LineNumber& line_counter, int logkind) {
  HeaderCheck h;
  check_header(line, header_slash(line, logkind), file, line_counter, logkind, h);
  return h;
}

LogReader::LogReader(std::string viewfile, int logkind) : viewfile_(std::move(viewfile)), logkind_(logkind) {
  MES.assign(2, LOGMES{});
  MES[0].NEXTM = 1;
}

LogReader::Status LogReader::READ_PAGE() {
  LineNumber counter{0};
  MESCOUNT = 0;
  MES.assign(2, LOGMES{});
  MES[0].NEXTM = 1;
  titles.clear();
  tree.clear();
  error_.clear();

  LineReader file;
  if (!open_log(file)) return Status::Failed;
  if (PAGEPOS > FilePos{1} && !file.seek(to_offset(PAGEPOS))) {
    error_ = file.error();
    return Status::Failed;
  }

  bool page_full = false;
  std::string line;
  while (!file.at_end()) {
    ByteCount line_bytes = file.read_line(line);
    ++counter;
    LineNumber line_no = counter;
    HeaderCheck h = CHECK_HEADER(line, file, counter, logkind_);
    if (h.found) {
      if (MESCOUNT > 0) MES[MESCOUNT].LINES = line_no - MES[MESCOUNT].TOPLINE;
      if (MESCOUNT + 1 > MAXMES) {
        // The header just found opens the next page; PAGEPOS holds its position.
        page_enabled = true;
        page_full = true;
        break;
      }
      ++MESCOUNT;
      MES.resize(static_cast<std::size_t>(MESCOUNT) + 2);
      LOGMES& e = MES[MESCOUNT];
      e.MNO = h.number;
      e.TOPLINE = line_no;
      e.FPOS = PAGEPOS;
      e.RESNO = resno_field(h.reference);
      e.DEPTH = 1;
      e.MARK = "  ";
      e.NEXTM = MESCOUNT + 1;
      e.PREVM = MESCOUNT - 1;
      LOGMES& end = MES[MESCOUNT + 1];
      end = LOGMES{};
      end.PREVM = MESCOUNT;
      titles.push_back({"+ " + sj::rtrim(line), MESCOUNT});
    }
    if (h.consumed_second) PAGEPOS += h.second_bytes;
    PAGEPOS += line_bytes;
  }
  if (file.failed()) {
    error_ = file.error();
    return Status::Failed;
  }
  if (!page_full && MESCOUNT > 0) MES[MESCOUNT].LINES = counter - MES[MESCOUNT].TOPLINE + LineCount{1};
  // The caption follows what stopped the reading: a full page offers the
  // next one (even when its first header is among the file's last lines),
  // the end of the file offers the first page again.
  if (page_full) {
    next_caption = true;
  } else {
    next_caption = false;
    PAGEPOS = FilePos{1};
  }
  file.close();
  if (MESCOUNT == 0) return Status::NoMessages;
  return BUILD_TREE();
}

LogReader::Status LogReader::READ_PLAIN(std::vector<std::string>& lines) {
  lines.clear();
  titles.clear();
  tree.clear();
  MESCOUNT = 0;
  MES.assign(2, LOGMES{});
  MES[0].NEXTM = 1;
  LineReader file;
  if (!open_log(file)) return Status::Failed;
  std::string line;
  if (!file.at_end()) {
    file.read_line(line);
    titles.push_back({line, 0});
    tree.push_back({line, 0});
  }
  while (!file.at_end()) {
    file.read_line(line);
    lines.push_back(line);
  }
  return read_status(file);
}

std::size_t LogReader::number_width(const std::string& line) const {
  if (logkind_ == KIND_HP) return 3;
  std::size_t p = sj::instr(line, "/");
  return p == 0 ? 0 : p - 1;
}

bool LogReader::locate_header(LineReader& file, int k, std::string& header, ByteOffset& at) {
  const LOGMES& e = MES[static_cast<std::size_t>(k)];
  auto matches = [&](const std::string& s) {
    std::size_t m = number_width(s);
    return m > 0 && sj::left(s, m) == e.MNO;
  };
  // The index holds the header's exact position; read it there.
  if (e.FPOS >= FilePos{1} && file.seek(to_offset(e.FPOS))) {
    at = file.tell();
    file.read_line(header);
    if (matches(header)) return true;
  }
  // The file no longer holds the header there: look for it among the ten
  // lines that start 80 bytes earlier.
  constexpr ByteCount kLookBack{80};
  file.seek(e.FPOS > FilePos{1} + kLookBack ? to_offset(e.FPOS - kLookBack) : ByteOffset{0});
  for (int n = 0; n < 10 && !file.at_end(); ++n) {
    at = file.tell();
    file.read_line(header);
    if (matches(header)) return true;
  }
  // Not found: read on from the indexed position.
  file.seek(e.FPOS >= FilePos{1} ? to_offset(e.FPOS) : ByteOffset{0});
  at = file.tell();
  file.read_line(header);
  return false;
}

LogReader::Status LogReader::SHOW_MESSAGE(int k, std::vector<std::string>& lines) {
  lines.clear();
  if (logkind_ == KIND_PLAIN) return Status::Ok;
  if (k < 1 || k > MESCOUNT) return Status::Ok;
  CURMES = k;
  LineReader file;
  if (!open_log(file)) return Status::Failed;
  std::string line;
  ByteOffset at{0};
  locate_header(file, k, line, at);
  lines.push_back(line);
  for (LineCount n{1}; n < MES[static_cast<std::size_t>(k)].LINES && !file.at_end(); ++n) {
    file.read_line(line);
    lines.push_back(line);
  }
  return read_status(file);
}

bool LogReader::open_log(LineReader& file) {
  if (file.open(viewfile_)) return true;
  error_ = file.error();
  return false;
}

LogReader::Status LogReader::read_status(const LineReader& file) {
  if (!file.failed()) return Status::Ok;
  error_ = file.error();
  return Status::Failed;
}

LogReader::Status LogReader::FIND_WORD(const std::string& word, Hit& hit) {
  hit = Hit{};
  int s = SEARCHFROM;
  if (word.empty() || logkind_ == KIND_PLAIN || s < 1 || s > MESCOUNT) return Status::Ok;
  LineReader file;
  if (!open_log(file)) return Status::Failed;
  // One pass over the messages' bytes; only the line being read is held.
  // The message found is read again from where it began for showing.
  WordMatcher matcher(word);
  std::string line;
  ByteOffset message_start{0};
  locate_header(file, s, line, message_start);
  matcher.feed(line);
  LineCount done{1};  // the header line, fed above
  for (int i = s; i <= MESCOUNT; ++i) {
    if (i > s) message_start = file.tell();
    if (!feed_lines(file, matcher, done, MES[static_cast<std::size_t>(i)].LINES)) return Status::Failed;
    if (matcher.found()) return take_hit(file, i, message_start, matcher, ByteCount{word.size()}, hit);
    matcher.reset();
    done = LineCount{0};
  }
  return Status::Ok;
}

LogReader::Status LogReader::FIND_PREVIOUS(const std::string& word, Hit& hit) {
  hit = Hit{};
  if (word.empty() || logkind_ == KIND_PLAIN) return Status::Ok;
  const int last = std::min(SEARCHFROM - 2, MESCOUNT);
  if (last < 1) return Status::Ok;
  LineReader file;
  if (!open_log(file)) return Status::Failed;
  WordMatcher matcher(word);
  std::string line;
  for (int i = last; i >= 1; --i) {
    matcher.reset();
    ByteOffset message_start{0};
    locate_header(file, i, line, message_start);
    matcher.feed(line);
    if (!feed_lines(file, matcher, LineCount{1}, MES[static_cast<std::size_t>(i)].LINES)) return Status::Failed;
    if (matcher.found()) return take_hit(file, i, message_start, matcher, ByteCount{word.size()}, hit);
  }
  return Status::Ok;
}

bool LogReader::feed_lines(LineReader& file, WordMatcher& matcher, LineCount done, LineCount lines) {
  std::string line;
  for (LineCount n = done; n < lines && !matcher.found() && !file.at_end(); ++n) {
    file.read_line(line);
    matcher.feed(line);
  }
  if (!file.failed()) return true;
  error_ = file.error();
  return false;
}

LogReader::Status LogReader::take_hit(LineReader& file, int i, ByteOffset message_start,
                                      const WordMatcher& matcher, ByteCount length, Hit& hit) {
  std::string line;
  file.seek(message_start);
  const LineCount count = MES[static_cast<std::size_t>(i)].LINES;
  for (LineCount n{0}; n < count && !file.at_end(); ++n) {
    file.read_line(line);
    hit.lines.push_back(line);
  }
  if (file.failed()) {
    error_ = file.error();
    hit.lines.clear();
    return Status::Failed;
  }
  SEARCHFROM = i + 1;
  hit.found = true;
  hit.message = i;
  hit.selected = static_cast<int>(matcher.hit_line().get());
  hit.offset = matcher.hit_offset();
  hit.length = length;
  return Status::Ok;
}

LogReader::Status LogReader::BUILD_TREE() {
  tree.clear();
  // The links.
  for (int i = 1; i <= MESCOUNT; ++i) {
    LOGMES& mi = MES[static_cast<std::size_t>(i)];
    if (mi.RESNO == mi.MNO) continue;
    int j = 0;
    for (int c = 1; c <= MESCOUNT; ++c) {
      if (MES[static_cast<std::size_t>(c)].MNO == mi.RESNO) {
        j = c;
        break;
      }
    }
    if (j == 0) continue;
    auto at = [this](int x) -> LOGMES& { return MES[static_cast<std::size_t>(x)]; };
    mi.DEPTH = at(j).DEPTH + 1;
    int k = j;
    int m = at(j).NEXTM;
    while (at(j).DEPTH < at(m).DEPTH && m != i) {
      if (at(m).DEPTH == mi.DEPTH) at(m).MARK = "| ";
      k = m;
      m = at(m).NEXTM;
    }
    if (at(k).NEXTM != i) {
      at(mi.PREVM).NEXTM = mi.NEXTM;
      at(mi.NEXTM).PREVM = mi.PREVM;
      at(at(k).NEXTM).PREVM = i;
      mi.NEXTM = at(k).NEXTM;
      at(k).NEXTM = i;
      mi.PREVM = k;
    }
  }
  // The rows, each the header line as the file holds it.
  LineReader file;
  if (!open_log(file)) return Status::Failed;
  int m = MES[0].NEXTM;
  std::string prefix;
  int previous_depth = 1;
  std::string header;
  for (int n = 0; n < MESCOUNT; ++n) {
    const LOGMES& e = MES[static_cast<std::size_t>(m)];
    header.clear();
    if (file.seek(to_offset(e.FPOS))) file.read_line(header);
    tree.push_back({sj::rtrim(prefix + "+" + header), m});
    std::string mk = e.MARK;
    m = e.NEXTM;
    if (m > MESCOUNT || m < 1) break;
    int d = MES[static_cast<std::size_t>(m)].DEPTH;
    if (d > previous_depth) {
      prefix += mk;
    } else if (d < previous_depth) {
      prefix = d == 1 ? std::string() : prefix.substr(0, std::min(prefix.size(), static_cast<std::size_t>(d - 1) * 2));
    }
    previous_depth = d;
  }
  return read_status(file);
}

LogReader::Status scan_messages(LineReader& file, int logkind,
                                const std::function<bool(const MessageSpan&)>& each) {
  LineNumber counter{0};
  MessageSpan cur;
  LineNumber top{0};
  bool open = false;
  std::string line;
  std::string_view view;
  // The date line trades places with cur's at each message, so that
  // neither is allocated again once both have grown; the numbers are
  // short and copied.
  HeaderCheck h;
  while (!file.at_end()) {
    // Most lines are no header, and most of those are told by their first
    // byte: they are passed in bulk, only counted.
    counter += file.skip_lines(kHeaderFirsts);
    if (file.at_end()) break;
    ByteOffset start = file.tell();
    file.read_line(view);
    ++counter;
    LineNumber line_no = counter;
    // The other lines are looked at where they lie, and only a line that
    // may start a message is copied for CHECK_HEADER.
    const std::size_t slash = header_slash(view, logkind);
    if (slash == std::string_view::npos) continue;
    line.assign(view);
    check_header(line, slash, file, counter, logkind, h);
    if (!h.found) continue;
    if (open) {
      cur.bytes = start - cur.offset;
      cur.lines = line_no - top;
      if (!each(cur)) return LogReader::Status::Ok;
    }
    cur.number.assign(h.number);  // short: a copy costs less than a swap
    cur.reference.assign(h.reference);
    std::size_t e = line.size();
    while (e > 0 && line[e - 1] == ' ') --e;  // as sj::rtrim: a blank is never a trail byte
    cur.header.assign(line, 0, e);
    cur.second.swap(h.second);
    cur.offset = start;
    cur.head = file.tell() - start;
    top = line_no;
    open = true;
  }
  if (file.failed()) return LogReader::Status::Failed;
  if (open) {
    cur.bytes = file.tell() - cur.offset;
    cur.lines = counter - top + LineCount{1};
    each(cur);
  }
  return open ? LogReader::Status::Ok : LogReader::Status::NoMessages;
}

}  // namespace qovrim::viewer
