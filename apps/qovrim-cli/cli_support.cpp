/*
 * Answers the engine's questions from command flags, turns its progress into terminal output and
 * keeps a log folder's search index current, with small helpers that fit CP932 or multi-line text
 * onto UTF-8 lines. A command hands FlagDialogs and a progress object to the engine, and
 * afterwards reads the messages gathered during the run. TerminalProgress shares one flag with the
 * SIGINT handler: the handler sets it, and cancel_requested passes it on to whoever polls.
 */
#include "cli_support.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <iostream>

#include "fs/fs.h"
#include "search/index.h"
#include "text/cp932.h"

namespace qovrim::cli {

// A run of line breaks and tabs becomes one space, and none is left at either end: "\tA\r\n\nB\n"
// gives "A B". Spaces already inside the text are kept as they are.
std::string one_line(std::string_view utf8) {
  std::string out;
  bool blank = false;
  for (char c : utf8) {
    if (c == '\n' || c == '\r' || c == '\t') {
      if (!blank && !out.empty()) out += ' ';
      blank = true;
      continue;
    }
    out += c;
    blank = c == ' ';
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string u8(std::string_view cp932) { return sj::to_utf8_lossy(cp932); }

std::string json_line(const nlohmann::ordered_json& document) {
  // The replace handler matters because the library's default throws on invalid UTF-8. Indent -1
  // keeps the document on one line, and false leaves Japanese text unescaped.
  return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::optional<std::string> logdir_problem(const std::string& logdir) {
  auto l = fs::list(logdir, "*", fs::EntryKind::Folders);
  if (l.error) return "the log folder cannot be read: " + l.error.message;
  return std::nullopt;
}

Answer FlagDialogs::ask(std::string_view text, Buttons buttons, Icon /*icon*/, std::string_view /*title*/) {
  switch (buttons) {
    case Buttons::Ok:
      messages_.push_back(one_line(text));
      return Answer::Ok;
    case Buttons::OkCancel:
      if (yes_) return Answer::Ok;
      declined_ = true;
      return Answer::Cancel;
    case Buttons::YesNo:
      // --keep is tested before --yes, so with both flags the answer is No; declined_ stays false,
      // since that No was asked for.
      if (keep_) return Answer::No;
      if (yes_) return Answer::Yes;
      declined_ = true;
      return Answer::No;
    case Buttons::YesNoCancel:
      declined_ = true;
      return Answer::Cancel;
  }
  return Answer::Cancel;
}

std::optional<std::string> FlagDialogs::input(std::string_view, std::string_view, std::string_view) {
  return std::nullopt;
}

void LineProgress::status(std::string_view utf8) {
  if (print_ && !utf8.empty()) std::cout << one_line(utf8) << std::endl;
}

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void on_interrupt(int) { g_interrupted = 1; }

std::string megabytes(std::uint64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return buf;
}

}  // namespace

TerminalProgress::TerminalProgress(bool print) : LineProgress(print), tty_(::isatty(STDERR_FILENO) == 1) {
  // Clears a Ctrl-C left from an earlier run, which would otherwise cancel this one at its first
  // poll.
  g_interrupted = 0;
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sa.sa_flags = SA_RESETHAND;  // a second Ctrl-C ends the program
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
}

TerminalProgress::~TerminalProgress() {
  finished();
  std::signal(SIGINT, SIG_DFL);
}

void TerminalProgress::step(const RunStep& where) {
  if (!tty_) return;
  std::string line = std::to_string(where.index) + " / " + std::to_string(where.count) + "  " + one_line(where.item) +
                     "  " + where.stage;
  if (where.bytes_total > 0) line += "  " + megabytes(where.bytes_done) + " / " + megabytes(where.bytes_total) + " MB";
  const std::size_t len = line.size();
  // Pads over the tail of a longer previous line: after 40 bytes, a 35-byte line gets 5 spaces.
  // shown_ keeps the unpadded length.
  if (len < shown_) line += std::string(shown_ - len, ' ');
  shown_ = len;
  std::fprintf(stderr, "\r%s", line.c_str());
  std::fflush(stderr);
}

void TerminalProgress::finished() {
  if (!tty_ || shown_ == 0) return;
  std::fprintf(stderr, "\r%s\r", std::string(shown_, ' ').c_str());
  std::fflush(stderr);
  // Makes a second call do nothing, as when the destructor follows an explicit finished().
  shown_ = 0;
}

bool TerminalProgress::cancel_requested() { return g_interrupted != 0; }

bool CliTerminalProbe::running() const {
  const char* forced = std::getenv("QOVRIM_TEST_TERMINAL_RUNNING");
  if (forced != nullptr && std::string(forced) == "1") return true;
  return processes_.running();
}

void print_messages(const FlagDialogs& dialogs) {
  for (const auto& m : dialogs.messages()) std::fprintf(stderr, "qovrim-cli: %s\n", m.c_str());
}


void refresh_search_index(const std::string& logdir) {
  std::string path = search::default_index_path(logdir);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  search::Index index;
  if (auto e = index.open(path)) {
    std::fprintf(stderr, "qovrim-cli: search index: %s\n", e.message.c_str());
    return;
  }
  const bool tty = isatty(STDERR_FILENO) != 0;
  search::UpdateReport r = search::update_log_folder(index, logdir, [&](std::int64_t done, std::int64_t total,
                                                                        const std::string& p) {
    if (!tty) return;
    // Multiplies before dividing, since done / total alone would be 0 until the end: 50 of 200
    // gives 25. A total of 0 counts as 100.
    int pct = total > 0 ? static_cast<int>(done * 100 / total) : 100;
    std::fprintf(stderr, "\rsearch index %3d%%  %-50.50s", pct, u8(fs::file_name(p)).c_str());
    if (p.empty()) std::fprintf(stderr, "\n");
    std::fflush(stderr);
  });
  for (const std::string& d : r.damaged) std::fprintf(stderr, "qovrim-cli: damaged, skipped: %s\n", d.c_str());
  if (r.error) std::fprintf(stderr, "qovrim-cli: search index not updated: %s\n", r.error.message.c_str());
}

}  // namespace qovrim::cli
