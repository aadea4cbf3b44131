// The main window's page of the forum table as the engine sees it: the page
// check, page changes, marking a row and choosing the save folder.
//
// The window hands in what its row controls hold (PageEntry); the engine
// updates PAGES and returns what to show. Texts are CP932.
#pragma once

#include <array>
#include <optional>
#include <cstddef>
#include <string>
#include <string_view>

#include "engine/messages.h"
#include "fs/fs.h"
#include "engine/survey.h"

namespace qovrim::engine {

// Archive names have at most 8 characters, a double-byte character
// counting as one.
inline constexpr std::size_t CFILE_CHARS = 8;

// Why a text cannot be a field of QOVRIM.DT1, whose fields end at ";" and
// whose lines end at CR LF: a ";" or a control character in it. BadInput
// with the reason (UTF-8) as its message; no error when it can be stored.
// (Names typed on the page, folder and file names that go into the table.)
fs::Error field_problem(std::string_view cp932);

// What the ten rows of the page shown hold at this moment.
struct PageEntry {
  std::array<bool, ROWS_PER_PAGE> checked{};       // chkHOZON (0..9)
  std::array<std::string, ROWS_PER_PAGE> names{};  // txtCFILE texts, CP932
};

// The entry of page CURPAGE as PAGES holds it (marks, names trimmed): for
// callers without a window (the command-line face).
PageEntry entry_from_table(const SharedState& state);

// Result of CHECK_PAGE. result 0: the page is good and its names have been
// copied into CFILE of page CURPAGE. Otherwise `row` (0..9) is the faulty
// name box (the window puts the focus there) and `message` (UTF-8) is what
// the engine put in the status line.
struct CheckResult {
  int result = 0;
  int row = -1;
  std::string message;
  bool ok() const { return result == 0; }
};

// The check of the archive names on the page shown: for each checked row
// 1..RCOUNT the name, trimmed, must not be empty ("ファイル名を入力してください"),
// "%T" must not start after character 5 ("ファイル名をチェックしてください"), it
// must have at most 8 characters (a double-byte character counting as one;
// a longer name is refused, never cut), and it must be usable as a file
// name (no separators, "..", characters a file name cannot hold, device
// names, ";"; the message says which). An unchecked row's text must only
// be one the saved table can hold (no ";", no control character).
CheckResult CHECK_PAGE(SharedState& state, Services& services, const PageEntry& entry);

// A page change: cmbFORUM selection (target = selected index + 1), the
// previous-page button (target = CURPAGE - 1) and the next-page button
// (target = CURPAGE + 1). A target outside 1..PAGECOUNT does nothing
// (moved false, check passed). Otherwise CHECK_PAGE; when it passes,
// CURPAGE = target and `view` is SHOW_PAGE(target). When it fails, the page
// stays: the window selects combo entry CURPAGE - 1 again and focuses
// check.row.
struct PageMove {
  bool moved = false;
  CheckResult check;
  std::optional<PageView> view;
};
PageMove MOVE_PAGE(SharedState& state, Services& services, const PageEntry& entry, int target);

// The click of chkHOZON(row), row 0..9: HOZON of page CURPAGE takes the
// box's value, and the row is held no longer. Checked with SHOWING 0:
// `fill` is the first 8 characters of the page's forum name (trailing
// blanks removed), the window puts it in txtCFILE(row) and the focus
// there; status "ファイル名を入力してください".
// Checked with SHOWING 1: nothing more. Unchecked: CFILE of the row becomes
// empty, `fill` is "" and the status line is emptied.
struct RowMark {
  std::optional<std::string> fill;  // new text for txtCFILE(row), when set
  bool focus = false;               // put the focus on txtCFILE(row)
};
RowMark MARK_ROW(SharedState& state, Services& services, int row, bool checked);

// The save-folder choice after the directory picker returned `picked`
// (PICKDIR; empty = cancelled: nothing changes, returns nullopt). Stores
// the folder as COPYDIR of page CURPAGE and of every page of the same
// forum, and returns the text for lblCOPYDIR. The folder is upper-cased
// only where the file system does not tell letter case apart (the upper-
// cased name is the same folder); a longer path than the field's 80
// characters is kept whole. A folder that the saved table cannot hold
// (";", control characters) or whose folder names would not pass as
// archive names is refused with a message, and nothing changes (nullopt).
std::optional<std::string> SET_COPYDIR(SharedState& state, Services& services,
                                       const std::string& picked);

}  // namespace qovrim::engine
