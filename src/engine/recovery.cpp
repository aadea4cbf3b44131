#include "engine/recovery.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "engine/archive_check.h"
#include "engine/history.h"
#include "engine/messages.h"
#include "engine/organize.h"
#include "engine/table_support.h"
#include "lzh/api/busy_lock.h"
#include "lzh/archive/leftovers.h"
#include "text/cp932.h"

namespace qovrim::engine {

namespace {

std::string u8(std::string_view cp932) { return sj::to_utf8_lossy(cp932); }

std::vector<std::string> index_extensions(const std::string& forum) {
  if (is_hp(forum)) return {".HIX"};
  if (is_patio(forum)) return {".PIX", ".OPX"};
  return {".IDX", ".OIX"};
}

// QOVRIM.LOG from the killed run's header on: is that header still the last
// one, and which lines follow it.
struct HistoryTail {
  bool header_is_last = false;
  std::set<std::string> lines;
};

// A run's body is a line per log; far more than this after the header means
// the file is not as the run left it.
constexpr std::uint64_t kTailLimit = 64ull << 20;

HistoryTail read_tail(const std::string& history, const Journal& j) {
  HistoryTail t;
  auto native = fs::to_native(history);
  auto size = fs::length(history);
  if (!native || !size || *size < j.header_at || *size - j.header_at > kTailLimit) return t;
  std::ifstream in(*native, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(j.header_at));
  std::string bytes(static_cast<std::size_t>(*size - j.header_at), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!in) return t;
  std::vector<std::string> lines = split_lines(bytes);
  if (lines.empty() || lines[0] != j.header) return t;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (is_header_line(lines[i])) return t;
    t.lines.insert(lines[i]);
  }
  t.header_is_last = true;
  return t;
}

// Is `part` a regular file whose bytes are the start of (or all of) the
// regular file `whole`? A copy of a log that a killed run was making as
// its working file is.
bool leading_part_of(const std::string& part, const std::string& whole) {
  auto np = fs::to_native(part), nw = fs::to_native(whole);
  if (!np || !nw) return false;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(*np, ec)) ||
      !std::filesystem::is_regular_file(std::filesystem::symlink_status(*nw, ec)))
    return false;
  const auto psize = std::filesystem::file_size(*np, ec);
  if (ec) return false;
  const auto wsize = std::filesystem::file_size(*nw, ec);
  if (ec || psize > wsize) return false;
  std::ifstream a(*np, std::ios::binary), b(*nw, std::ios::binary);
  std::string x(1 << 16, '\0'), y(1 << 16, '\0');
  for (std::uintmax_t left = psize; left > 0;) {
    const auto n = static_cast<std::streamsize>(std::min<std::uintmax_t>(left, x.size()));
    if (!a.read(x.data(), n) || !b.read(y.data(), n) || x.compare(0, n, y, 0, n) != 0) return false;
    left -= static_cast<std::uintmax_t>(n);
  }
  return true;
}

}  // namespace

void run_step(const Services& services, const char* what) {
  if (services.stand_ins.step) services.stand_ins.step(what);
}

fs::Error remove_index_files(const Services& services, const std::string& folder, const std::string& rname,
                             const std::string& forum) {
  const std::string base = sj::left(rname, sj::length(rname) >= 4 ? sj::length(rname) - 4 : 0);
  for (const auto& ext : index_extensions(forum)) {
    run_step(services, "remove index file");
    fs::Error e = fs::remove(fixed_file(folder, base + ext));
    if (e && e.kind != fs::ErrorKind::FileNotFound && e.kind != fs::ErrorKind::PathFileAccess) return e;
  }
  return {};
}

// ---------------------------------------------------------------- own files

fs::Error own_file_problem(const std::string& path) {
  auto native = fs::to_native(path);
  if (!native) return {};
  std::error_code ec;
  const auto st = std::filesystem::symlink_status(*native, ec);
  if (ec || st.type() == std::filesystem::file_type::not_found) return {};
  if (st.type() == std::filesystem::file_type::symlink)
    return {fs::ErrorKind::Unsafe, u8(path) + " はシンボリックリンクです。リンク先を書き換えないよう書き込みませんでした"
                                              "（リンクを通常のファイルに置き換えてから実行してください）"};
  if (st.type() != std::filesystem::file_type::regular)
    return {fs::ErrorKind::PathFileAccess, u8(path) + " は通常のファイルではないため書き込めません"};
  return {};
}

