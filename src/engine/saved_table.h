// The saved forum table QOVRIM.DT1 in LOGDIR, and the exit step that writes
// it. CP932 text with CR LF line ends:
//   line 1  FORUMCOUNT in print form (" 5 ")
//   line 2  PAGECOUNT in print form
//   then one line per page: FORUM;COPYDIR;RCOUNT; and ten triples
//   RNAME;HOZON;CFILE; (texts without trailing blanks, numbers as " 3").
#pragma once

#include <string>

#include "engine/page.h"
#include "fs/fs.h"
#include "shell/services.h"
#include "shell/shared_state.h"

namespace qovrim::engine {

inline constexpr const char* MSG_SAVE_QUESTION = "ディレクトリ情報をセーブしますか？";

// Reads QOVRIM.DT1 into SAVEDPAGES and sets FORUMCOUNT and PAGECOUNT to its
// first two lines. A missing, empty, unreadable or malformed file (a page
// line with fewer than 33 fields, more page lines than MAXPAGE, counts out
// of range) gives FORUMCOUNT = PAGECOUNT = 0 and all-blank SAVEDPAGES, with
// no message. Returns whether a table was loaded.
bool LOAD_SAVED(SharedState& state);

// Writes PAGES 1..PAGECOUNT to QOVRIM.DT1, replacing the old file
// atomically. The error (system text and path) when it could not be written.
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
