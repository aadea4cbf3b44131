// The log folder survey: the forum table built from the forum folders below
// LOGDIR, and what the main window shows of one page of it.
//
// Every text here is CP932 (names, paths, room list lines); the window
// converts at the screen. Messages go through services.dialogs (UTF-8), the
// status line through services.progress.status(), the wait cursor through
// services.progress.busy().
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/messages.h"
#include "shell/forum_page.h"
#include "shell/services.h"
#include "shell/shared_state.h"

namespace qovrim::engine {

// How a survey ended. On the three limits the engine has already shown the
// limit message; the window then ends the program (QUIT_APP) and nothing is
// saved. The engine never ends the process itself.
enum class SurveyResult { Done, TooManyForums, TooManyPages1, TooManyPages2 };
inline bool survey_is_fatal(SurveyResult r) { return r != SurveyResult::Done; }

// ---------------------------------------------------------------- one page

// One row of the main window (controls of index 0..9).
struct RowView {
  bool visible = false;  // the page has a file for this row: show the four controls
  std::string name;      // lblRNAME: first 6 characters of a ROOM name, else the whole name
  std::string file;      // the whole file name (RNAME), for the label's tooltip
  std::string size;      // lblRLEN: "##,###,###,###" (0 gives "")
  bool checked = false;  // chkHOZON (a hidden row keeps the box state it had)
  std::string cfile;     // txtCFILE: the archive name, trailing blanks removed
};

struct PageView {
  int page = 0;                // the page shown (k)
  std::string copydir;         // lblCOPYDIR: COPYDIR of the page
  std::array<RowView, ROWS_PER_PAGE> rows{};
  std::vector<std::string> room_lines;  // List1: ROOMLIST.DAT, " ", "閉鎖会議室", OLDRLIST.DAT
};

// What a survey hands the window: the result, the entries of cmbFORUM
// (one per page, CP932) and page 1 as SHOW_PAGE(1) gives it.
struct SurveyOutcome {
  SurveyResult result = SurveyResult::Done;
  std::vector<std::string> combo;
  PageView view;
  std::vector<std::string> held;      // forums held for a line of QOVRIM.DT1 that could not be read (CP932)
  std::vector<std::string> left_out;  // folders and logs left out for their names, shown escaped (UTF-8)
};

// The survey (the survey button): wait cursor on; PAGES and FORUMNAMES blank;
// LOAD_SAVED; SURVEYED = 1; every forum folder of LOGDIR (not ".", "..",
// DOWNLOAD, UPLOAD, MAIL, BILL, NEW, CLIP, in any letter case, nor a name with
// a ".") in ascending byte order through SCAN_FORUM; PAGECOUNT, CURPAGE = 1;
// SHOW_PAGE(1); status "ログ調査終了しました"; wait cursor off. A forum folder
// that cannot be read is reported with the system's error text and left
// out. Folders and logs whose names CP932 cannot hold, or the saved table
// could not (";", control characters), are left out and listed in one
// message. Page lines of QOVRIM.DT1 that could not be read are reported in
// one message, and every forum they may belong to is held: its logs are
// unmarked and HELD until the user marks them. On Done the window fills cmbFORUM from `combo`, applies `view`,
// selects combo entry 0 when there is one (its handler, MOVE_PAGE(1), shows
// page 1 again) and enables its buttons. `boxes`: the row check boxes'
// states before (see SHOW_PAGE).
SurveyOutcome SURVEY(SharedState& state, Services& services,
                     const std::array<bool, ROWS_PER_PAGE>& boxes = {});

// Scans one forum folder (name relative to LOGDIR) and appends its pages
// after page_index, leaving it at the last page written. A forum folder
// that cannot be read shows its error and adds nothing (result Done). Logs
// whose names cannot be listed or stored are left out and named in one
// message.
SurveyResult SCAN_FORUM(SharedState& state, Services& services, int& page_index,
                        const std::string& forum);

// Looks a file up in SAVEDPAGES 1..PAGECOUNT (PAGECOUNT being the saved
// count while the survey runs). `folder` is in/out: a saved page of the same
// forum sets it; a file not found gets flag 1, the forum's own log folder
// (forum_folder) when folder is still blank, and the forum name's first 8
// characters as archive name.
void FIND_SAVED(const SharedState& state, const std::string& forum, const std::string& file,
                std::int16_t& flag, std::string& folder, std::string& name,
                const std::string& forum_folder);

// The entries of cmbFORUM: one per page 1..PAGECOUNT, the page's FORUM.
std::vector<std::string> combo_entries(const SharedState& state);

// ---------------------------------------------------------------- showing a page

// The data side of SHOW_PAGE(k). `boxes` are the check boxes' states before
// the page is shown: a box that goes from checked to unchecked runs the
// unmark step (the row's CFILE on page CURPAGE becomes empty), as on screen.
// Empties the status line. The window then sets its controls from the view
// with the check boxes' signals blocked (the unmark step has been applied
// here already, so the boxes' click handler must not run again).
PageView SHOW_PAGE(SharedState& state, Services& services, int k,
                   const std::array<bool, ROWS_PER_PAGE>& boxes = {});

}  // namespace qovrim::engine
