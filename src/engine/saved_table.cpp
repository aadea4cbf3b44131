#include "engine/saved_table.h"

#include <cmath>

#include "engine/history.h"
#include "engine/table_support.h"
#include "text/cp932.h"

namespace qovrim::engine {

namespace {

// A number field the way the table reader takes one: the leading number,
// rounded to an integer. nullopt when it does not fit a 16-bit field.
std::optional<std::int16_t> field_number(const std::string& text) {
  double v = std::round(sj::leading_value(text));
  if (v < -32768 || v > 32767) return std::nullopt;
  return static_cast<std::int16_t>(v);
}

// The count lines: a number, blanks around it allowed.
std::optional<int> count_line(const std::string& line) {
  std::string t = sj::trim(line);
  if (!sj::is_number(t)) return std::nullopt;
  double v = std::round(sj::number_value(t));
  if (v < 0 || v > 32767) return std::nullopt;
  return static_cast<int>(v);
}

void clear_saved(SharedState& state) {
  state.FORUMCOUNT = 0;
  state.PAGECOUNT = 0;
  for (auto& p : state.SAVEDPAGES) p = blank_saved_page();
}

}  // namespace

bool LOAD_SAVED(SharedState& state) {
  auto data = fs::read_all(state.table_path());
  if (!data) {
    clear_saved(state);
    return false;
  }
  auto lines = split_lines(*data);
  if (lines.size() < 2) {
    clear_saved(state);
    return false;
  }
  auto forums = count_line(lines[0]);
  auto pages = count_line(lines[1]);
  // A count beyond the table's size would send the lookups of the survey
  // past the saved pages: such a file is malformed.
  if (!forums || !pages || *pages > MAXPAGE || lines.size() - 2 > static_cast<std::size_t>(MAXPAGE)) {
    clear_saved(state);
    return false;
  }
  std::vector<FORUMPAGE> loaded;
  for (std::size_t k = 2; k < lines.size(); ++k) {
    const std::string& line = lines[k];
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == ';') {  // ';' is never a trail byte
        fields.push_back(line.substr(start, i - start));
        start = i + 1;
      }
    }
    if (fields.size() < 33) {
      clear_saved(state);
      return false;
    }
    FORUMPAGE p = blank_saved_page();
    p.FORUM = fields[0];
    p.COPYDIR = copydir_field(fields[1]);
    auto rcount = field_number(fields[2]);
    if (!rcount || *rcount < 0 || *rcount > ROWS_PER_PAGE) {
      clear_saved(state);
      return false;
    }
    p.RCOUNT = *rcount;
    for (int j = 1; j <= ROWS_PER_PAGE; ++j) {
      p.RNAME[j] = fields[3 * j];
      auto flag = field_number(fields[3 * j + 1]);
      if (!flag) {
        clear_saved(state);
        return false;
      }
      p.HOZON[j] = *flag;
      p.CFILE[j] = sj::fixed(fields[3 * j + 2], 8);
    }
    loaded.push_back(std::move(p));
  }
  clear_saved(state);
  for (std::size_t k = 0; k < loaded.size(); ++k) state.SAVEDPAGES[k + 1] = std::move(loaded[k]);
  state.FORUMCOUNT = static_cast<std::int16_t>(*forums);
  state.PAGECOUNT = static_cast<std::int16_t>(*pages);
  return true;
}

std::string page_line(const FORUMPAGE& page) {
  std::string out;
  auto field = [&](const std::string& s) {
    out += s;
    out += ';';
  };
  field(sj::rtrim(page.FORUM));
  field(sj::rtrim(page.COPYDIR));
  field(sj::format_str(page.RCOUNT));
  for (int j = 1; j <= ROWS_PER_PAGE; ++j) {
    field(sj::rtrim(page.RNAME[j]));
    field(sj::format_str(page.HOZON[j]));
    field(sj::rtrim(page.CFILE[j]));
  }
  return out;
}

std::string table_text(const SharedState& state) {
  std::string out = sj::format_str(state.FORUMCOUNT) + " \r\n";
  out += sj::format_str(state.PAGECOUNT) + " \r\n";
  for (int i = 1; i <= state.PAGECOUNT && i <= MAXPAGE; ++i) out += page_line(state.PAGES[i]) + "\r\n";
  return out;
}

fs::Error SAVE_TABLE(const SharedState& state) { return fs::write_atomic(state.table_path(), table_text(state)); }

ExitStep EXIT_SAVE(SharedState& state, Services& services, const PageEntry& entry) {
  if (state.SURVEYED == 0) return ExitStep::Quit;
  Answer a = services.dialogs.ask(MSG_SAVE_QUESTION, Buttons::YesNoCancel, Icon::Question);
  if (a == Answer::Cancel) return ExitStep::Stay;
  if (a == Answer::No) return ExitStep::Quit;
  if (CHECK_PAGE(state, services, entry).ok()) {
    if (auto e = SAVE_TABLE(state)) {
      services.dialogs.tell(e.message);
      return ExitStep::Stay;
    }
  }
  return ExitStep::Quit;
}

}  // namespace qovrim::engine