// ---------------------------------------------------------------- temporary files

int remove_stale_temporaries(const std::string& target) {
  int removed = fs::remove_stale_temporaries(target);
  // Every archive write holds the archiver's lock: taken here, no command
  // is writing a new archive beside this one now.
  lzh::BusyLock lock;
  if (lock.acquire(0)) removed += lzh::remove_unfinished_archives(target);
  return removed;
}

// ---------------------------------------------------------------- the journal of a run

RunJournal::RunJournal(const Services& services, std::string logdir, std::string header, std::uint64_t header_at)
    : services_(services), logdir_(std::move(logdir)) {
  journal_.header = std::move(header);
  journal_.header_at = header_at;
}

RunJournal::~RunJournal() { close(); }

fs::Error RunJournal::write(const std::string& records) {
  run_step(services_, "write journal");
  if (!created_) {
    Journal start = journal_;
    start.entries.clear();
    if (fs::Error e = fs::write_atomic(journal_path(logdir_), journal_bytes(start) + records)) return e;
    created_ = true;
    return {};
  }
  return fs::append(journal_path(logdir_), records);
}

fs::Error RunJournal::adding(const std::vector<JournalEntry>& entries) {
  std::string records;
  for (const auto& e : entries) {
    if (JournalEntry* old = journal_.find(e.forum, e.log))
      *old = e;
    else
      journal_.entries.push_back(e);
    records += journal_record(e);
  }
  return write(records);
}

fs::Error RunJournal::decided(const std::string& forum, const std::string& log, JournalState state) {
  JournalEntry* e = journal_.find(forum, log);
  if (!e) return {};
  e->state = state;
  return write(journal_record(*e));
}

fs::Error RunJournal::finished(const std::string& forum, const std::string& log) {
  auto& v = journal_.entries;
  const auto before = v.size();
  std::erase_if(v, [&](const JournalEntry& e) { return e.forum == forum && e.log == log; });
  if (v.size() == before) return {};
  return write(journal_end_record(forum, log));
}

void RunJournal::close() {
  if (!created_ || !journal_.entries.empty()) return;
  run_step(services_, "remove journal");
  if (!fs::remove(journal_path(logdir_))) created_ = false;
}

// ---------------------------------------------------------------- the replay

namespace {

// Writes the replayed logs' history lines, each once: a line already at the
// history's end is not written again, and the run's header goes before the
// first line written unless it is the last header there.
class HistoryWriter {
 public:
  HistoryWriter(const Services& services, std::string history, const Journal& journal)
      : services_(services), history_(std::move(history)), header_(journal.header),
        tail_(read_tail(history_, journal)) {}

  fs::Error write(const std::string& line) {
    if (tail_.lines.count(line)) return {};
    if (!tail_.header_is_last && !header_written_) {
      run_step(services_, "history header (replay)");
      if (fs::Error e = fs::append(history_, header_ + "\r\n")) return e;
      header_written_ = true;
    }
    run_step(services_, "history line (replay)");
    if (fs::Error e = fs::append(history_, line + "\r\n")) return e;
    tail_.lines.insert(line);
    return {};
  }

