#include "cli_support.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <iostream>

#include "fs/fs.h"
#include "search/index.h"
#include "text/cp932.h"

namespace qovrim::cli {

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
    int pct = total > 0 ? static_cast<int>(done * 100 / total) : 100;
    std::fprintf(stderr, "\rsearch index %3d%%  %-50.50s", pct, u8(fs::file_name(p)).c_str());
    if (p.empty()) std::fprintf(stderr, "\n");
    std::fflush(stderr);
  });
  for (const std::string& d : r.damaged) std::fprintf(stderr, "qovrim-cli: damaged, skipped: %s\n", d.c_str());
}

}  // namespace qovrim::cli
