// The organizing run (archive the marked logs under dated member names,
// then delete them with their index files) and the deletion commands of the
// option menu: unmarked logs, raw dated logs, UPLOAD files.
//
// Every function here is a whole window handler: the window calls it with
// its busy state on (the seven buttons disabled) and shows the result.
// Questions go through services.dialogs, progress through
// services.progress (status line, wait cursor, an event-loop pass between
// files). The run never deletes a log before the archive that holds it has
// been read back and found to hold the member with the log's size and CRC;
// any failure leaves the log under its own name with its index files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/messages.h"
#include "engine/page.h"
#include "fs/fs.h"
#include "shell/services.h"
#include "shell/shared_state.h"

namespace qovrim::engine {

enum class RunResult {
  Done,             // the run went through (see failed for logs that were kept)
  TerminalRunning,  // refused: NifTerm runs (message shown, nothing done)
  CheckFailed,      // CHECK_PAGE failed: message in the status line, focus check.row
  Cancelled,        // the confirmation was answered Cancel: nothing done
  ArchiverBusy,     // "NAME が書庫を使用中です…" shown (also in `error`): nothing written
  Stopped,          // an unexpected error ended the loop (message shown); later logs untouched
  Interrupted,      // stopped by the user (中止): logs archived until then are done, the others untouched
  NoFolder,         // UPLOAD deletion: there is no UPLOAD folder (no message)
};

struct RunReport {
  RunResult result = RunResult::Done;
  CheckResult check;
  int archived = 0;  // archived and deleted with their index files
  int kept = 0;      // archived and kept under their own names (deletion answered No)
  int failed = 0;    // not archived (or not deleted), kept under their own names
  int deleted = 0;   // deletion commands: files deleted
  int marked = 0;    // the organizing run: logs it was to archive
  std::vector<std::string> failures;  // one UTF-8 line per failure
  std::string error;                  // UTF-8: the message that stopped the run
};

// ---------------------------------------------------------------- the organizing run

// The organizing button: TERMINAL_RUNNING first ("NifTerm を終了してから
// ログ整理して下さい"); wait cursor; CHECK_PAGE(entry); the question
// "ログ整理を開始します、いいですか？" with LIST_TARGETS(0) (OK/Cancel);
// ARCHIVE_LOGS; status "ログ整理終了しました" whenever ARCHIVE_LOGS returned.
// The options are state.KAKUNIN and state.FNAME_IN.
RunReport ORGANIZE(SharedState& state, Services& services, const PageEntry& entry);

// The archiving loop over PAGES 1..PAGECOUNT, rows 1..RCOUNT with HOZON != 0
// and not HELD, in order. A save folder that fs::name_problem would refuse
// in any of its folder names, or that holds a control character, fails its
// logs before anything is asked or changed. Writes the run header to
// QOVRIM.LOG; then per log, in order: the dated member name (or the one
// typed when FNAME_IN), the archive COPYDIR\CFILE.LZH with the first "%T"
// as YYMM, and the checks. All logs bound for one archive then go in with
// one LHA "a" (one new archive, every new member compared with its log,
// one rename); a log the archiver leaves out fails alone. Last, per
// archived log in order: the KAKUNIN question, deletion of the log and its
// index files, DROP_OLDROOM for OR logs, and the log's history line.
//
// Progress goes to services.progress (step: "n / N", the log, the bytes;
// pump at least every 100 ms). When cancel_requested turns true the run
// stops at the next safe point: before a log is checked, before an
// archive is written, or inside the archiver, which then drops its new
// archive. Logs of archives written before are finished; every other log
// stays untouched under its own name (Interrupted).
RunReport ARCHIVE_LOGS(SharedState& state, Services& services);

// Appends to `text` (CP932) one line per page holding logs of the kind asked
// for: mode 0 marked logs, any other mode unmarked ones. Line: FORUM, a tab,
// a second tab when FORUM is shorter than 7 characters, each label and a
// blank, a carriage return. Labels: HP/PATIO and OR logs the name up to its
// first "."; others characters 5 and 6. HELD logs are listed in neither.
void LIST_TARGETS(const SharedState& state, int mode, std::string& text);

// Removes the closed room of `file` (OR000123.TXT: room 123) from
// LOGDIR\forum\OLDRLIST.DAT: every line whose leading number equals the
// room number goes; the new list is written to OLDRLIST.RNW and renamed over
// OLDRLIST.DAT (removed when it becomes empty). A missing list ends it
// silently; a line it cannot read (empty, no blank after the number)
// shows a message and leaves the list unchanged. Returns false then.
bool DROP_OLDROOM(SharedState& state, Services& services, const std::string& forum,
                  const std::string& file);

// ---------------------------------------------------------------- deletion commands

// "会議室別のログを削除": wait cursor; CHECK_PAGE(entry); the question
// "ログを削除します、準備いいですか？" with LIST_TARGETS(1); DELETE_LOGS; status
// "ログ削除終了しました".
RunReport DELETE_UNMARKED(SharedState& state, Services& services, const PageEntry& entry);

// The deletion loop: every log with HOZON 0 that is not HELD, and its index
// files. Nothing is archived, no history line, OLDRLIST.DAT untouched.
RunReport DELETE_LOGS(SharedState& state, Services& services);

// "生ログの削除": the files LOGDIR\*.LOG whose first six characters are
// digits (960601.LOG), listed in the question (three to a line, at most
// 31 names and "など"), deleted on OK; status "生ログ削除を終了しました".
RunReport DELETE_RAW_LOGS(SharedState& state, Services& services);

// "UPLOADファイルの削除": the files LOGDIR\UPLOAD\*.STX, listed the same way,
// deleted on OK; status "UPLOADファイル削除を終了しました". No UPLOAD folder:
// NoFolder, silently.
RunReport DELETE_UPLOAD(SharedState& state, Services& services);

// ---------------------------------------------------------------- names and paths

// The dated member name of a log: HP/PATIO "HPT_0615.LOG" (a name with
// double-byte characters "旧" + characters 7-8 + "0615.LOG"), ROOM07.TXT
// "R07_0615.LOG", OR000123.TXT "OR230615.LOG". `date` is "YYYY-MM-DD".
std::string dated_name(const std::string& forum, const std::string& rname, const std::string& date);

// The archive path COPYDIR\CFILE.LZH (both trailing blanks removed), the
// first "%T" replaced by YYMM of `date`.
std::string archive_path(const FORUMPAGE& page, int row, const std::string& date);

// Why a name cannot become a file name: fs::name_problem.
using fs::name_problem;

// The history window's menu item: does LOGDIR\QOVRIM.LOG exist? (When not,
// the window shows MSG_NO_HISTORY.)
bool history_exists(const SharedState& state);

}  // namespace qovrim::engine
