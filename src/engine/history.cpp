#include "engine/history.h"

#include <fstream>

#include "fs/fs.h"
#include "text/cp932.h"

namespace qovrim::engine {

bool is_header_line(std::string_view line) {
  if (sj::length(sj::trim(line)) != 20) return false;
  return sj::is_date(sj::left(line, 10));
}

std::vector<std::string> split_lines(std::string_view bytes) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c != '\r' && c != '\n') continue;
    out.emplace_back(bytes.substr(start, i - start));
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < bytes.size()) out.emplace_back(bytes.substr(start));
  return out;
}

namespace {

// The history file read line by line in blocks, so that reading it costs
// memory for one block and one line, never for the whole file. Lines end
// as split_lines says (CR LF, CR or LF; a last line without an end counts).
class HistoryLines {
 public:
  explicit HistoryLines(const std::string& path) {
    if (auto native = fs::to_native(path)) in_.open(*native, std::ios::binary);
    failed_ = !in_.is_open();
  }
  bool failed() const { return failed_; }

  // The next line into `line`; false at the end of the file or on a read
  // error (failed() tells which). With `keep` set, at most `keep` bytes of
  // the line are stored and `beyond_blank` says whether every byte after
  // them is a blank (true when nothing was left out).
  bool next(std::string& line, std::size_t keep, bool& beyond_blank) {
    line.clear();
    beyond_blank = true;
    bool any = false;
    for (;;) {
      if (pos_ == buf_.size() && !fill()) return !failed_ && any;
      if (skip_lf_) {
        skip_lf_ = false;
        if (buf_[pos_] == '\n') {
          ++pos_;
          continue;
        }
      }
      any = true;
      std::size_t end = pos_;
      while (end < buf_.size() && buf_[end] != '\r' && buf_[end] != '\n') ++end;
      take(std::string_view(buf_).substr(pos_, end - pos_), line, keep, beyond_blank);
      pos_ = end;
      if (end < buf_.size()) {
        skip_lf_ = buf_[end] == '\r';
        ++pos_;
        return true;
      }
    }
  }

 private:
  static void take(std::string_view part, std::string& line, std::size_t keep, bool& beyond_blank) {
    std::size_t room = keep > line.size() ? keep - line.size() : 0;
    line.append(part.substr(0, room));
    if (part.size() > room && beyond_blank)
      beyond_blank = part.substr(room).find_first_not_of(' ') == std::string_view::npos;
  }

  bool fill() {
    if (failed_ || in_.eof()) return false;
    buf_.resize(kBlock);
    in_.read(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    buf_.resize(static_cast<std::size_t>(in_.gcount()));
    pos_ = 0;
    if (in_.bad() || (buf_.empty() && !in_.eof())) failed_ = true;
    return !buf_.empty();
  }

  static constexpr std::size_t kBlock = 64 * 1024;
  std::ifstream in_;
  std::string buf_;
  std::size_t pos_ = 0;
  bool skip_lf_ = false;  // the last line ended at a CR: an LF right after belongs to it
  bool failed_ = false;
};

// A header line is 20 characters and blanks: the first bytes of a line
// decide it when all the rest are blanks. Longer lines are kept only this far.
constexpr std::size_t kHeaderKeep = 4096;
constexpr std::size_t kWholeLine = static_cast<std::size_t>(-1);

}  // namespace

HistoryTable LOAD_HISTORY(const std::string& path) {
  HistoryTable unread;
  unread.error = {fs::ErrorKind::Other, sj::to_utf8_lossy(path) + " を読めません"};
  HistoryTable table;
  HistoryLines lines(path);
  if (lines.failed()) return unread;
  std::int32_t line_counter = 0;
  std::string line;
  bool beyond_blank = true;
  while (lines.next(line, kHeaderKeep, beyond_blank)) {
    ++line_counter;
    if (!beyond_blank || !is_header_line(line)) continue;
    if (!table.runs.empty()) table.runs.back().SPAN = line_counter - 1 - table.runs.back().START;
    HistoryRun run;
    run.START = line_counter - 1;
    run.header = line;
    table.runs.push_back(std::move(run));
  }
  if (lines.failed()) return unread;
  if (!table.runs.empty()) table.runs.back().SPAN = line_counter - table.runs.back().START;
  return table;
}

bool each_run_line(const std::string& path, const HistoryRun& run,
                   const std::function<void(const std::string&)>& visit) {
  HistoryLines lines(path);
  if (lines.failed()) return false;
  const std::int64_t first = static_cast<std::int64_t>(run.START) + 1;
  const std::int64_t last = first + (run.SPAN > 0 ? run.SPAN - 1 : 0);  // one past the run's last line
  std::string line;
  bool beyond_blank = true;
  for (std::int64_t i = 0; i < last; ++i) {
    // Lines before the run are only counted: keep none of their bytes.
    if (!lines.next(line, i < first ? 0 : kWholeLine, beyond_blank)) break;
    if (i >= first) visit(line);
  }
  return !lines.failed();
}

std::vector<std::string> RUN_LINES(const std::string& path, const HistoryRun& run) {
  std::vector<std::string> out;
  each_run_line(path, run, [&](const std::string& line) { out.push_back(line); });
  return out;
}

std::string history_header(const std::string& date, const std::string& time) {
  return sj::fixed(date, 10) + "  " + time;
}

std::string history_line(const std::string& forum, const std::string& rname, std::int32_t rlen,
                         const std::string& archive) {
  std::string out = sj::left(forum + std::string(10, ' '), 10);
  out += sj::right(std::string(12, ' ') + sj::rtrim(rname), 12);
  out += ' ';
  out += sj::right(std::string(10, ' ') + sj::format_grouped(rlen), 10);
  out += "   ";
  out += archive;
  return out;
}

}  // namespace qovrim::engine
