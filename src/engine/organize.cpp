#include "engine/organize.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <type_traits>

#include "engine/archive_check.h"
#include "engine/history.h"
#include "engine/member_names.h"
#include "engine/recovery.h"
#include "engine/table_support.h"
#include "fs/fs.h"
#include "lzh/api/lha_api.h"
#include "shell/aside.h"
#include "text/cp932.h"

namespace qovrim::engine {

namespace {

void step(const Services& services, const char* what) { run_step(services, what); }

// A step that may wait on the disk (a large file's deletion, a flush, an
// archive read back), run beside the window so that it keeps being served.
template <class F>
auto aside(Progress& progress, F&& work) -> decltype(work()) {
  if constexpr (std::is_void_v<decltype(work())>) {
    progress.run_aside([&] { work(); });
  } else {
    decltype(work()) out{};
    progress.run_aside([&] { out = work(); });
    return out;
  }
}

// A CP932 message text on its way to the screen: carriage returns become
// line ends there.
std::string screen(std::string_view cp932) {
  std::string out = sj::to_utf8_lossy(cp932);
  std::replace(out.begin(), out.end(), '\r', '\n');
  return out;
}

// The status line after a run the user stopped: how many of the marked
// logs went into their archives.
std::string interrupted_text(const RunReport& r) {
  return std::string(MSG_ORGANIZE_INTERRUPTED) + "（" + std::to_string(r.archived + r.kept) + " / " +
         std::to_string(r.marked) + " 件を保存しました）";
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
  // A run refused as busy (the archiver, or another run in this log
  // folder) did nothing: it never ends as finished.
  const bool refused = result.result == RunResult::ArchiverBusy ||
                       (result.result == RunResult::Stopped && result.error == MSG_RUN_IN_PROGRESS);
  services.progress.status(refused                                   ? result.error
                           : result.result == RunResult::Interrupted ? interrupted_text(result)
                                                                      : std::string(done));
  services.progress.busy(false);
  return result;
}

std::string u8(std::string_view cp932) { return sj::to_utf8_lossy(cp932); }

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
  // [recovery] What a killed run's atomic writes left beside the lists.
  remove_stale_temporaries(work);
  remove_stale_temporaries(list_path);
  step(services, "write OLDRLIST.RNW");
  if (fs::Error e = aside(services.progress, [&] { return fs::write_atomic(work, kept); })) {
    services.dialogs.tell(e.message);
    ignore_error(fs::remove(work));  // the list stays as it was; the message says why
    return false;
  }
  step(services, "rename OLDRLIST.RNW");
  if (fs::Error e = aside(services.progress, [&] { return fs::rename(work, list_path); })) {
    services.dialogs.tell(e.message);
    ignore_error(fs::remove(work));  // the list stays as it was; the message says why
    return false;
  }
  if (kept.empty()) {
    step(services, "remove empty OLDRLIST.DAT");
    ignore_error(aside(services.progress, [&] { return fs::remove(list_path); }));  // an empty list reads as no list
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

namespace {

// One marked log on its way through the run.
struct Target {
  FORUMPAGE* page = nullptr;
  int row = 0;
  std::string forum, rname, folder, source, dated, working, archive;
  enum class State {
    Waiting,   // its dated name is the working file of a log before it, bound for another archive
    Linked,    // has its working file, waits for its archive
    Archived,  // its member is in the archive and matches the log
    Over,      // finished, failed or left untouched
  };
  State state = State::Linked;
  bool copied = false;  // the working file is a copy, not a second name
  // Why it was not archived, shown at its turn in the last pass (in the
  // order of the logs, between the deletion questions of the others).
  std::string failure;
  bool stops = false;    // the failure ends the run there
  bool handled = false;  // its last pass is done
  // [recovery] The archive already held the log under `dated` (a run
  // killed before the deletion): no working file, no archive write.
  bool already = false;
  std::string line;      // its history line
};

struct Target;
std::string add_command_line(const std::string& archive, const std::vector<Target*>& batch);

// The window is served at least this often while the archiver works.
constexpr auto kStepEvery = std::chrono::milliseconds(40);

// ARCHIVE_LOGS in its three passes: check every marked log and give it its
// working file; write each archive once; finish every archived log.
class ArchiveRun {
 public:
  ArchiveRun(SharedState& state, Services& services)
      : state_(state), services_(services), date_(services.clock.date_text()), history_(state.history_path()) {}

  RunReport run() {
    if (lzh::LhaGetRunning()) {
      report_.error = lzh::LhaBusyMessage();
      services_.dialogs.tell(report_.error);
      report_.result = RunResult::ArchiverBusy;
      return report_;
    }
    // One organizing run per log folder at a time: a second one (another
    // qovrim-cli, or the window beside it) would take the first one's
    // journal for a killed run's and its working files for leftovers.
    if (!run_lock_.acquire(state_.LOGDIR)) {
      stop(MSG_RUN_IN_PROGRESS);
      return report_;
    }
    for (int i = 1; i <= state_.PAGECOUNT && i <= MAXPAGE; ++i) {
      const FORUMPAGE& page = state_.PAGES[static_cast<std::size_t>(i)];
      for (int j = 1; j <= std::clamp<int>(page.RCOUNT, 0, ROWS_PER_PAGE); ++j)
        report_.marked += page.HOZON[j] != 0 && !page.HELD[j] ? 1 : 0;
    }
    // The window hears of the run at once, before the first file is touched.
    RunStep first;
    first.count = report_.marked;
    services_.progress.step(first);
    services_.progress.pump();
    // [recovery] QOVRIM.LOG is written only as a regular file of LOGDIR;
    // then a killed run's journal is finished before anything else.
    if (fs::Error why = own_file_problem(history_)) {
      stop(why.message);
      return report_;
    }
    replay_ = replay_journal(state_, services_);
    report_.archived += replay_.archived;
    report_.kept += replay_.kept;
    report_.failed += replay_.failed;
    report_.failures.insert(report_.failures.end(), replay_.failures.begin(), replay_.failures.end());
    if (!replay_.ok()) {
      report_.result = RunResult::Stopped;
      report_.error = replay_.error.message;
      return report_;
    }
    const std::string header = history_header(date_, services_.clock.time_text());
    auto history_size = fs::length(history_);
    journal_.emplace(services_, state_.LOGDIR, header, history_size ? *history_size : 0);
    step("history header");
    if (fs::Error e = aside(services_.progress, [&] { return fs::append(history_, header + "\r\n"); })) {
      stop(e.message);
      return report_;
    }
    collect();
    // Logs that wait for a dated name held by a log before them go in a
    // further round once that one is finished.
    do {
      archive_all();
      finish_all();
    } while (!stopped() && !cancelled_ && link_waiting());
    services_.progress.finished();
    if (cancelled_ && report_.result == RunResult::Done) report_.result = RunResult::Interrupted;
    return report_;
  }

 private:
  enum class Prep { Ready, Failed, Stop };

  void collect();
  Prep link(Target& t);
  bool link_waiting();
  Prep prepare(FORUMPAGE& page, int j, Target& t);
  bool refused(FORUMPAGE& page, int j, Target& t);
  void ask_member_name(FORUMPAGE& page, int j, std::string& dated);
  void archive_all();
  void archive_batch(const std::string& archive, const std::vector<Target*>& batch);
  void take_results(const std::string& archive, const std::vector<Target*>& batch, int rc, const lzh::Error& whole,
                    const std::vector<lzh::ItemResult>& items);
  bool on_progress(const std::string& archive, const std::vector<Target*>& batch, const lzh::WriteProgress& p);
  void finish_all();
  bool finish(Target& t);
  bool delete_log(Target& t);

  void fail(Target& t, const std::string& reason) {
    t.failure = reason;
    t.state = Target::State::Over;
  }
  void show_failure(const Target& t) {
    const std::string& reason = t.failure;
    std::string text = std::string(MSG_COMPRESS_FAILED) + "\n\n" + u8(t.forum) + " " + u8(t.rname);
    if (!reason.empty()) text += "\n" + reason;
    services_.dialogs.tell(text);
    ++report_.failed;
    report_.failures.push_back(u8(t.forum) + " " + u8(t.rname) + ": " + (reason.empty() ? MSG_COMPRESS_FAILED : reason));
  }
  void stop(const std::string& message) {
    services_.dialogs.tell(message);
    report_.result = RunResult::Stopped;
    report_.error = message;
  }
  bool stopped() const { return report_.result == RunResult::Stopped; }
  void step(const char* what) const { run_step(services_, what); }
  // A safe point: has the user asked to stop?
  bool cancel_now() {
    if (!cancelled_ && services_.progress.cancel_requested()) cancelled_ = true;
    return cancelled_;
  }
  // Drops the working file of a log that is not archived after all.
  void release(Target& t) {
    drop_working(t);
    // [recovery] Nothing left to finish; a record not written leaves an
    // Adding one, which the next run drops when the member is not there.
    ignore_error(aside(services_.progress, [&] { return journal_->finished(t.forum, t.rname); }));
    t.state = Target::State::Over;
  }
  // The journal's record of a log about to be added.
  fs::Error adding(const Target& t) {
    return aside(services_.progress, [&] {
      return journal_->adding({{JournalState::Adding, t.forum, t.rname, t.archive, t.dated, t.line}});
    });
  }
  void drop_working(Target& t) {
    if (t.already) return;  // it has none
    step("remove working file");
    // A link to the log, which is kept (or its copy, as large as the log).
    ignore_error(aside(services_.progress, [&] { return fs::remove(t.working); }));
  }

  SharedState& state_;
  Services& services_;
  RunReport report_;
  const std::string date_;
  const std::string history_;
  std::vector<Target> targets_;  // the logs that got their working file, in order
  bool cancelled_ = false;
  int begun_ = 0;                // logs handed to the archiver so far
  std::size_t shown_item_ = std::string::npos;
  lzh::WriteProgress::Stage stepped_stage_ = lzh::WriteProgress::Stage::Testing;  // of the last step shown
  std::size_t stepped_item_ = std::string::npos;
  std::chrono::steady_clock::time_point last_step_{};
  ReplayReport replay_;                 // [recovery] what the killed run's journal left
  std::optional<RunJournal> journal_;  // [recovery] this run's journal
  fs::FolderLock run_lock_;            // LOGDIR, for the whole run
};

void ArchiveRun::collect() {
  for (int i = 1; i <= state_.PAGECOUNT && i <= MAXPAGE && !stopped(); ++i) {
    FORUMPAGE& page = state_.PAGES[static_cast<std::size_t>(i)];
    const int rows = std::clamp<int>(page.RCOUNT, 0, ROWS_PER_PAGE);
    for (int j = 1; j <= rows; ++j) {
      if (page.HOZON[j] == 0 || page.HELD[j]) continue;
      // [recovery] A log the journal's replay has just finished.
      if (replay_.finished.count({sj::rtrim(page.FORUM), sj::rtrim(page.RNAME[j])})) continue;
      if (cancel_now()) return;
      Target t;
      Prep p = prepare(page, j, t);
      targets_.push_back(std::move(t));
      if (p == Prep::Stop) return;
      services_.progress.pump();
    }
  }
}

// Everything that could refuse the log is checked before the log gets its
// second name, the dated member name.
ArchiveRun::Prep ArchiveRun::prepare(FORUMPAGE& page, int j, Target& t) {
  t.page = &page;
  t.row = j;
  t.forum = sj::rtrim(page.FORUM);
  t.rname = sj::rtrim(page.RNAME[j]);
  t.folder = forum_folder(state_, t.forum);
  t.source = fs::join(t.folder, t.rname);
  t.dated = dated_name(t.forum, t.rname, date_);
  const std::string standard_name = t.dated;
  if (refused(page, j, t)) return Prep::Failed;
  const bool typed = t.dated != standard_name;
  // A second name of this very log is what an interrupted run leaves.
  if (const std::string stale = fs::join(t.folder, t.dated); fs::exists(stale) && same_file(stale, t.source)) {
    step("remove stale working file");
    ignore_error(aside(services_.progress, [&] { return fs::remove(stale); }));  // a link made earlier; making it again reports a failure
  }
  // [recovery] The name the log takes: one the archive does not hold and no
  // log before this one takes; a board's further log of the day a further
  // name. A member of that name with the log's bytes is this log's archive
  // (a run killed before the deletion): the deletion is finished.
  std::vector<std::string> claimed;
  for (const Target& o : targets_)
    if (o.failure.empty() && o.archive == t.archive) claimed.push_back(o.dated);
  const bool board = is_board(t.forum) && !typed;
  const auto choice =
      aside(services_.progress, [&] { return choose_member_name(t.archive, t.dated, t.source, board, claimed); });
  if (!choice) {
    fail(t,
         "書庫 " + u8(t.archive) + " にはすでに " + u8(t.dated) + " があります（別の名前を手動で入力してください）");
    return Prep::Failed;
  }
  t.dated = choice->name;
  t.line = history_line(page.FORUM, page.RNAME[j], page.RLEN[j], t.archive);
  if (t.dated != standard_name && !typed) t.line = with_member_name(t.line, t.dated);
  if (choice->archived) {
    t.already = true;
    t.state = Target::State::Archived;
    if (fs::Error e = adding(t)) {
      fail(t, e.message);
      t.stops = true;
      return Prep::Stop;
    }
    return Prep::Ready;
  }
  t.working = fs::join(t.folder, t.dated);
  for (const Target& o : targets_) {
    if (o.working != t.working || o.state == Target::State::Over) continue;
    t.state = Target::State::Waiting;
    return Prep::Ready;
  }
  return link(t);
}

// Gives the log its working file; a file of that name that is not the log
// ends the run.
ArchiveRun::Prep ArchiveRun::link(Target& t) {
  if (fs::exists(t.working)) {
    fail(t, fs::error_from(std::make_error_code(std::errc::file_exists), t.working).message);
    t.stops = true;
    return Prep::Stop;
  }
  // [recovery] The journal knows the log before it gets its second name
  // and its archive is written.
  if (fs::Error e = adding(t)) {
    fail(t, e.message);
    t.stops = true;
    return Prep::Stop;
  }
  step("link working file");
  if (fs::Error e = aside(services_.progress, [&] { return make_working_file(t.source, t.working); })) {
    ignore_error(aside(services_.progress, [&] { return journal_->finished(t.forum, t.rname); }));  // as in release
    fail(t, e.message);
    return Prep::Failed;
  }
  t.copied = !same_file(t.working, t.source);
  t.state = Target::State::Linked;
  return Prep::Ready;
}

// The next round: each waiting log whose dated name is free now gets its
// working file (or its failure). False when there was none.
bool ArchiveRun::link_waiting() {
  bool any = false;
  for (Target& t : targets_) {
    if (t.state != Target::State::Waiting) continue;
    bool held = false;
    for (const Target& o : targets_) held = held || (&o != &t && o.working == t.working && o.state == Target::State::Linked);
    if (held) continue;
    if (cancel_now()) return false;
    t.state = Target::State::Over;
    any = true;
    if (link(t) == Prep::Stop) break;
  }
  return any;
}

// The save folder, the member name (asked for when FNAME_IN), the archive
// name and the log itself; true (and the log failed) when one refuses.
bool ArchiveRun::refused(FORUMPAGE& page, int j, Target& t) {
  // The save folder passes the archive names' check before anything is
  // asked or changed (a control character would cut the path).
  const std::string copydir = sj::rtrim(page.COPYDIR);
  if (fs::Error why = folder_problem(copydir)) {
    fail(t, "保存ディレクトリ " + shown_name(copydir) + " は使えません（" + why.message + "）");
    return true;
  }
  if (state_.FNAME_IN) ask_member_name(page, j, t.dated);
  t.archive = archive_path(page, j, date_);
  const std::string base = archive_base(page, j, date_);
  // A blank name (a page of the saved table never shown) would make a
  // nameless hidden archive.
  if (sj::trim(base).empty()) {
    fail(t, "書庫名がありません");
    return true;
  }
  // "." + ".LZH" would read as a name going up.
  if (std::string why = sj::trim(base) == "." ? "「.」だけの名前は使えません" : name_problem(base + ".LZH").message;
      !why.empty()) {
    fail(t, "書庫名 " + u8(base) + ".LZH は使えません（" + why + "）");
    return true;
  }
  if (!fs::is_absolute(t.archive)) {
    fail(t, copydir.empty() ? "保存ディレクトリが設定されていません"
                                           : "保存ディレクトリ " + u8(copydir) + " は相対パスです（絶対パスで指定してください）");
    return true;
  }
  if (!fs::is_file(t.source)) {
    fail(t, "ログがありません: " + u8(t.source));
    return true;
  }
  return false;
}

// FNAME_IN: the member name typed by hand (8 characters + ".LOG"); Cancel
// or an empty answer keeps the dated name.
void ArchiveRun::ask_member_name(FORUMPAGE& page, int j, std::string& dated) {
  const std::string prompt = screen(page.FORUM + "\r\r " + page.RNAME[j]);
  const std::string suggestion = u8(dated.substr(0, dated.find('.')));
  for (;;) {
    auto answer = services_.dialogs.input(prompt, MSG_NAME_TITLE, suggestion);
    if (!answer) return;
    std::string typed;
    if (!terminal_text_ok(*answer, &typed)) {
      services_.dialogs.tell("シフトJISで表せない文字は使えません: " + *answer);
      continue;
    }
    if (sj::trim(typed).empty()) return;
    std::string name = sj::rtrim(sj::left(typed, 8)) + ".LOG";
    if (fs::Error why = name_problem(name)) {
      services_.dialogs.tell("このファイル名は使えません（" + why.message + "）: " + u8(name));
      continue;
    }
    dated = name;
    return;
  }
}

// One LHA "a" per archive, archives in the order their first log comes.
void ArchiveRun::archive_all() {
  std::vector<std::string> order;
  for (const Target& t : targets_)
    if (t.state == Target::State::Linked && std::find(order.begin(), order.end(), t.archive) == order.end())
      order.push_back(t.archive);
  for (const std::string& archive : order) {
    std::vector<std::vector<Target*>> batches(1);
    for (Target& t : targets_) {
      if (t.archive != archive || t.state != Target::State::Linked) continue;
      // Several files go on one command line as quoted words; a path that
      // holds a quotation mark goes alone, in the one-file form.
      if (t.working.find('"') != std::string::npos || archive.find('"') != std::string::npos)
        batches.push_back({&t});
      else
        batches.front().push_back(&t);
    }
    for (const auto& batch : batches) {
      if (batch.empty()) continue;
      if (cancelled_ || cancel_now()) {
        for (Target* t : batch) release(*t);
        continue;
      }
      archive_batch(archive, batch);
      begun_ += static_cast<int>(batch.size());
    }
  }
}

// The "a" command line: the one-file form as the archiver has always read
// it, or every path as a quoted word.
std::string add_command_line(const std::string& archive, const std::vector<Target*>& batch) {
  if (batch.size() == 1) return "a " + lzh::lha_quote(archive) + " " + lzh::lha_quote(batch.front()->working);
  std::string command = "a \"" + archive + "\"";
  for (const Target* t : batch) command += " \"" + t->working + "\"";
  return command;
}

void ArchiveRun::archive_batch(const std::string& archive, const std::vector<Target*>& batch) {
  // [recovery] A killed run's leftovers beside the archive go.
  aside(services_.progress, [&] { return remove_stale_temporaries(archive); });
  const std::string command = add_command_line(archive, batch);
  shown_item_ = std::string::npos;
  stepped_item_ = std::string::npos;
  // The archiver writes, flushes and reads back the new archive beside the
  // window; its progress is shown on the run's thread, and a stop asked
  // for there reaches it at its next report.
  AsideReports<lzh::WriteProgress> reports(
      [&](const lzh::WriteProgress& p) { return on_progress(archive, batch, p); });
  int rc = 0;
  lzh::Error whole;
  std::vector<lzh::ItemResult> items;
  step("archive");
  services_.progress.run_aside(
      [&] {
        lzh::LhaSetBackGroundMode(0);
        lzh::LhaSetCursorMode(1);
        lzh::LhaSetProgress([&](const lzh::WriteProgress& p) { return reports.report(p); });
        std::string buffer(80, ' ');
        rc = lzh::LHA(command, buffer, 80);
        lzh::LhaSetProgress({});
        whole = lzh::LhaLastError();
        items = lzh::LhaLastItems();
      },
      [&] { reports.deliver([&] { return cancel_now(); }); });
  services_.progress.pump();
  take_results(archive, batch, rc, whole, items);
}

// Which logs of the batch are in the archive, matching; the others fail
// alone (or, when the run was stopped inside the archiver, stay untouched).
void ArchiveRun::take_results(const std::string& archive, const std::vector<Target*>& batch, int rc,
                              const lzh::Error& whole, const std::vector<lzh::ItemResult>& items) {
  if (whole.kind == lzh::ErrorKind::Cancelled) {
    cancelled_ = true;
    for (Target* t : batch) release(*t);
    return;
  }
  bool any = false;
  for (std::size_t k = 0; k < batch.size(); ++k) any = any || (k < items.size() && items[k].ok());
  if (any) ignore_error(aside(services_.progress, [&] { return fs::sync_file(archive); }));  // the read-back decides
  for (std::size_t k = 0; k < batch.size(); ++k) {
    Target& t = *batch[k];
    std::string why;
    if (rc == 0 || (k < items.size() && items[k].ok())) {
      // The archiver compared the member with the working file; a copy of
      // the log is compared with the log itself as well.
      if (t.copied) why = aside(services_.progress, [&] { return verify_member(archive, t.dated, t.source); });
    } else {
      const lzh::Error e = k < items.size() ? items[k].error : whole;
      why = e.kind == lzh::ErrorKind::SameName ? "書庫 " + u8(archive) + " にはすでに " + u8(t.dated) + " があります"
                                               : "書庫 " + u8(archive) + " に追加できませんでした（" + lzh::japanese_reason(e) + "）";
    }
    if (why.empty()) {
      t.state = Target::State::Archived;
      continue;
    }
    release(t);
    fail(t, why);
  }
}

// The archiver's progress: the log it works on in the status line, where
// the run stands, the window served, and whether to go on.
bool ArchiveRun::on_progress(const std::string& archive, const std::vector<Target*>& batch,
                             const lzh::WriteProgress& p) {
  using Stage = lzh::WriteProgress::Stage;
  const bool testing = p.stage == Stage::Testing;
  const std::size_t k = testing ? 0 : std::min(p.item, batch.size() - 1);
  const bool new_item = !testing && p.stage == Stage::Adding && k != shown_item_;
  // The first report of each stage for each log is shown at once, however
  // soon after the last one: the window says which log is being read back
  // even when the archiver gets through it between two steps.
  const bool new_stage = p.stage != stepped_stage_ || k != stepped_item_;
  const auto now = std::chrono::steady_clock::now();
  if (!new_item && !new_stage && now - last_step_ < kStepEvery) return true;
  last_step_ = now;
  stepped_stage_ = p.stage;
  stepped_item_ = k;
  const Target& t = *batch[k];
  if (new_item) {
    shown_item_ = k;
    step("archive member");
    services_.progress.status(u8(t.forum) + " " + u8(t.page->RNAME[t.row]) + "  処理中");
  }
  RunStep where;
  where.index = begun_ + static_cast<int>(k) + 1;
  where.count = static_cast<int>(targets_.size());
  where.item = testing ? u8(fs::file_name(archive)) : u8(t.forum) + " " + u8(t.rname);
  where.stage = testing ? STAGE_TESTING : p.stage == Stage::Adding ? STAGE_ADDING : STAGE_CHECKING;
  where.bytes_done = p.done;
  where.bytes_total = p.total;
  services_.progress.step(where);
  services_.progress.pump();
  return !cancel_now();
}

// Each log at its turn: its failure shown, or (archived) finished.
void ArchiveRun::finish_all() {
  for (Target& t : targets_) {
    if (t.handled || t.state == Target::State::Waiting || t.state == Target::State::Linked) continue;
    t.handled = true;
    if (stopped()) {
      // Archived, but the run ends here: the log stays, and the journal
      // keeps it for the next run to finish.
      if (t.state == Target::State::Archived) {
        drop_working(t);
        t.state = Target::State::Over;
      }
      continue;
    }
    if (t.stops) {
      stop(t.failure);
    } else if (!t.failure.empty()) {
      show_failure(t);
    } else if (t.state == Target::State::Archived) {
      finish(t);
      services_.progress.pump();
    }
  }
}

// The KAKUNIN question, the deletion and the history line of an archived
// log; false when an error ends the run.
bool ArchiveRun::finish(Target& t) {
  bool remove_log = true;
  if (state_.KAKUNIN) {
    const std::string q = std::string(MSG_DELETE_QUESTION) + "\n\n" + u8(t.forum) + " " + u8(t.page->RNAME[t.row]);
    remove_log = services_.dialogs.ask(q, Buttons::YesNo, Icon::Exclamation) != Answer::No;
  }
  // The member was read back while the run went on with other logs, other
  // archives and questions, and the terminal may have written on into the
  // log since: it is deleted only if it still is what the archive holds.
  if (remove_log) {
    const std::string changed =
        aside(services_.progress, [&] { return verify_member(t.archive, t.dated, t.source); });
    if (!changed.empty()) {
      drop_working(t);
      fail(t, std::string(MSG_CHANGED_SINCE_ARCHIVED) + "（" + changed + "）");
      show_failure(t);
      if (fs::Error e = aside(services_.progress, [&] { return journal_->finished(t.forum, t.rname); })) {
        stop(e.message);
        return false;
      }
      return true;
    }
  }
  // [recovery] The decision is in the journal before the log goes.
  const JournalState decision = remove_log ? JournalState::Deleting : JournalState::Keeping;
  if (fs::Error e = aside(services_.progress, [&] { return journal_->decided(t.forum, t.rname, decision); })) {
    stop(e.message);
    return false;
  }
  drop_working(t);
  t.state = Target::State::Over;
  if (remove_log) {
    if (!delete_log(t)) return false;
  } else {
    ++report_.kept;
  }
  step("history line");
  if (fs::Error e = aside(services_.progress, [&] { return fs::append(history_, t.line + "\r\n"); })) {
    stop(e.message);
    return false;
  }
  if (fs::Error e = aside(services_.progress, [&] { return journal_->finished(t.forum, t.rname); })) {
    stop(e.message);
    return false;
  }
  return true;
}

// Deletes an archived log with its index files and its closed-room line;
// false when an error ends the run.
bool ArchiveRun::delete_log(Target& t) {
  step("remove log");
  // The last name of a large log: its blocks are freed now.
  fs::Error e = aside(services_.progress, [&] { return fs::remove(t.source); });
  if (e && e.kind == fs::ErrorKind::PathFileAccess) {
    // Archived, but the log could not be deleted: it stays with its index
    // files and its closed-room line, and the user is told.
    const std::string where = u8(t.forum) + " " + u8(t.rname);
    services_.dialogs.tell(std::string(MSG_NOT_DELETED) + "\n\n" + where + "\n" + e.message);
    ++report_.failed;
    report_.failures.push_back(where + ": " + MSG_NOT_DELETED + " (" + e.message + ")");
    return true;
  }
  if (e && e.kind != fs::ErrorKind::FileNotFound && e.kind != fs::ErrorKind::PathNotFound) {
    stop(e.message);
    return false;
  }
  if (fs::Error ie =
          aside(services_.progress, [&] { return remove_index_files(services_, t.folder, t.rname, t.forum); });
      ie && ie.kind != fs::ErrorKind::PathNotFound) {
    stop(ie.message);
    return false;
  }
  if (begins_with(t.rname, "OR")) DROP_OLDROOM(state_, services_, t.forum, t.rname);
  ++report_.archived;
  return true;
}

}  // namespace

RunReport ARCHIVE_LOGS(SharedState& state, Services& services) { return ArchiveRun(state, services).run(); }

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
      step(services, "remove log");
      const std::string log = fs::join(folder, rname);
      fs::Error e = aside(services.progress, [&] { return fs::remove(log); });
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
      if (fs::Error ie = aside(services.progress, [&] { return remove_index_files(services, folder, rname, forum); })) {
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
    step(services, "remove file");
    const std::string file = fs::join(folder, n);
    if (fs::Error e = aside(services.progress, [&] { return fs::remove(file); })) {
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