 private:
  const Services& services_;
  std::string history_;
  std::string header_;
  HistoryTail tail_;
  bool header_written_ = false;
};

// What a killed run leaves beside a log and its archive: the log's second
// name (left while it was archiving) and the archive's half-written files.
void remove_leftovers(const Services& services, const JournalEntry& e, const std::string& source,
                      const std::string& working) {
  // The log's second name, left by a run killed while it was archiving,
  // or (where the file system has no second names) its copy, whole or cut.
  if (fs::exists(working) && (fs::same_file(working, source) || leading_part_of(working, source))) {
    run_step(services, "remove stale working file");
    ignore_error(fs::remove(working));  // a link to the log or a copy of it; the log itself is what counts
  }
  // The archive is opened here: what a killed write left beside it goes.
  remove_stale_temporaries(e.archive);
}

// The fate of a log whose archive holds its member: deleted when the member
// matches the log (and the user agrees, when asked), kept when the log
// differs; a log already gone counts as deleted.
JournalState decide_archived(const SharedState& state, Services& services, const JournalEntry& e,
                             const std::string& source, bool log_there, const std::string& where) {
  if (log_there && verify_member(e.archive, e.member, source).empty()) {
    JournalState s = JournalState::Deleting;
    if (state.KAKUNIN) {
      const std::string q = std::string(MSG_DELETE_QUESTION) + "\n\n" + where;
      if (services.dialogs.ask(q, Buttons::YesNo, Icon::Exclamation) == Answer::No) s = JournalState::Keeping;
    }
    return s;
  }
  return log_there ? JournalState::Keeping : JournalState::Deleting;
}

// Deletes a log that is to go, once its member still matches it; a log
// changed since, or one that cannot be deleted (told and counted as a
// failure, `not_deleted`), stays. Returns a failure that ends the replay.
fs::Error delete_log(Services& services, const JournalEntry& e, const std::string& source,
                     const std::string& where, ReplayReport& report, JournalState& s, bool& not_deleted) {
  if (!verify_member(e.archive, e.member, source).empty()) {
    s = JournalState::Keeping;  // the log changed since: it stays
    return {};
  }
  run_step(services, "remove log (replay)");
  fs::Error err = fs::remove(source);
  if (err && err.kind == fs::ErrorKind::PathFileAccess) {
    services.dialogs.tell(std::string(MSG_NOT_DELETED) + "\n\n" + where + "\n" + err.message);
    ++report.failed;
    report.failures.push_back(where + ": " + MSG_NOT_DELETED + " (" + err.message + ")");
    s = JournalState::Keeping;
    not_deleted = true;
  } else if (err && err.kind != fs::ErrorKind::FileNotFound) {
    return err;
  }
  return {};
}

}  // namespace

ReplayReport replay_journal(SharedState& state, Services& services) {
  ReplayReport report;
  auto stop = [&](const fs::Error& error) {
    services.dialogs.tell(error.message);
    report.error = error;
    return report;
  };
  const std::string jpath = journal_path(state.LOGDIR);
  if (fs::Error why = own_file_problem(jpath)) return stop(why);
  remove_stale_temporaries(jpath);
  auto loaded = load_journal(state.LOGDIR);
  if (!loaded) return stop(loaded.error);
  Journal journal = std::move(*loaded);
  if (journal.entries.empty()) {
    // A run killed as it was removing its journal of finished logs.
    run_step(services, "remove journal (replay)");
    if (fs::Error e = save_journal(state.LOGDIR, journal)) return stop(e);
    return report;
  }

  HistoryWriter history(services, state.history_path(), journal);
  auto save = [&]() {
    run_step(services, "write journal (replay)");
    return save_journal(state.LOGDIR, journal);
  };

  while (!journal.entries.empty()) {
    JournalEntry e = journal.entries.front();
    const std::string folder = forum_folder(state, e.forum);
    const std::string source = fs::join(folder, e.log);
    const std::string working = fs::join(folder, e.member);
    const std::string where = u8(e.forum) + " " + u8(e.log);

    remove_leftovers(services, e, source, working);
    const bool log_there = fs::is_file(source);
    JournalState s = e.state;
    bool not_deleted = false;
    if (s == JournalState::Adding) {
      // A member of that name that does not begin with the log's bytes is
      // another log's (a run of another log folder into the same save
      // folder took the name meanwhile), not this log's with the terminal
      // having written on since.
      if (!archive_has_member(e.archive, e.member) ||
          (log_there && !verify_member(e.archive, e.member, source).empty() &&
           !member_begins_log(e.archive, e.member, source))) {
        // The archive write never finished: the log is as it was.
        journal.entries.erase(journal.entries.begin());
        if (fs::Error err = save()) return stop(err);
        continue;
      }
      s = decide_archived(state, services, e, source, log_there, where);
      journal.entries.front().state = s;
      if (fs::Error err = save()) return stop(err);
    }
    if (s == JournalState::Deleting && log_there) {
      if (fs::Error err = delete_log(services, e, source, where, report, s, not_deleted)) return stop(err);
    }
    if (s == JournalState::Deleting) {
      fs::Error err = remove_index_files(services, folder, e.log, e.forum);
      if (err && err.kind != fs::ErrorKind::PathNotFound) return stop(err);
      if (begins_with(e.log, "OR")) DROP_OLDROOM(state, services, e.forum, e.log);
      ++report.archived;
    } else if (!not_deleted) {
      ++report.kept;
    }
    if (fs::Error err = history.write(e.history)) return stop(err);
    report.finished.insert({e.forum, e.log});
    journal.entries.erase(journal.entries.begin());
    if (fs::Error err = save()) return stop(err);
  }
  return report;
}

}  // namespace qovrim::engine
