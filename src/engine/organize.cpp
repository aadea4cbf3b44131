#include "engine/organize.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "engine/archive_check.h"
#include "engine/history.h"
#include "engine/table_support.h"
#include "fs/fs.h"
#include "lzh/api/lha_api.h"
#include "text/cp932.h"

namespace qovrim::engine {

namespace {

StepHook g_step_hook = nullptr;

void step(const char* what) {
  if (g_step_hook) g_step_hook(what);
}

// A CP932 message text on its way to the screen: carriage returns become
// line ends there.
std::string screen(std::string_view cp932) {
  std::string out = sj::to_utf8_lossy(cp932);
  std::replace(out.begin(), out.end(), '\r', '\n');
  return out;
}

// The organizing button and the unmarked-log deletion share their frame:
// check the page shown, list the targets under the question, and run only
// on OK, with the wait cursor on throughout.
RunReport checked_run(SharedState& state, Services& services, const PageEntry& entry, const char* question,
                      int list_mode, RunReport (*run)(SharedState&, Services&), const char* done) {
  RunReport report;
  services.progress.busy(true);
  report.check = CHECK_PAGE(state, services, entry);
  if (!report.check.ok()) {
    report.result = RunResult::CheckFailed;
    services.progress.busy(false);
    return report;
  }
  std::string text = sj::sjis(question) + "\r\r";
  LIST_TARGETS(state, list_mode, text);
  if (services.dialogs.ask(screen(text), Buttons::OkCancel, Icon::Exclamation) != Answer::Ok) {
    report.result = RunResult::Cancelled;
    services.progress.busy(false);
    return report;
  }
  RunReport result = run(state, services);
  result.check = report.check;
  // A run the busy archiver refused did nothing: it never ends as finished.
  services.progress.status(result.result == RunResult::ArchiverBusy ? result.error : std::string(done));
  services.progress.busy(false);
  return result;
}

std::string u8(std::string_view cp932) { return sj::to_utf8_lossy(cp932); }

// The index files NifTerm keeps beside a log, by forum kind.
std::vector<std::string> index_extensions(const std::string& forum) {
  if (is_hp(forum)) return {".HIX"};
  if (is_patio(forum)) return {".PIX", ".OPX"};
  return {".IDX", ".OIX"};
}

// Removes the index files of a log; a missing one is no error.
fs::Error remove_index_files(const std::string& folder, const std::string& rname, const std::string& forum) {
  const std::string base = sj::left(rname, sj::length(rname) >= 4 ? sj::length(rname) - 4 : 0);
  for (const auto& ext : index_extensions(forum)) {
    step("remove index file");
    fs::Error e = fs::remove(fixed_file(folder, base + ext));
    if (e && e.kind != fs::ErrorKind::FileNotFound && e.kind != fs::ErrorKind::PathFileAccess) return e;
  }
  return {};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The question list of the raw-log and UPLOAD deletions: name and tab, three
// to a line, at most 31 names and "など".
void list_names(const std::vector<std::string>& names, std::string& text) {
  int count = 0;
  for (const auto& n : names) {
    text += n + "\t";
    ++count;
    if (count > 30) {
      text += sj::sjis("など");
      break;
    }
    if (count % 3 == 0) text += "\r";
  }
}

// Are two paths the same file on disk (a hard link left by a run that was
// interrupted)?
bool same_file(const std::string& a, const std::string& b) {
  auto na = fs::to_native(a), nb = fs::to_native(b);
  if (!na || !nb) return false;
  std::error_code ec;
  bool same = std::filesystem::equivalent(*na, *nb, ec);
  return !ec && same;
}

// Gives the log a second name, the dated member name, in its own folder: a
// hard link where the file system has them, else a flushed copy. The log
// keeps its own name throughout, so an interrupted run never leaves it
// under the dated name only.
fs::Error make_working_file(const std::string& source, const std::string& working) {
  auto ns = fs::to_native(source), nw = fs::to_native(working);
  if (!ns || !nw) return fs::error_from(std::make_error_code(std::errc::invalid_argument), working);
  std::error_code ec;
  std::filesystem::create_hard_link(*ns, *nw, ec);
  if (!ec) return {};
  if (fs::exists(working)) return fs::error_from(ec, working);
  if (fs::Error e = fs::copy_file(source, working)) {
    ignore_error(fs::remove(working));  // the copy failed: any part of it goes
    return e;
  }
  // The member takes the log's time, as with a second name.
  auto when = std::filesystem::last_write_time(*ns, ec);
  if (!ec) std::filesystem::last_write_time(*nw, when, ec);
  return fs::sync_file(working);
}

bool terminal_text_ok(const std::string& utf8, std::string* cp932) {
  auto r = sj::from_utf8(utf8);
  if (!r.ok) return false;
  *cp932 = r.text;
  return true;
}

}  // namespace

void set_step_hook(StepHook hook) { g_step_hook = hook; }

// ---------------------------------------------------------------- names


std::string dated_name(const std::string& forum, const std::string& rname_in, const std::string& date) {
  const std::string rname = sj::rtrim(rname_in);
  const std::string datepart = sj::mid(date, 6, 2) + sj::mid(date, 9, 2) + ".LOG";
  if (is_board(forum)) {
    if (sj::length(rname) == rname.size()) return sj::left(rname, 3) + "_" + datepart;
    return sj::sjis("旧") + sj::mid(rname, 7, 2) + datepart;
  }
  if (begins_with(rname, "OR")) return "OR" + sj::mid(rname, 7, 2) + datepart;
  return "R" + sj::mid(rname, 5, 2) + "_" + datepart;
}

namespace {

// CFILE with its first "%T" as YYMM.
std::string archive_base(const FORUMPAGE& page, int row, const std::string& date) {
  std::string base = sj::rtrim(page.CFILE[static_cast<std::size_t>(row)]);
  if (auto at = sj::instr(base, "%T"); at > 0) {
    std::size_t b = sj::byte_of_char(base, CharPos{at}).get();
    base.replace(b, 2, sj::mid(date, 3, 2) + sj::mid(date, 6, 2));
  }
  return base;
}

}  // namespace

std::string archive_path(const FORUMPAGE& page, int row, const std::string& date) {
  return fs::join(sj::rtrim(page.COPYDIR), archive_base(page, row, date) + ".LZH");
}

bool history_exists(const SharedState& state) { return fs::is_file(state.history_path()); }

// ---------------------------------------------------------------- lists

void LIST_TARGETS(const SharedState& state, int mode, std::string& text) {
  for (int i = 1; i <= state.PAGECOUNT && i <= MAXPAGE; ++i) {
    const FORUMPAGE& p = state.PAGES[static_cast<std::size_t>(i)];
    std::string labels;
    bool any = false;
    const int rows = std::clamp<int>(p.RCOUNT, 0, ROWS_PER_PAGE);
    for (int j = 1; j <= rows; ++j) {
      const bool marked = p.HOZON[j] != 0;
      if ((mode == 0) != marked || p.HELD[j]) continue;
      const std::string& n = p.RNAME[j];
      std::string label;
      if (is_board(p.FORUM) || begins_with(n, "OR")) {
        std::size_t dot = sj::instr(n, ".");
        label = dot > 0 ? sj::left(n, dot - 1) : n;
      } else {
        label = sj::mid(n, 5, 2);
      }
      labels += label + " ";
      any = true;
    }
    if (!any) continue;
    text += p.FORUM + "\t";
    if (sj::length(p.FORUM) < 7) text += "\t";
    text += labels + "\r";
  }
}

// ---------------------------------------------------------------- closed rooms

bool DROP_OLDROOM(SharedState& state, Services& services, const std::string& forum, const std::string& file) {
  std::size_t dot = sj::instr(file, ".");
  std::string digits = dot > 3 ? sj::mid(file, 3, dot - 3) : sj::mid(file, 3);
  const double room = sj::leading_value(digits);

  const std::string folder = forum_folder(state, forum);
  const std::string list_path = fixed_file(folder, OLDRLIST_FILE);
  auto data = fs::read_all(list_path);
  if (!data) {
    if (data.error.kind == fs::ErrorKind::FileNotFound || data.error.kind == fs::ErrorKind::PathNotFound) return true;
    services.dialogs.tell(data.error.message);
    return false;
  }
  std::string kept;
  for (const auto& line : split_lines(*data)) {
    std::string t = sj::ltrim(line);
    std::size_t blank = t.find(' ');
    if (t.empty() || blank == std::string::npos) {
      services.dialogs.tell("閉鎖会議室の一覧を読めない行があるため変更しませんでした: " + u8(list_path) + " 「" + u8(line) +
                            "」");
      return false;
    }
    if (sj::leading_value(t.substr(0, blank)) != room) kept += line + "\r\n";
  }
  const std::string work = fs::join(folder, OLDRLIST_WORK);
  step("write OLDRLIST.RNW");
  if (fs::Error e = fs::write_atomic(work, kept)) {
    services.dialogs.tell(e.message);
    ignore_error(fs::remove(work));  // the list stays as it was; the message says why
    return false;
  }
  step("rename OLDRLIST.RNW");
  if (fs::Error e = fs::rename(work, list_path)) {
    services.dialogs.tell(e.message);
    ignore_error(fs::remove(work));  // the list stays as it was; the message says why
    return false;
  }
  if (kept.empty()) {
    step("remove empty OLDRLIST.DAT");
    ignore_error(fs::remove(list_path));  // an empty list reads as no list
  }
  return true;
}

// ---------------------------------------------------------------- the organizing run

RunReport ORGANIZE(SharedState& state, Services& services, const PageEntry& entry) {
  RunReport report;
  if (TERMINAL_RUNNING(services)) {
    services.dialogs.tell(TERMINAL_RUNNING_MESSAGE);
    report.result = RunResult::TerminalRunning;
    return report;
  }
  return checked_run(state, services, entry, MSG_ORGANIZE_QUESTION, 0, ARCHIVE_LOGS, MSG_ORGANIZE_DONE);
}

RunReport ARCHIVE_LOGS(SharedState& state, Services& services) {
  RunReport report;
  if (lzh::LhaGetRunning()) {
    report.error = lzh::LhaBusyMessage();
    services.dialogs.tell(report.error);
    report.result = RunResult::ArchiverBusy;
    return report;
  }
  const std::string date = services.clock.date_text();
  const std::string time = services.clock.time_text();
  const std::string history = state.history_path();
  step("history header");
  if (fs::Error e = fs::append(history, history_header(date, time) + "\r\n")) {
    services.dialogs.tell(e.message);
    report.result = RunResult::Stopped;
    report.error = e.message;
    return report;
  }

  auto fail = [&](const std::string& forum, const std::string& rname, const std::string& reason) {
    std::string text = std::string(MSG_COMPRESS_FAILED) + "\n\n" + u8(forum) + " " + u8(rname);
    if (!reason.empty()) text += "\n" + reason;
    services.dialogs.tell(text);
    ++report.failed;
    report.failures.push_back(u8(forum) + " " + u8(rname) + ": " + (reason.empty() ? MSG_COMPRESS_FAILED : reason));
  };
  auto stop = [&](const std::string& message) {
    services.dialogs.tell(message);
    report.result = RunResult::Stopped;
    report.error = message;
  };

  for (int i = 1; i <= state.PAGECOUNT && i <= MAXPAGE && report.result != RunResult::Stopped; ++i) {
    FORUMPAGE& page = state.PAGES[static_cast<std::size_t>(i)];
    const int rows = std::clamp<int>(page.RCOUNT, 0, ROWS_PER_PAGE);
    for (int j = 1; j <= rows; ++j) {
      if (page.HOZON[j] == 0 || page.HELD[j]) continue;
      const std::string forum = sj::rtrim(page.FORUM);
      const std::string rname = sj::rtrim(page.RNAME[j]);
      const std::string folder = forum_folder(state, forum);
      const std::string source = fs::join(folder, rname);
      std::string dated = dated_name(forum, rname, date);
      // The save folder passes the archive names' check before anything
      // is asked or changed (a control character would cut the path).
      if (std::string why = folder_problem(sj::rtrim(page.COPYDIR)); !why.empty()) {
        fail(forum, rname, "保存ディレクトリ " + shown_name(sj::rtrim(page.COPYDIR)) + " は使えません（" + why + "）");
        continue;
      }

      if (state.FNAME_IN) {
        const std::string prompt = screen(forum + "\r\r " + page.RNAME[j]);
        const std::string suggestion = u8(dated.substr(0, dated.find('.')));
        for (;;) {
          auto answer = services.dialogs.input(prompt, MSG_NAME_TITLE, suggestion);
          if (!answer) break;
          std::string typed;
          if (!terminal_text_ok(*answer, &typed)) {
            services.dialogs.tell("シフトJISで表せない文字は使えません: " + *answer);
            continue;
          }
          if (sj::trim(typed).empty()) break;
          std::string name = sj::rtrim(sj::left(typed, 8)) + ".LOG";
          std::string why = name_problem(name);
          if (!why.empty()) {
            services.dialogs.tell("このファイル名は使えません（" + why + "）: " + u8(name));
            continue;
          }
          dated = name;
          break;
        }
      }

      // Everything that could refuse the log is checked before the log
      // gets its second name.
      const std::string archive = archive_path(page, j, date);
      const std::string base = archive_base(page, j, date);
      // A blank name (a page of the saved table never shown) would make a
      // nameless hidden archive.
      if (sj::trim(base).empty()) {
        fail(forum, rname, "書庫名がありません");
        continue;
      }
      // "." + ".LZH" would read as a name going up.
      if (std::string why = sj::trim(base) == "." ? "「.」だけの名前は使えません" : name_problem(base + ".LZH");
          !why.empty()) {
        fail(forum, rname, "書庫名 " + u8(base) + ".LZH は使えません（" + why + "）");
        continue;
      }
      if (!fs::is_absolute(archive)) {
        const std::string copydir = sj::rtrim(page.COPYDIR);
        fail(forum, rname, copydir.empty() ? "保存ディレクトリが設定されていません"
                                           : "保存ディレクトリ " + u8(copydir) + " は相対パスです（絶対パスで指定してください）");
        continue;
      }
      if (!fs::is_file(source)) {
        fail(forum, rname, "ログがありません: " + u8(source));
        continue;
      }
      // A second name of this very log is what an interrupted run leaves.
      const std::string working = fs::join(folder, dated);
      if (fs::exists(working)) {
        if (same_file(working, source)) {
          step("remove stale working file");
          ignore_error(fs::remove(working));  // a link made earlier; making it again reports a failure
        } else {
          stop(fs::error_from(std::make_error_code(std::errc::file_exists), working).message);
          break;
        }
      }
      if (archive_has_member(archive, dated)) {
        fail(forum, rname,
             "書庫 " + u8(archive) + " にはすでに " + u8(dated) + " があります（別の名前を手動で入力してください）");
        continue;
      }
      step("link working file");
      if (fs::Error e = make_working_file(source, working)) {
        fail(forum, rname, e.message);
        continue;
      }

      services.progress.status(u8(forum) + " " + u8(page.RNAME[j]) + "  処理中");
      services.progress.pump();
      lzh::LhaSetBackGroundMode(0);
      lzh::LhaSetCursorMode(1);
      std::string buffer(80, ' ');
      step("archive");
      const int rc = lzh::LHA("a " + lzh::lha_quote(archive) + " " + lzh::lha_quote(working), buffer, 80);
      buffer.clear();
      services.progress.pump();

      std::string why;
      if (rc != 0) {
        const lzh::Error e = lzh::LhaLastError();
        why = e.kind == lzh::ErrorKind::SameName
                  ? "書庫 " + u8(archive) + " にはすでに " + u8(dated) + " があります"
                  : "書庫 " + u8(archive) + " に追加できませんでした（" + lzh::japanese_reason(e) + "）";
      } else {
        ignore_error(fs::sync_file(archive));  // the read-back below decides
        why = verify_member(archive, dated, source);
      }
      if (!why.empty()) {
        step("remove working file");
        ignore_error(fs::remove(working));  // a link to the log, which is kept
        fail(forum, rname, why);
        continue;
      }

      bool remove_log = true;
      if (state.KAKUNIN) {
        const std::string q = std::string(MSG_DELETE_QUESTION) + "\n\n" + u8(forum) + " " + u8(page.RNAME[j]);
        remove_log = services.dialogs.ask(q, Buttons::YesNo, Icon::Exclamation) != Answer::No;
        // The question may wait for long while the terminal writes on into
        // the log: it is deleted only if it still is what the archive holds.
        if (remove_log) {
          if (std::string changed = verify_member(archive, dated, source); !changed.empty()) {
            step("remove working file");
            ignore_error(fs::remove(working));  // a link to the log, which is kept
            fail(forum, rname, std::string(MSG_CHANGED_SINCE_ARCHIVED) + "（" + changed + "）");
            continue;
          }
        }
      }
      step("remove working file");
      ignore_error(fs::remove(working));  // a link to the log; the next run removes a stale one
      if (remove_log) {
        step("remove log");
        fs::Error e = fs::remove(source);
        if (e && e.kind == fs::ErrorKind::PathFileAccess) {
          // Archived, but the log could not be deleted: it stays with its
          // index files and its closed-room line, and the user is told.
          const std::string where = u8(forum) + " " + u8(rname);
          services.dialogs.tell(std::string(MSG_NOT_DELETED) + "\n\n" + where + "\n" + e.message);
          ++report.failed;
          report.failures.push_back(where + ": " + MSG_NOT_DELETED + " (" + e.message + ")");
        } else if (e && e.kind != fs::ErrorKind::FileNotFound && e.kind != fs::ErrorKind::PathNotFound) {
          stop(e.message);
          break;
        } else {
          if (fs::Error ie = remove_index_files(folder, rname, forum);
              ie && ie.kind != fs::ErrorKind::PathNotFound) {
            stop(ie.message);
            break;
          }
          if (begins_with(rname, "OR")) DROP_OLDROOM(state, services, forum, rname);
          ++report.archived;
        }
      } else {
        ++report.kept;
      }
      step("history line");
      if (fs::Error e = fs::append(history, history_line(page.FORUM, page.RNAME[j], page.RLEN[j], archive) + "\r\n")) {
        stop(e.message);
        break;
      }
    }
  }
  return report;
}

// ---------------------------------------------------------------- deletion commands

RunReport DELETE_UNMARKED(SharedState& state, Services& services, const PageEntry& entry) {
  return checked_run(state, services, entry, MSG_DELETE_LOGS_QUESTION, 1, DELETE_LOGS, MSG_DELETE_LOGS_DONE);
}

RunReport DELETE_LOGS(SharedState& state, Services& services) {
  RunReport report;
  for (int i = 1; i <= state.PAGECOUNT && i <= MAXPAGE; ++i) {
    const FORUMPAGE& page = state.PAGES[static_cast<std::size_t>(i)];
    const int rows = std::clamp<int>(page.RCOUNT, 0, ROWS_PER_PAGE);
    for (int j = 1; j <= rows; ++j) {
      if (page.HOZON[j] != 0 || page.HELD[j]) continue;
      const std::string forum = sj::rtrim(page.FORUM);
      const std::string rname = sj::rtrim(page.RNAME[j]);
      const std::string folder = forum_folder(state, forum);
      step("remove log");
      fs::Error e = fs::remove(fs::join(folder, rname));
      if (!e) {
        ++report.deleted;
      } else if (e.kind == fs::ErrorKind::PathFileAccess) {
        // The log stays, and so do its index files.
        ++report.failed;
        report.failures.push_back(e.message);
        services.progress.pump();
        continue;
      } else if (e.kind != fs::ErrorKind::FileNotFound) {
        services.dialogs.tell(e.message);
        report.result = RunResult::Stopped;
        report.error = e.message;
        return report;
      }
      if (fs::Error ie = remove_index_files(folder, rname, forum)) {
        services.dialogs.tell(ie.message);
        report.result = RunResult::Stopped;
        report.error = ie.message;
        return report;
      }
      services.progress.pump();
    }
  }
  if (!report.failures.empty()) {
    std::string text = MSG_SOME_NOT_DELETED;
    for (const auto& f : report.failures) text += "\n" + f;
    services.dialogs.tell(text);
  }
  return report;
}

namespace {

// Deletes the files named, reporting those that could not be deleted.
void delete_files(Services& services, const std::string& folder, const std::vector<std::string>& names,
                  RunReport& report) {
  std::string failures;
  for (const auto& n : names) {
    step("remove file");
    if (fs::Error e = fs::remove(fs::join(folder, n))) {
      if (e.kind == fs::ErrorKind::FileNotFound) continue;
      ++report.failed;
      report.failures.push_back(e.message);
      failures += "\n" + e.message;
    } else {
      ++report.deleted;
    }
    services.progress.pump();
  }
  if (!failures.empty()) services.dialogs.tell(MSG_SOME_NOT_DELETED + failures);
}

std::vector<std::string> raw_logs(const SharedState& state, fs::Error* error) {
  std::vector<std::string> out;
  auto l = fs::list(state.LOGDIR, "*.LOG", fs::EntryKind::Files);
  if (error) *error = l.error;
  for (const auto& n : l.names)
    if (n.size() >= 6 && std::all_of(n.begin(), n.begin() + 6, is_digit)) out.push_back(n);
  return out;
}

}  // namespace

RunReport DELETE_RAW_LOGS(SharedState& state, Services& services) {
  RunReport report;
  fs::Error error;
  auto names = raw_logs(state, &error);
  if (error) {
    services.dialogs.tell(error.message);
    report.result = RunResult::Stopped;
    report.error = error.message;
    return report;
  }
  std::string text = sj::sjis(MSG_RAW_QUESTION) + "\r\r";
  list_names(names, text);
  if (services.dialogs.ask(screen(text), Buttons::OkCancel, Icon::Exclamation) != Answer::Ok) {
    report.result = RunResult::Cancelled;
    return report;
  }
  services.progress.busy(true);
  delete_files(services, state.LOGDIR, raw_logs(state, nullptr), report);
  services.progress.status(MSG_RAW_DONE);
  services.progress.busy(false);
  return report;
}

RunReport DELETE_UPLOAD(SharedState& state, Services& services) {
  RunReport report;
  auto folders = fs::list(state.LOGDIR, "UPLOAD", fs::EntryKind::Folders);
  if (folders.names.empty()) {
    report.result = RunResult::NoFolder;
    return report;
  }
  const std::string folder = fs::join(state.LOGDIR, folders.names.front());
  auto l = fs::list(folder, "*.STX", fs::EntryKind::Files);
  if (l.error) {
    if (l.error.kind == fs::ErrorKind::PathNotFound) {
      report.result = RunResult::NoFolder;
      return report;
    }
    services.dialogs.tell(l.error.message);
    report.result = RunResult::Stopped;
    report.error = l.error.message;
    return report;
  }
  std::string text = sj::sjis(MSG_UPLOAD_QUESTION) + "\r\r";
  list_names(l.names, text);
  if (services.dialogs.ask(screen(text), Buttons::OkCancel, Icon::Exclamation) != Answer::Ok) {
    report.result = RunResult::Cancelled;
    return report;
  }
  services.progress.busy(true);
  delete_files(services, folder, fs::list(folder, "*.STX", fs::EntryKind::Files).names, report);
  services.progress.status(MSG_UPLOAD_DONE);
  services.progress.busy(false);
  return report;
}

}  // namespace qovrim::engine
