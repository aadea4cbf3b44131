// The saved forum table QOVRIM.DT1 in LOGDIR, and the exit step that writes
// it. CP932 text with CR LF line ends:
//   line 1  FORUMCOUNT in print form (" 5 ")
//   line 2  PAGECOUNT in print form
//   then one line per page: FORUM;COPYDIR;RCOUNT; and ten triples
//   RNAME;HOZON;CFILE; (texts without trailing blanks, numbers as " 3").
#pragma once

#include <string>

#include "engine/messages.h"
#include "engine/page.h"
#include "fs/fs.h"
#include "shell/services.h"
#include "shell/shared_state.h"

namespace qovrim::engine {

// Reads QOVRIM.DT1 into SAVEDPAGES and sets FORUMCOUNT and PAGECOUNT to its
// first two lines. A missing, empty or unreadable file, or one whose count
// lines are not numbers in range or that has more page lines than MAXPAGE,
// gives FORUMCOUNT = PAGECOUNT = 0 and all-blank SAVEDPAGES, with no
// message; returns whether a table was loaded. A page line that does not
// read as the format says (not exactly 33 fields, a number field that is no
// number, a control character, an archive name of more than 8 characters)
// is never read in part: its page stays a blank saved page and the line
// goes to SAVEDFAULTS, for the survey to report and to hold its forum.
bool LOAD_SAVED(SharedState& state);

// Writes PAGES 1..PAGECOUNT to QOVRIM.DT1, replacing the old file
// atomically. The error (system text and path) when it could not be
// written; a table with a field that the file cannot hold (";", a control
// character) is not written, and the error names the field.
fs::Error SAVE_TABLE(const SharedState& state);

// The file's bytes as SAVE_TABLE writes them (also one page line alone).
std::string table_text(const SharedState& state);
std::string page_line(const FORUMPAGE& page);

// The exit button, as far as the table is concerned. SURVEYED 0: Quit with
// no question. Otherwise asks "ディレクトリ情報をセーブしますか？" (Yes/No/Cancel,
// question icon). Yes: CHECK_PAGE on the page shown, and SAVE_TABLE when
// it passes; a save error shows the system's error text and gives Stay.
// Then Quit (also when the check failed: nothing is written). No: Quit.
// Cancel: Stay. On Quit the window calls QUIT_APP.
enum class ExitStep { Quit, Stay };
ExitStep EXIT_SAVE(SharedState& state, Services& services, const PageEntry& entry);

}  // namespace qovrim::engine
