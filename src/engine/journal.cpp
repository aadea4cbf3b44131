#include "engine/journal.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "engine/history.h"
#include "shell/forum_page.h"
#include "text/cp932.h"

namespace qovrim::engine {

namespace {

constexpr std::string_view kMagic = "QOVRIM-JOURNAL 1";

std::string escape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F || c == '%') {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  for (;;) {
    std::size_t tab = line.find('\t', at);
    out.push_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
    if (tab == std::string_view::npos) break;
    at = tab + 1;
  }
  return out;
}

// A forum folder, log or member name: one name inside its folder, never a
// path (a separator, "." or ".." would lead out of LOGDIR).
bool plain_name(std::string_view n) {
  if (n.empty() || n == "." || n == "..") return false;
  for (std::size_t i = 0; i < n.size(); i += sj::char_bytes(n, i)) {
    if (sj::char_bytes(n, i) == 2) continue;  // a trail byte 0x5C is no backslash
    if (n[i] == '/' || n[i] == '\\') return false;
  }
  return true;
}

}  // namespace

JournalEntry* Journal::find(const std::string& forum, const std::string& log) {
  for (auto& e : entries)
    if (e.forum == forum && e.log == log) return &e;
  return nullptr;
}

std::string journal_record(const JournalEntry& e) {
  std::string out = "LOG\t";
  out += static_cast<char>(e.state);
  for (const std::string* f : {&e.forum, &e.log, &e.archive, &e.member, &e.history}) out += "\t" + escape(*f);
  return out + "\r\n";
}

std::string journal_end_record(const std::string& forum, const std::string& log) {
  return "END\t" + escape(forum) + "\t" + escape(log) + "\r\n";
}

std::string journal_bytes(const Journal& j) {
  std::string out(kMagic);
  out += "\r\nRUN\t" + escape(j.header) + "\t" + std::to_string(j.header_at) + "\r\n";
  for (const auto& e : j.entries) out += journal_record(e);
  return out;
}

namespace {

// A journal holds the records of one run: at most as many logs as the forum
// table can mark, each record no longer than the paths and names in it
// allow. Anything beyond that was not written by this program, and reading
// it stops there instead of holding it.
constexpr std::size_t kMaxRecordBytes = 64 * 1024;
constexpr std::size_t kMaxEntries = static_cast<std::size_t>(MAXPAGE) * ROWS_PER_PAGE;
constexpr std::size_t kMaxHeldBytes = 8u << 20;
// A run writes its RUN line and, per log, at most its adding record, its
// decision and its END record (a replay writes the file anew with fewer).
constexpr std::uint64_t kMaxJournalBytes = (2 + 3 * static_cast<std::uint64_t>(kMaxEntries)) * kMaxRecordBytes;

std::size_t held_bytes(const JournalEntry& e) {
  return e.forum.size() + e.log.size() + e.archive.size() + e.member.size() + e.history.size();
}

// Folds the journal's lines, one at a time, into the journal they describe:
// a later record of a log replaces its earlier one, END drops it.
class JournalFold {
 public:
  // False (and the reason) when the line is not what this program writes.
  bool line(std::string_view text) {
    ++lines_;
    if (lines_ == 1) return text == kMagic || bad("記録ファイルの形式ではありません");
    if (lines_ == 2) return run_line(text);
    return record(text);
  }
  // The lines have ended: the journal, or nullopt with the reason.
  std::optional<Journal> end(std::string* why) {
    if (failed_.empty() && lines_ < 2) bad("記録ファイルの形式ではありません");
    if (!failed_.empty()) {
      if (why) *why = failed_;
      return std::nullopt;
    }
    return std::move(j_);
  }
  bool bad(std::string reason) {
    if (failed_.empty()) failed_ = std::move(reason);
    return false;
  }
  std::size_t lines() const { return lines_; }

