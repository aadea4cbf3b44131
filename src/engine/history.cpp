#include "engine/history.h"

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

HistoryTable LOAD_HISTORY(const std::string& path) {
  HistoryTable table;
  auto data = fs::read_all(path);
  if (!data) return table;
  table.ok = true;
  std::int32_t line_counter = 0;
  for (const auto& line : split_lines(*data)) {
    ++line_counter;
    if (!is_header_line(line)) continue;
    if (!table.runs.empty()) table.runs.back().SPAN = line_counter - 1 - table.runs.back().START;
    HistoryRun run;
    run.START = line_counter - 1;
    run.header = line;
    table.runs.push_back(std::move(run));
  }
  if (!table.runs.empty()) table.runs.back().SPAN = line_counter - table.runs.back().START;
  return table;
}

std::vector<std::string> RUN_LINES(const std::string& path, const HistoryRun& run) {
  std::vector<std::string> out;
  auto data = fs::read_all(path);
  if (!data) return out;
  auto lines = split_lines(*data);
  std::size_t first = static_cast<std::size_t>(run.START) + 1;
  std::size_t count = run.SPAN > 0 ? static_cast<std::size_t>(run.SPAN - 1) : 0;
  for (std::size_t i = first; i < lines.size() && i < first + count; ++i) out.push_back(lines[i]);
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
