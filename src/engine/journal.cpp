#include "engine/journal.h"

#include <charconv>

#include "engine/history.h"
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

std::optional<Journal> parse_journal(std::string_view bytes, std::string* why) {
  auto bad = [&](const std::string& reason) -> std::optional<Journal> {
    if (why) *why = reason;
    return std::nullopt;
  };
  // A record is appended whole with its line end; a last one without it
  // was cut by a crash before the step it guards.
  const std::size_t last_end = bytes.rfind("\r\n");
  if (last_end == std::string_view::npos) return bad("行の終わりがありません");
  std::vector<std::string> lines = split_lines(bytes.substr(0, last_end + 2));
  if (lines.size() < 2 || lines[0] != kMagic) return bad("記録ファイルの形式ではありません");
  Journal j;
  auto run = fields(lines[1]);
  if (run.size() != 3 || run[0] != "RUN") return bad("2 行目が RUN 行ではありません");
  auto header = unescape(run[1]);
  if (!header) return bad("RUN 行を読めません");
  j.header = *header;
  auto [end, ec] = std::from_chars(run[2].data(), run[2].data() + run[2].size(), j.header_at);
  if (ec != std::errc() || end != run[2].data() + run[2].size() || run[2].empty()) return bad("RUN 行の位置を読めません");
  for (std::size_t i = 2; i < lines.size(); ++i) {
    auto f = fields(lines[i]);
    const std::string where = std::to_string(i + 1) + " 行目を読めません";
    if (f.size() == 3 && f[0] == "END") {
      auto forum = unescape(f[1]), log = unescape(f[2]);
      if (!forum || !log) return bad(where);
      std::erase_if(j.entries, [&](const JournalEntry& e) { return e.forum == *forum && e.log == *log; });
      continue;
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
    if (JournalEntry* old = j.find(e.forum, e.log))
      *old = std::move(e);
    else
      j.entries.push_back(std::move(e));
  }
  return j;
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

fs::Result<Journal> load_journal(const std::string& logdir) {
  const std::string path = journal_path(logdir);
  auto bytes = fs::read_all(path);
  if (!bytes) {
    if (bytes.error.kind == fs::ErrorKind::FileNotFound) return fs::Result<Journal>::success(Journal{});
    return fs::Result<Journal>::failure(bytes.error);
  }
  std::string why;
  auto j = parse_journal(*bytes, &why);
  if (!j)
    return fs::Result<Journal>::failure(
        {fs::ErrorKind::Other, "整理の記録 " + sj::to_utf8_lossy(path) + " を読めません（" + why + "）"});
  return fs::Result<Journal>::success(std::move(*j));
}

}  // namespace qovrim::engine