 private:
  bool run_line(std::string_view text) {
    auto run = fields(text);
    if (run.size() != 3 || run[0] != "RUN") return bad("2 行目が RUN 行ではありません");
    auto header = unescape(run[1]);
    if (!header) return bad("RUN 行を読めません");
    j_.header = *header;
    auto [end, ec] = std::from_chars(run[2].data(), run[2].data() + run[2].size(), j_.header_at);
    if (ec != std::errc() || end != run[2].data() + run[2].size() || run[2].empty())
      return bad("RUN 行の位置を読めません");
    return true;
  }

  bool record(std::string_view text) {
    auto f = fields(text);
    const std::string where = std::to_string(lines_) + " 行目を読めません";
    if (f.size() == 3 && f[0] == "END") {
      auto forum = unescape(f[1]), log = unescape(f[2]);
      if (!forum || !log) return bad(where);
      std::erase_if(j_.entries, [&](const JournalEntry& e) {
        if (e.forum != *forum || e.log != *log) return false;
        held_ -= held_bytes(e);
        return true;
      });
      return true;
    }
    if (f.size() != 7 || f[0] != "LOG" || f[1].size() != 1) return bad(where);
    JournalEntry e;
    switch (f[1][0]) {
      case 'A': e.state = JournalState::Adding; break;
      case 'D': e.state = JournalState::Deleting; break;
      case 'K': e.state = JournalState::Keeping; break;
      default: return bad(where);
    }
    std::string* out[] = {&e.forum, &e.log, &e.archive, &e.member, &e.history};
    for (std::size_t k = 0; k < 5; ++k) {
      auto v = unescape(f[k + 2]);
      if (!v) return bad(where);
      *out[k] = *v;
    }
    if (e.archive.empty() || e.history.empty()) return bad(where);
    if (!plain_name(e.forum) || !plain_name(e.log) || !plain_name(e.member)) return bad(where);
    held_ += held_bytes(e);
    if (JournalEntry* old = j_.find(e.forum, e.log)) {
      held_ -= held_bytes(*old);
      *old = std::move(e);
    } else {
      j_.entries.push_back(std::move(e));
    }
    if (j_.entries.size() > kMaxEntries || held_ > kMaxHeldBytes)
      return bad(std::to_string(lines_) + " 行目まででひとつの整理の記録より多くなりました");
    return true;
  }

  Journal j_;
  std::size_t lines_ = 0;
  std::size_t held_ = 0;  // bytes of the entries' fields
  std::string failed_;
};

// Cuts bytes into lines as split_lines does (CR LF, CR or LF end a line)
// and hands each whole line to the fold, holding at most one record's
// bytes; false as soon as the fold refuses one or a line is too long.
class LineCutter {
 public:
  explicit LineCutter(JournalFold& fold) : fold_(fold) {}
  bool feed(std::string_view bytes) {
    for (char c : bytes) {
      if (after_cr_ && c == '\n') {
        after_cr_ = false;
        continue;
      }
      after_cr_ = c == '\r';
      if (c == '\r' || c == '\n') {
        if (!fold_.line(line_)) return false;
        line_.clear();
        continue;
      }
      if (line_.size() >= kMaxRecordBytes)
        return fold_.bad(std::to_string(fold_.lines() + 1) + " 行目が長すぎます");
      line_ += c;
    }
    return true;
  }

 private:
  JournalFold& fold_;
  std::string line_;
  bool after_cr_ = false;
};

}  // namespace

fs::Result<Journal> parse_journal(std::string_view bytes) {
  // A record is appended whole with its line end; a last one without it
  // was cut by a crash before the step it guards.
  const std::size_t last_end = bytes.rfind("\r\n");
  if (last_end == std::string_view::npos) return fs::Error{fs::ErrorKind::Damaged, "行の終わりがありません"};
  JournalFold fold;
  LineCutter(fold).feed(bytes.substr(0, last_end + 2));
  std::string why;
  auto j = fold.end(&why);
  if (!j) return fs::Error{fs::ErrorKind::Damaged, why};
  return std::move(*j);
}

