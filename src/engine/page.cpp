/*
 * Moves what the user typed and ticked into the forum table, one page at a time. The window's row
 * controls arrive as a PageEntry, are checked as a whole, and reach PAGES only when every row in
 * use passes. A page change runs that same check first, so CURPAGE moves on only after the page
 * being left has been stored. Marking a row and choosing a save folder write to PAGES directly,
 * without that check.
 */
#include "engine/page.h"

#include <algorithm>
#include <filesystem>

#include "engine/organize.h"
#include "engine/table_support.h"
#include "fs/fs.h"
#include "text/cp932.h"

namespace qovrim::engine {

namespace {

// PAGES is used from index 1, so a CURPAGE of 0 gives page 1 and one beyond MAXPAGE gives the last
// page; the subscript stays in range.
FORUMPAGE& current_page(SharedState& state) {
  return state.PAGES[static_cast<std::size_t>(std::clamp<int>(state.CURPAGE, 1, MAXPAGE))];
}

}  // namespace

PageEntry entry_from_table(const SharedState& state) {
  PageEntry e;
  const FORUMPAGE& p = state.PAGES[static_cast<std::size_t>(std::clamp<int>(state.CURPAGE, 1, MAXPAGE))];
  for (int i = 1; i <= ROWS_PER_PAGE; ++i) {
    // A mark on a row without a log name counts as unchecked, so its empty archive name cannot
    // fail CHECK_PAGE.
    e.checked[static_cast<std::size_t>(i - 1)] = !p.RNAME[i].empty() && p.HOZON[i] != 0;
    e.names[static_cast<std::size_t>(i - 1)] = sj::rtrim(p.CFILE[i]);
  }
  return e;
}

CheckResult CHECK_PAGE(SharedState& state, Services& services, const PageEntry& entry) {
  CheckResult r;
  FORUMPAGE& page = current_page(state);
  const int rows = std::clamp<int>(page.RCOUNT, 0, ROWS_PER_PAGE);
  for (int i = 1; i <= rows; ++i) {
    const auto idx = static_cast<std::size_t>(i - 1);
    const std::string& text = entry.names[idx];
    std::string message;
    if (!entry.checked[idx]) {
      // Not archived, but kept in the saved table all the same.
      if (fs::Error why = field_problem(text)) message = std::string(MSG_CHECK_NAME) + "（" + why.message + "）";
    } else if (sj::trim(text).empty()) {
      message = MSG_ENTER_NAME;
    } else if (sj::instr(text, "%T") > 5) {
      message = MSG_CHECK_NAME;
    } else if (sj::length(sj::rtrim(text)) > CFILE_CHARS) {
      // Never cut short behind the user's back.
      message = std::string(MSG_CHECK_NAME) + "（" + MSG_NAME_TOO_LONG + "）";
    } else {
      // The name becomes a file name: "%T" stands for four digits there.
      std::string name = sj::rtrim(text);
      if (auto at = sj::instr(name, "%T"); at > 0) {
        // The position counts characters but replace() needs a byte offset, and the two differ
        // once a double-byte character precedes "%T".
        std::size_t b = sj::byte_of_char(name, CharPos{at}).get();
        name.replace(b, 2, "0000");
      }
      fs::Error why = name_problem(name);
      if (!why) why = field_problem(name);
      if (why) message = std::string(MSG_CHECK_NAME) + "（" + why.message + "）";
    }
    if (!message.empty()) {
      r.result = 1;
      r.row = static_cast<int>(idx);
      r.message = message;
      services.progress.status(message);
      return r;
    }
  }
  // Names are stored only after the loop above has passed all rows, so a refused page leaves every
  // CFILE as it was. Unchecked rows are stored too.
  for (int i = 1; i <= rows; ++i) page.CFILE[i] = cfile_field(entry.names[static_cast<std::size_t>(i - 1)]);
  return r;
}

PageMove MOVE_PAGE(SharedState& state, Services& services, const PageEntry& entry, int target) {
  PageMove m;
  if (target < 1 || target > state.PAGECOUNT) return m;
  m.check = CHECK_PAGE(state, services, entry);
  if (!m.check.ok()) return m;
  // CHECK_PAGE stores into the page CURPAGE names, so this must follow it; set earlier, the names
  // would land on the target page.
  state.CURPAGE = static_cast<std::int16_t>(target);
  m.view = SHOW_PAGE(state, services, target, entry.checked);
  m.moved = true;
  return m;
}

RowMark MARK_ROW(SharedState& state, Services& services, int row, bool checked) {
  RowMark m;
  if (row < 0 || row >= ROWS_PER_PAGE) return m;
  FORUMPAGE& page = current_page(state);
  // The window counts rows from 0, the table from 1: row 0 is HOZON[1].
  page.HOZON[static_cast<std::size_t>(row + 1)] = checked ? 1 : 0;
  // The user has decided about this log: it is held no longer.
  page.HELD[static_cast<std::size_t>(row + 1)] = false;
  if (checked) {
    if (state.SHOWING == 0) {
      m.fill = sj::rtrim(sj::left(page.FORUM, CFILE_CHARS));
      m.focus = true;
      services.progress.status(MSG_ENTER_NAME);
    }
  } else {
    m.fill = std::string();
    page.CFILE[static_cast<std::size_t>(row + 1)].clear();
    services.progress.status("");
  }
  return m;
}

std::optional<std::string> SET_COPYDIR(SharedState& state, Services& services, const std::string& picked) {
  if (picked.empty()) return std::nullopt;
  if (fs::Error why = folder_problem(picked)) {
    services.dialogs.tell(std::string(MSG_FOLDER_REFUSED) + "\n\n" + shown_name(picked) + "\n" + why.message);
    return std::nullopt;
  }
  std::string folder = picked;
  // Capitals, as the table shows save folders, but only where the capital name is
  // the same folder: on a file system that tells letter case apart the
  // upper-cased path would name another (usually missing) folder.
  std::string upper = sj::upper(picked);
  if (upper != picked) {
    auto a = fs::to_native(picked), b = fs::to_native(upper);
    std::error_code ec;
    if (a && b && std::filesystem::exists(*b, ec) && std::filesystem::equivalent(*a, *b, ec) && !ec)
      folder = upper;
  }
  const std::string forum = current_page(state).FORUM;
  const std::string field = copydir_field(folder);
  // Set directly as well, because the loop below stops at PAGECOUNT and the clamped current page
  // may lie beyond it.
  current_page(state).COPYDIR = field;
  for (int i = 1; i <= state.PAGECOUNT && i <= MAXPAGE; ++i)
    if (state.PAGES[static_cast<std::size_t>(i)].FORUM == forum) state.PAGES[static_cast<std::size_t>(i)].COPYDIR = field;
  return field;
}

}  // namespace qovrim::engine
