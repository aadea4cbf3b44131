#include "lzh/api/lha_api.h"

#include <algorithm>
#include <atomic>

#include "lzh/api/busy_lock.h"
#include "lzh/api/command_line.h"
#include "lzh/api/operations.h"
#include "text/cp932.h"

namespace qovrim::lzh {

namespace {

thread_local Error t_last_error;
thread_local std::vector<ItemResult> t_last_items;
thread_local WriteProgressFn t_progress;
std::atomic<int> g_background{0};
std::atomic<int> g_cursor{0};
std::atomic<int> g_threads{0};

// How long a command waits for another program's command to end.
constexpr int kLockWaitMs = 30000;

enum Code : int { kOk = 0, kFailed = 1, kBadCommand = 2, kBusy = 3, kCut = LHA_OUTPUT_CUT };

// Returns false when the text had to be cut to fit.
bool fill(std::string& buffer, int size, const std::string& text) {
  if (size <= 0) return text.empty();
  auto n = static_cast<std::size_t>(size);
  if (buffer.size() < n) buffer.resize(n, ' ');
  std::string out = text;
  bool whole = true;
  if (out.size() > n) {
    // Only whole lines go in when the text does not fit.
    std::size_t lf = out.rfind('\n', n - 1);
    out.resize(lf == std::string::npos ? 0 : lf + 1);
    whole = false;
  }
  std::copy(out.begin(), out.end(), buffer.begin());
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(out.size()), buffer.begin() + static_cast<std::ptrdiff_t>(n), ' ');
  return whole;
}

// Takes the archiver's lock for one command: kOk, or the result the
// command gives (t_last_error says why).
int take_lock(BusyLock& lock) {
  if (lock.acquire(kLockWaitMs)) return kOk;
  if (!lock.problem().empty()) {
    t_last_error = {ErrorKind::System, lock.problem(), lock.problem()};
    return kFailed;
  }
  t_last_error = {ErrorKind::Busy, "the archiver is busy", {}};
  return kBusy;
}

// Part of the archiving runs: a member of the same name is never replaced
// silently, and an archive that already holds a damaged member is not
// added to; the caller keeps its file and says why.
WriteOptions add_options() {
  WriteOptions options;
  options.same_name = SameName::Refuse;
  options.damaged = DamagedMembers::Refuse;
  options.threads = g_threads.load();
  options.progress = t_progress;
  return options;
}

}  // namespace

int LhaAdd(const std::string& archive, const std::vector<AddItem>& items) {
  t_last_error = {};
  t_last_items.clear();
  if (items.empty()) {
    t_last_error = {ErrorKind::BadCommand, "no file to add", {}};
    return kBadCommand;
  }
  BusyLock lock;
  if (int refused = take_lock(lock); refused != kOk) return refused;
  WriteResult w = add_files(archive, items, add_options());
  lock.release();
  t_last_items = w.items;
  if (!w.ok()) {
    t_last_error = w.error;
    return kFailed;
  }
  return kOk;
}

bool LhaGetRunning() { return busy_lock_taken(); }

std::string LhaGetHolder() { return busy_lock_state().holder; }

std::string lha_busy_message(std::string_view holder) {
  return (holder.empty() ? std::string("別のプログラム") : std::string(holder)) + " " + LHA_BUSY_TEXT;
}

std::string LhaBusyMessage() { return lha_busy_message(LhaGetHolder()); }

void LhaSetBackGroundMode(int mode) { g_background = mode; }

void LhaSetCursorMode(int mode) { g_cursor = mode; }

Error LhaLastError() { return t_last_error; }

std::vector<ItemResult> LhaLastItems() { return t_last_items; }

void LhaSetProgress(WriteProgressFn progress) { t_progress = std::move(progress); }

void LhaSetThreads(int threads) { g_threads = std::max(0, threads); }

int LHA(std::string_view command, std::string& buffer, int size) {
  t_last_error = {};
  t_last_items.clear();
  ParsedCommand cmd = parse_command(command);
  CommandResult r;
  int bad = kOk;
  if (cmd.verb == "a") {
    if (cmd.words.size() < 2) bad = kBadCommand;
  } else if (cmd.verb == "l") {
    if (cmd.words.size() != 1) bad = kBadCommand;
  } else if (cmd.verb == "e") {
    if (cmd.words.size() < 2) bad = kBadCommand;
  } else {
    bad = kBadCommand;
  }
  if (bad != kOk) {
    t_last_error = {ErrorKind::BadCommand, "bad command line", {}};
    fill(buffer, size, "bad command line\n");
    return bad;
  }
  BusyLock lock;
  if (int refused = take_lock(lock); refused != kOk) {
    auto m = sj::from_utf8(t_last_error.message);
    fill(buffer, size, (m.ok ? m.text : std::string("the archiver's lock cannot be used")) + "\n");
    return refused;
  }
  if (cmd.verb == "a") {
    // Each file of a command stands alone and is compared with its file
    // byte for byte when the new archive is read back.
    WriteOptions options = add_options();
    options.per_item = true;
    options.compare_sources = true;
    r = add_command(cmd.words[0], std::vector<std::string>(cmd.words.begin() + 1, cmd.words.end()), options);
    t_last_items = r.items;
  } else if (cmd.verb == "l") {
    r = list_command(cmd.words[0], false);
  } else {
    std::vector<std::string> members(cmd.words.begin() + 2, cmd.words.end());
    r = extract_command(cmd.words[0], cmd.words[1], members, false);
  }
  lock.release();
  std::string text = r.output;
  if (!r.ok() && text.empty()) {
    auto m = sj::from_utf8(r.error.message);
    text = (m.ok ? m.text : std::string("failed")) + "\n";
  }
  bool whole = fill(buffer, size, text);
  if (!r.ok()) {
    t_last_error = r.error;
    return kFailed;
  }
  // A listing that did not fit is not a full success: the caller would
  // show an archive without its later members.
  if (!whole && cmd.verb == "l") return kCut;
  return kOk;
}

std::string lha_quote(std::string_view cp932_path) {
  std::string p(cp932_path);
  if (p.find(' ') == std::string::npos && p.find('\t') == std::string::npos && !p.empty()) return p;
  return "\"" + p + "\"";
}

}  // namespace qovrim::lzh
