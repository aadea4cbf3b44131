#include "engine/saved_table.h"

#include <cmath>

#include "engine/history.h"
#include "engine/recovery.h"
#include "engine/table_support.h"
#include "text/cp932.h"

namespace qovrim::engine {

namespace {

// A number field: a text that reads as a number, rounded to an integer
// within lo..hi; nullopt otherwise.
std::optional<std::int16_t> number_field(const std::string& text, int lo, int hi) {
  if (!sj::is_number(text)) return std::nullopt;
  double v = std::round(sj::number_value(text));
  if (v < lo || v > hi) return std::nullopt;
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
  state.SAVEDFAULTS.clear();
}

// Reads one page line into `p`: exactly 33 fields, each ended by ";", with
// nothing after the last one; numbers where the format has numbers; no
// text that the writer could not have written (a control character, an
// archive name of more than 8 characters). A line that fails is never read in part or shifted:
// the reason comes back, UTF-8.
std::string read_page_line(const std::string& line, FORUMPAGE& p) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ';') {  // ';' is never a trail byte
      fields.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  constexpr std::size_t FIELDS = 3 + 3 * ROWS_PER_PAGE;
  if (fields.size() < FIELDS) return MSG_LINE_TOO_FEW_FIELDS;
  if (fields.size() > FIELDS || start != line.size()) return MSG_LINE_TOO_MANY_FIELDS;
  p = blank_saved_page();
  if (fields[0].empty()) return MSG_LINE_NO_FORUM;
  if (fs::Error why = field_problem(fields[0])) return std::string(FIELD_FORUM) + ": " + why.message;
  p.FORUM = fields[0];
  // A NUL or another control character would cut the path short.
  if (fs::Error why = field_problem(fields[1])) return std::string(FIELD_COPYDIR) + ": " + why.message;
  p.COPYDIR = copydir_field(fields[1]);
  auto rcount = number_field(fields[2], 0, ROWS_PER_PAGE);
  if (!rcount) return MSG_LINE_BAD_COUNT;
  p.RCOUNT = *rcount;
  for (int j = 1; j <= ROWS_PER_PAGE; ++j) {
    const std::string& rname = fields[static_cast<std::size_t>(3 * j)];
    const std::string& flag = fields[static_cast<std::size_t>(3 * j + 1)];
    const std::string& cfile = fields[static_cast<std::size_t>(3 * j + 2)];
    if (fs::Error why = field_problem(rname)) return std::string(FIELD_RNAME) + ": " + why.message;
    auto hozon = number_field(flag, -32768, 32767);
    if (!hozon) return MSG_LINE_BAD_MARK;
    if (fs::Error why = field_problem(cfile)) return std::string(FIELD_CFILE) + ": " + why.message;
    if (sj::length(cfile) > CFILE_CHARS) return MSG_LINE_LONG_NAME;
    p.RNAME[j] = rname;
    p.HOZON[j] = *hozon;
    p.CFILE[j] = cfile_field(cfile);
  }
  return {};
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
  std::vector<SAVEDFAULT> faults;
  for (std::size_t k = 2; k < lines.size(); ++k) {
    FORUMPAGE p;
    if (std::string why = read_page_line(lines[k], p); !why.empty()) {
      // The page keeps its place (the page count still counts it), blank.
      faults.push_back({static_cast<int>(k + 1), lines[k], why});
      p = blank_saved_page();
    }
    loaded.push_back(std::move(p));
  }
  clear_saved(state);
  for (std::size_t k = 0; k < loaded.size(); ++k) state.SAVEDPAGES[k + 1] = std::move(loaded[k]);
  state.SAVEDFAULTS = std::move(faults);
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

namespace {

// Why the table cannot be written: the first field that the file cannot
// hold, named with its forum (UTF-8); empty when every field can be stored.
std::string table_problem(const SharedState& state) {
  for (int i = 1; i <= state.PAGECOUNT && i <= MAXPAGE; ++i) {
    const FORUMPAGE& p = state.PAGES[static_cast<std::size_t>(i)];
    auto bad = [&](const std::string& text, const char* what) -> std::string {
      fs::Error why = field_problem(sj::rtrim(text));
      return why ? shown_name(p.FORUM) + " の" + what + " " + shown_name(sj::rtrim(text)) + ": " + why.message
                 : std::string();
    };
    std::string why = bad(p.FORUM, FIELD_FORUM);
    if (why.empty()) why = bad(p.COPYDIR, FIELD_COPYDIR);
    for (int j = 1; j <= ROWS_PER_PAGE && why.empty(); ++j) {
      why = bad(p.RNAME[j], FIELD_RNAME);
      if (why.empty()) why = bad(p.CFILE[j], FIELD_CFILE);
      if (why.empty() && sj::length(sj::rtrim(p.CFILE[j])) > CFILE_CHARS)
        why = shown_name(p.FORUM) + " の" + FIELD_CFILE + " " + shown_name(sj::rtrim(p.CFILE[j])) + MSG_OVER_8_CHARACTERS;
    }
    if (!why.empty()) return why;
  }
  return {};
}

}  // namespace

fs::Error SAVE_TABLE(const SharedState& state) {
  // A field holding ";" or a line end would shift every later field of its
  // line when the table is read back: such a table is not written at all.
  if (std::string why = table_problem(state); !why.empty()) {
    fs::Error e;
    e.kind = fs::ErrorKind::Other;
    e.message = std::string(MSG_TABLE_NOT_WRITTEN) + ": " + why;
    return e;
  }
  // A killed run's half-written table beside it goes first.
  remove_stale_temporaries(state.table_path());
  return fs::write_atomic(state.table_path(), table_text(state));
}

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