std::string journal_path(const std::string& logdir) { return fs::join(logdir, JOURNAL_FILE); }

fs::Error save_journal(const std::string& logdir, const Journal& j) {
  const std::string path = journal_path(logdir);
  if (j.entries.empty()) {
    fs::Error e = fs::remove(path);
    return e.kind == fs::ErrorKind::FileNotFound ? fs::Error{} : e;
  }
  return fs::write_atomic(path, journal_bytes(j));
}

namespace {

// Where the last CR LF of the file ends (0: there is none), found from the
// end backwards a block at a time.
std::uint64_t end_of_last_record(std::ifstream& in, std::uint64_t size) {
  constexpr std::uint64_t kBlock = 64 * 1024;
  std::string block;
  std::uint64_t to = size;
  char next = 0;  // the byte after this block
  while (to > 0) {
    const std::uint64_t from = to > kBlock ? to - kBlock : 0;
    block.resize(static_cast<std::size_t>(to - from));
    in.seekg(static_cast<std::streamoff>(from));
    if (!in.read(block.data(), static_cast<std::streamsize>(block.size()))) return 0;
    for (std::size_t i = block.size(); i-- > 0;) {
      const char after = i + 1 < block.size() ? block[i + 1] : next;
      const bool has_after = i + 1 < block.size() || to < size;
      if (block[i] == '\r' && has_after && after == '\n') return from + i + 2;
    }
    next = block.front();
    to = from;
  }
  return 0;
}

}  // namespace

fs::Result<Journal> load_journal(const std::string& logdir) {
  const std::string path = journal_path(logdir);
  auto failure = [&](const std::string& why) {
    return fs::Result<Journal>::failure(
        {fs::ErrorKind::Other, "整理の記録 " + sj::to_utf8_lossy(path) + " を読めません（" + why + "）"});
  };
  auto size = fs::length(path);
  if (!size) {
    if (size.error.kind == fs::ErrorKind::FileNotFound) return fs::Result<Journal>::success(Journal{});
    return fs::Result<Journal>::failure(size.error);
  }
  // Larger than any run of ours writes: refused before it is read, as
  // reading it through would keep the run waiting for minutes.
  if (*size > kMaxJournalBytes) return failure("ひとつの整理の記録としては大きすぎます");
  auto native = fs::to_native(path);
  std::error_code ec;
  if (!native) return failure("名前を変換できません");
  if (!std::filesystem::is_regular_file(*native, ec))
    return fs::Result<Journal>::failure(fs::error_from(std::make_error_code(std::errc::invalid_argument), path));
  // Read a block at a time, never whole: the file may be anything.
  std::ifstream in(*native, std::ios::binary);
  if (!in)
    return fs::Result<Journal>::failure(
        fs::error_from(std::error_code(errno ? errno : EACCES, std::generic_category()), path));
  const std::uint64_t limit = end_of_last_record(in, *size);
  if (in.bad()) return fs::Result<Journal>::failure(fs::error_from(std::make_error_code(std::errc::io_error), path));
  if (limit == 0) return failure("行の終わりがありません");
  in.clear();
  in.seekg(0);
  JournalFold fold;
  LineCutter cutter(fold);
  std::string block(64 * 1024, '\0');
  for (std::uint64_t at = 0; at < limit;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), limit - at));
    if (!in.read(block.data(), static_cast<std::streamsize>(n)))
      return fs::Result<Journal>::failure(fs::error_from(std::make_error_code(std::errc::io_error), path));
    if (!cutter.feed(std::string_view(block.data(), n))) break;
    at += n;
  }
  std::string why;
  auto j = fold.end(&why);
  if (!j) return failure(why);
  return fs::Result<Journal>::success(std::move(*j));
}

}  // namespace qovrim::engine
