/*
 * Reads a log page by page and writes its messages as UTF-8 text or as one HTML page. A run first
 * settles the kind of log; a log without messages is copied line by line. Otherwise a narrower
 * scope is first traced to its page, and one page loop then drives each pass through a callback.
 * For HTML the index pass must finish before the write pass, because it collects the message
 * numbers that decide anchors and links. Output passes through one function that remembers a
 * failed write, and the page loop and the end of the run check that flag.
 */
#include "export/log_export.h"

#include <algorithm>
#include <unordered_set>

#include "export/html.h"
#include "text/cp932.h"
#include "text/utf8_decoder.h"
#include "viewer/line_reader.h"
#include "viewer/log_index.h"

namespace qovrim::exporter {

namespace {

using viewer::LineReader;
using viewer::LOGMES;
using viewer::LogReader;

fs::Error failure(std::string message) { return fs::Error{fs::ErrorKind::Other, std::move(message)}; }

// The value of a message number written in ASCII digits (at most nine).
std::optional<std::uint64_t> digits_value(std::string_view s) {
  // The value, not the spelling, is compared: "00012" gives 12. Blanks are not skipped, so a
  // padded number must be trimmed first. Ten digits or more give nothing, even when they are
  // leading zeros.
  if (s.empty() || s.size() > 9) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// Message numbers seen, by value: one bit each, so the set grows with the
// highest number, not with the length of the log.
class NumberSet {
 public:
  // Bounds the memory: numbers below this need at most 100,000,000 bits, about 12.5 MB, and the
  // doubling in add() stays below twice that.
  static constexpr std::uint64_t kLimit = 100'000'000;
  // True when v was not in the set before.
  bool add(std::uint64_t v) {
    // False means either "seen before" or "too large to record". The index pass treats both alike
    // and gives such a message an anchor made from its file position.
    if (v >= kLimit) return false;
    // At least doubling the size keeps rising numbers from causing a resize for each message.
    if (v >= bits_.size()) bits_.resize(std::max<std::uint64_t>(v + 1, bits_.size() * 2));
    if (bits_[v]) return false;
    bits_[v] = true;
    return true;
  }
  bool has(std::uint64_t v) const { return v < bits_.size() && bits_[v]; }

 private:
  std::vector<bool> bits_;
};

// Lines of a page: from its first line to the line before the next page.
LineCount page_lines(const LogReader& r) {
  // MES is used from index 1, so the last message is at MESCOUNT. With TOPLINE 491 and 10 lines
  // the page has 491 + 10 - 1 = 500 lines.
  if (r.MESCOUNT == 0) return LineCount{0};
  const LOGMES& last = r.MES[static_cast<std::size_t>(r.MESCOUNT)];
  return last.TOPLINE + last.LINES - LineNumber{1};
}

// What is needed to start reading in the middle of a log. The three values belong together: a
// position with another page's base_line would give wrong line numbers in the report.
struct PageStart {
  FilePos pagepos{1};
  LineCount base_line{0};  // lines of the log before the page
  int page = 1;
};

// Serves one export: the report, the known numbers and the write failure flag build up during a
// run and are not reset, so a second export needs a new object.
class LogExporter {
 public:
  // Path, options and output are kept as references and must outlive this object. CR LF applies to
  // text only; HTML gets LF whatever the option says.
  LogExporter(const std::string& path, const LogOptions& options, Output& out)
      : path_(path), opt_(options), out_(out), eol_(options.crlf && options.format == Format::Text ? "\r\n" : "\n") {}

  fs::Result<LogReport> run();

 private:
  using PageFn = std::function<fs::Error(LogReader&, const PageStart&)>;
  fs::Error each_page(const PageStart& start, bool single, const PageFn& fn);
  fs::Error find_scope(PageStart& start);
  std::vector<int> selection(const LogReader& r, Order order) const;
  std::vector<std::string> prefixes(const LogReader& r) const;

  fs::Error index_pass(const PageStart& start, bool single);
  fs::Error write_pass(const PageStart& start, bool single);
  fs::Error write_plain();

  std::string convert(std::string_view cp932, LineNumber line, ByteOffset offset);
  std::string convert_quiet(std::string_view cp932);
  std::string anchor(const LOGMES& e) const;
  std::string date_line_html(const std::string& line, LineNumber line_no, ByteOffset offset);
  // After one failed write this returns false for good, even if a later write succeeds. The page
  // passes ignore the result and rely on the flag being checked later.
  bool emit(std::string_view s) {
    if (!out_.write(s)) write_failed_ = true;
    return !write_failed_;
  }
  bool cancelled() const { return opt_.cancelled && opt_.cancelled(); }

  const std::string& path_;
  const LogOptions& opt_;
  Output& out_;
  std::string eol_;
  int kind_ = viewer::KIND_FORUM;
  LogReport report_;
  sj::Utf8Decoder decoder_, quiet_;
  LineReader file_;
  std::vector<std::size_t> bad_;
  NumberSet known_;                            // numbers of the messages written
  std::unordered_set<FilePos::rep> repeated_;  // FPOS of messages whose number came earlier
  std::uint64_t indexed_ = 0;
  bool write_failed_ = false;
  bool stop_ = false;  // set by a page function that needs no further page
};

// line and offset tell where the given piece starts in the log. A bad byte at index 5 of a piece
// starting at offset 1200 is reported as 1205. Beyond MAX_PLACES the count still grows but no more
// places are kept.
std::string LogExporter::convert(std::string_view cp932, LineNumber line, ByteOffset offset) {
  std::string out;
  bad_.clear();
  std::size_t n = decoder_.append(cp932, out, &bad_);
  report_.unmapped += n;
  for (std::size_t b : bad_)
    if (report_.places.size() < MAX_PLACES) report_.places.push_back({line, offset + ByteCount{b}});
  return out;
}

// For the table of contents. The write pass converts the same messages again, so counting unmapped
// characters here too would report them twice.
std::string LogExporter::convert_quiet(std::string_view cp932) {
  std::string out;
  quiet_.append(cp932, out);
  return out;
}

// The first message numbered "00012" gets "m12", which comment links point to; a repeated,
// unreadable or too large number gets "p" and the file position. The different letters keep the
// two forms from colliding. The message must have been indexed first, as repeated_ is filled
// there.
std::string LogExporter::anchor(const LOGMES& e) const {
  auto v = digits_value(e.MNO);
  if (v && *v < NumberSet::kLimit && !repeated_.count(e.FPOS.get())) return "m" + std::to_string(*v);
  return "p" + std::to_string(e.FPOS.get());
}

// Calls fn once for each page, from start on. An error from fn ends the loop and is passed on; fn
// ends it without error by setting stop_.
fs::Error LogExporter::each_page(const PageStart& start, bool single, const PageFn& fn) {
  LogReader r(path_, kind_);
  r.PAGEPOS = start.pagepos;
  PageStart at = start;
  for (;;) {
    auto st = r.READ_PAGE();
    if (st == LogReader::Status::Failed) return failure(r.error());
    if (st == LogReader::Status::NoMessages) {
      // No messages is an error only on the log's first page; further on it simply means the end.
      if (at.page == 1) return failure(NO_LOG_MESSAGE);
      break;
    }
    if (fs::Error e = fn(r, at)) return e;
    if (stop_) {
      // Reset here, or the next pass over the pages would end after its first page.
      stop_ = false;
      break;
    }
    if (write_failed_) return failure(MSG_WRITE_FAILED);
    if (opt_.progress) {
      opt_.progress->status(MSG_WRITING + std::to_string(at.page) + MSG_PAGE);
      opt_.progress->pump();
    }
    if (cancelled()) return failure(CANCELLED_MESSAGE);
    if (single || !r.next_caption) break;
    // Must come before the next READ_PAGE, while r still holds this page's messages. After a first
    // page of 500 lines, base_line is 500, and the next page's first line counts as 1 + 500 = 501.
    at.base_line += page_lines(r);
    at.pagepos = r.PAGEPOS;
    ++at.page;
  }
  return {};
}

// The page that holds the scope's page, thread or message.
fs::Error LogExporter::find_scope(PageStart& start) {
  bool found = false;
  // Searches from the first page on with single off, though the passes that follow read just the
  // page found.
  fs::Error e = each_page(PageStart{}, false, [&](LogReader& r, const PageStart& at) -> fs::Error {
    bool here = false;
    if (opt_.scope.kind == Scope::Page) {
      here = at.page == opt_.scope.number;
    } else {
      for (int k = 1; k <= r.MESCOUNT && !here; ++k) {
        // Numbers are compared by value, so 12 finds "00012". If several messages share the
        // number, the page of the first one in the log is taken.
        auto v = digits_value(sj::trim(r.MES[static_cast<std::size_t>(k)].MNO));
        here = v && static_cast<std::int64_t>(*v) == opt_.scope.number;
      }
    }
    if (here) {
      found = true;
      // Copies position, line count and page number, so both passes can start here and the report
      // still gives line numbers of the whole log.
      start = at;
      stop_ = true;
    }
    return {};
  });
  if (e) return e;
  return found ? fs::Error{} : failure(NOT_FOUND_MESSAGE);
}

// Returns indices into r.MES, counted from 1, in the order of writing. The tree order is built
// first in any case, because finding a thread needs it.
std::vector<int> LogExporter::selection(const LogReader& r, Order order) const {
  std::vector<int> tree_order;
  std::vector<bool> in_tree(static_cast<std::size_t>(r.MESCOUNT) + 1, false);
  for (const auto& row : r.tree) {
    // Rows that refer to no message of the page are passed over, and so is a second row for the
    // same message; otherwise it would be written twice.
    if (row.data < 1 || row.data > r.MESCOUNT || in_tree[static_cast<std::size_t>(row.data)]) continue;
    in_tree[static_cast<std::size_t>(row.data)] = true;
    tree_order.push_back(row.data);
  }
  // Every message of the page is written, also one the tree rows left out.
  for (int k = 1; k <= r.MESCOUNT; ++k)
    if (!in_tree[static_cast<std::size_t>(k)]) tree_order.push_back(k);
  std::vector<int> picked;
  // These scopes take the whole page. PageOf has already used its number to find that page, so it
  // plays no part here.
  if (opt_.scope.kind == Scope::Log || opt_.scope.kind == Scope::Page || opt_.scope.kind == Scope::PageOf) {
    if (order == Order::Tree) return tree_order;
    for (int k = 1; k <= r.MESCOUNT; ++k) picked.push_back(k);
    return picked;
  }
  int target = 0;
  // The first match wins, as in the search for the page, so a repeated number leads to the same
  // message in both.
  for (int k = 1; k <= r.MESCOUNT && target == 0; ++k) {
    auto v = digits_value(sj::trim(r.MES[static_cast<std::size_t>(k)].MNO));
    if (v && static_cast<std::int64_t>(*v) == opt_.scope.number) target = k;
  }
  if (target == 0) return picked;
  if (opt_.scope.kind == Scope::Message) return {target};
  // The thread: from the top-level message above the target in the tree
  // down to the next top-level message.
  auto pos = std::find(tree_order.begin(), tree_order.end(), target);
  if (pos == tree_order.end()) return {target};
  auto depth = [&](int k) { return r.MES[static_cast<std::size_t>(k)].DEPTH; };
  // With depths 1, 2, 3, 1, 2 and the target third, first goes back to the first entry and last
  // stops at the fourth, so three messages are picked. A target at depth 1 stays the start and
  // takes the replies below it.
  auto first = pos;
  while (first != tree_order.begin() && depth(*first) > 1) --first;
  auto last = first + 1;
  while (last != tree_order.end() && depth(*last) > 1) ++last;
  picked.assign(first, last);
  // Indices rise with the order in the file, so sorting them gives back file order.
  if (order == Order::File) std::sort(picked.begin(), picked.end());
  return picked;
}

// The tree's indentation of each message: what stands before its "+".
std::vector<std::string> LogExporter::prefixes(const LogReader& r) const {
  std::vector<std::string> p(static_cast<std::size_t>(r.MESCOUNT) + 1);
  for (const auto& row : r.tree) {
    // Without a "+" in the row, substr takes the whole text as the prefix. A message that has no
    // row keeps an empty prefix.
    std::size_t plus = row.text.find('+');
    if (row.data >= 1 && row.data <= r.MESCOUNT) p[static_cast<std::size_t>(row.data)] = row.text.substr(0, plus);
  }
  return p;
}

// First pass of the HTML page: which messages it holds (so that comment
// references become links only where their target is on the page), and
// the table of contents in tree order.
fs::Error LogExporter::index_pass(const PageStart& start, bool single) {
  std::string toc;
  fs::Error e = each_page(start, single, [&](LogReader& r, const PageStart&) -> fs::Error {
    // File order whatever the option says: the earliest message with a number claims it, and later
    // ones get anchors made from their positions.
    std::vector<int> picked = selection(r, Order::File);
    for (int k : picked) {
      const LOGMES& m = r.MES[static_cast<std::size_t>(k)];
      auto v = digits_value(m.MNO);
      if (!v || !known_.add(*v)) repeated_.insert(m.FPOS.get());
      ++indexed_;
    }
    // The contents follow the tree rows of the page; this filter leaves out rows of messages
    // outside the scope, such as other threads.
    std::vector<bool> in(static_cast<std::size_t>(r.MESCOUNT) + 1, false);
    for (int k : picked) in[static_cast<std::size_t>(k)] = true;
    auto pre = prefixes(r);
    for (const auto& row : r.tree) {
      if (row.data < 1 || row.data > r.MESCOUNT || !in[static_cast<std::size_t>(row.data)]) continue;
      const std::string& p = pre[static_cast<std::size_t>(row.data)];
      toc += "<li>" + p + "<a href=\"#" + anchor(r.MES[static_cast<std::size_t>(row.data)]) + "\">" +
             escape_html(convert_quiet(row.text.substr(p.size()))) + "</a></li>\n";
      // Written out in pieces of about 64 KB, so the contents of a long log do not pile up in
      // memory.
      if (toc.size() > (1 << 16)) {
        emit(toc);
        toc.clear();
      }
    }
    return {};
  });
  emit(toc);
  return e;
}

std::string LogExporter::date_line_html(const std::string& line, LineNumber line_no, ByteOffset offset) {
  static const std::string marker = sj::sjis("へのコメント");
  // The position counts characters from 1, with 0 for "not found", so it is turned into a byte
  // offset before the line is cut.
  std::size_t r = kind_ == viewer::KIND_FORUM ? sj::instr(line, marker) : 0;
  if (r == 0) return escape_html(convert(line, line_no, offset));
  std::size_t at = sj::byte_of_char(line, CharPos{r}).get();
  // Steps back over the digits right before the marker. Going by single bytes works here because
  // the second byte of a CP932 character is 0x40 or higher and so is never a digit. For "00012"
  // before the marker, begin ends up five bytes below at.
  std::size_t begin = at;
  while (begin > 0 && line[begin - 1] >= '0' && line[begin - 1] <= '9') --begin;
  std::string out = escape_html(convert(std::string_view(line).substr(0, begin), line_no, offset));
  std::string digits = line.substr(begin, at - begin);
  auto v = digits_value(digits);
  // Needs the finished index, since a comment may refer to a message further down. The link goes
  // to "#m12" while the text keeps the digits as written, "00012".
  if (v && known_.has(*v)) {
    out += "<a href=\"#m" + std::to_string(*v) + "\">" + digits + "</a>";
  } else if (!digits.empty()) {
    out += "<span class=\"missing\" title=\"この書き出しにない発言\">" + digits + "</span>";
  }
  // The rest starts at the marker, so its offset moves on by the same number of bytes; otherwise
  // unmapped bytes in it would be reported too early.
  out += escape_html(convert(std::string_view(line).substr(at), line_no, offset + ByteCount{at}));
  return out;
}

// The page reader supplies positions and line counts, while file_ is a second reader on the same
// log that fetches the text itself.
fs::Error LogExporter::write_pass(const PageStart& start, bool single) {
  if (!file_.open(path_)) return failure(file_.error());
  const bool html = opt_.format == Format::Html;
  std::string buf, line;
  return each_page(start, single, [&](LogReader& r, const PageStart& at) -> fs::Error {
    std::vector<int> picked = selection(r, opt_.order);
    std::vector<std::string> pre;
    if (opt_.order == Order::Tree && !html) pre = prefixes(r);
    for (int k : picked) {
      const LOGMES& m = r.MES[static_cast<std::size_t>(k)];
      const ByteOffset pos = to_offset(m.FPOS);
      // In file order the next message often starts where the last one ended, and then no seek is
      // needed. Tree order jumps about.
      if (file_.tell() != pos && !file_.seek(pos)) return failure(file_.error());
      if (html) {
        buf += "<article id=\"" + anchor(m) + "\"";
        // The indent is 3ch for each level below the top, limited to eight levels: depth 3 gives
        // 6ch, depth 9 and deeper 24ch.
        if (opt_.order == Order::Tree && m.DEPTH > 1)
          buf += " style=\"margin-left:" + std::to_string(std::min(m.DEPTH - 1, 8) * 3) + "ch\"";
        buf += ">\n<div class=\"h\"><a class=\"back\" href=\"#toc\">目次へ</a><pre>";
      }
      // For text in tree order, lead stands before the message's first line and cont before the
      // others, so the whole message keeps its place in the tree. Both stay empty otherwise.
      std::string lead, cont;
      if (!pre.empty()) {
        lead = pre[static_cast<std::size_t>(k)] + "+";
        cont = pre[static_cast<std::size_t>(k)] + (m.DEPTH > 1 ? m.MARK : std::string("  "));
      }
      for (LineCount n{0}; n < m.LINES && !file_.at_end(); ++n) {
        const ByteOffset offset = file_.tell();
        file_.read_line(line);
        const LineNumber line_no = m.TOPLINE + at.base_line + n;
        if (!html) {
          buf += n == LineCount{0} ? lead : cont;
          buf += convert(line, line_no, offset);
          buf += eol_;
        } else if (n == LineCount{0}) {
          buf += escape_html(convert(line, line_no, offset));
        } else if (n == LineCount{1}) {
          // The second line ends the header block and opens the body, so the line feed between the
          // two header lines is put here and not after the first.
          buf += "\n<span class=\"d\">" + date_line_html(line, line_no, offset) + "</span></pre></div>\n<pre class=\"t\">";
        } else {
          buf += escape_html(convert(line, line_no, offset));
          buf += '\n';
        }
      }
      if (file_.failed()) return failure(file_.error());
      // A message of one line never reached the step that closes the header and opens the body, so
      // its header block is closed here instead.
      if (html) buf += m.LINES >= LineCount{2} ? "</pre>\n</article>\n" : "</pre></div>\n</article>\n";
      ++report_.messages;
      if (buf.size() > (1 << 16)) {
        emit(buf);
        buf.clear();
      }
    }
    // Emptied at the end of each page, so that the check after the callback covers everything
    // written for that page.
    emit(buf);
    buf.clear();
    return {};
  });
}

fs::Error LogExporter::write_plain() {
  // Without messages there is nothing a number could refer to, so only the whole log can be
  // exported.
  if (opt_.scope.kind != Scope::Log) return failure(NOT_FOUND_MESSAGE);
  if (!file_.open(path_)) return failure(file_.error());
  const bool html = opt_.format == Format::Html;
  if (html) emit(page_head(opt_.title) + opt_.header_html + "<h1>" + escape_html(opt_.title) + "</h1>\n<pre class=\"t\">");
  std::string buf, line;
  LineNumber line_no{0};
  while (!file_.at_end()) {
    // Taken before the read, which moves the position past the line. The line number is raised
    // before use, so it starts at 1.
    const ByteOffset offset = file_.tell();
    file_.read_line(line);
    ++line_no;
    std::string text = convert(line, line_no, offset);
    buf += html ? escape_html(text) : text;
    buf += eol_;
    ++report_.messages;
    if (buf.size() > (1 << 16)) {
      // This loop does not run through each_page, so it checks for a failed write and for
      // cancelling itself, each time about 64 KB have gone out.
      if (!emit(buf)) return failure(MSG_WRITE_FAILED);
      buf.clear();
      if (cancelled()) return failure(CANCELLED_MESSAGE);
    }
  }
  if (file_.failed()) return failure(file_.error());
  emit(buf);
  if (html) {
    emit("</pre>\n");
    if (report_.unmapped) emit("<footer><p class=\"note\">" + escape_html(describe_unmapped(report_)) + "</p></footer>\n");
    emit(PAGE_END);
  }
  return write_failed_ ? failure(MSG_WRITE_FAILED) : fs::Error{};
}

fs::Result<LogReport> LogExporter::run() {
  kind_ = opt_.kind;
  if (kind_ == KIND_DETECT) {
    kind_ = viewer::KIND_PLAIN;
    // Reads one page as each kind and takes the first that yields a message, so a log that would
    // fit both counts as forum. If neither finds one, the log is plain. A read error ends the run
    // rather than trying the next kind.
    for (int k : {viewer::KIND_FORUM, viewer::KIND_HP}) {
      LogReader probe(path_, k);
      auto st = probe.READ_PAGE();
      if (st == LogReader::Status::Failed) return fs::Result<LogReport>::failure(failure(probe.error()));
      if (st == LogReader::Status::Ok) {
        kind_ = k;
        break;
      }
    }
  }
  report_.kind = kind_;
  fs::Error e;
  if (kind_ == viewer::KIND_PLAIN) {
    e = write_plain();
  } else {
    PageStart start;
    // Every scope but the whole log lies within one page, so the passes stop after the page found.
    bool single = opt_.scope.kind != Scope::Log;
    if (single) e = find_scope(start);
    if (!e && opt_.format == Format::Html) {
      // Written only once the scope is found, so a number that is not in the log produces an error
      // before any output.
      emit(page_head(opt_.title) + opt_.header_html + "<header><h1 id=\"top\">" + escape_html(opt_.title) + "</h1></header>\n" +
           "<nav id=\"toc\"><h2>目次</h2>\n<ol class=\"tree\">\n");
      e = index_pass(start, single);
      if (!e) {
        emit("</ol>\n</nav>\n<main>\n");
        e = write_pass(start, single);
      }
      if (!e) {
        emit("</main>\n<footer>");
        emit("<p>" + std::to_string(report_.messages) + " 件の発言</p>");
        if (report_.unmapped) emit("<p class=\"note\">" + escape_html(describe_unmapped(report_)) + "</p>");
        emit("</footer>\n");
        emit(PAGE_END);
      }
    } else if (!e) {
      e = write_pass(start, single);
    }
  }
  // Catches what was written after the last check in the page loop, such as the footer.
  if (!e && write_failed_) e = failure(MSG_WRITE_FAILED);
  if (e) return fs::Result<LogReport>::failure(e);
  return fs::Result<LogReport>::success(report_);
}

}  // namespace

fs::Result<LogReport> export_log(const std::string& path, const LogOptions& options, Output& out) {
  LogExporter x(path, options, out);
  return x.run();
}

std::string describe_unmapped(const LogReport& report) {
  if (report.unmapped == 0) return {};
  std::string s = "CP932 で変換できない文字が " + std::to_string(report.unmapped) + " 個あり、U+FFFD にしました: ";
  for (std::size_t i = 0; i < report.places.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(report.places[i].line.get()) + " 行目 (" + std::to_string(report.places[i].offset.get()) + " バイト目)";
  }
  // With 150 unmapped characters only 100 places are listed, and this ending shows that the list
  // goes on.
  if (report.places.size() < report.unmapped) s += " ほか";
  return s;
}

}  // namespace qovrim::exporter
