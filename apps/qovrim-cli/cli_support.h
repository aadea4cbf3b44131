// Shared pieces of the command-line face's engine commands: a dialog
// service answered from the command's flags (no question ever waits on a
// terminal), progress printed as plain lines, and UTF-8 output helpers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/dialogs.h"
#include "shell/services.h"

namespace qovrim::cli {

// Answers every question from the flags: OK/Yes for a confirmation with
// --yes (Cancel without it), No to the deletion question with --keep, the
// computed name for every name question, Cancel for the exit question.
// Messages (OK-only boxes) are collected, flattened to one line each.
class FlagDialogs : public DialogService {
 public:
  FlagDialogs(bool yes, bool keep) : yes_(yes), keep_(keep) {}
  Answer ask(std::string_view text, Buttons buttons, Icon icon, std::string_view title = {}) override;
  std::optional<std::string> input(std::string_view prompt, std::string_view title,
                                   std::string_view default_text) override;

  const std::vector<std::string>& messages() const { return messages_; }
  bool declined() const { return declined_; }  // a confirmation was answered Cancel

 private:
  bool yes_, keep_;
  bool declined_ = false;
  std::vector<std::string> messages_;
};

// Status lines printed on stdout (when `print` is set); nothing else.
class LineProgress : public Progress {
 public:
  explicit LineProgress(bool print) : print_(print) {}
  void status(std::string_view utf8) override;
 private:
  bool print_;
};

// Progress of a long run for a person at a terminal: one line on stderr,
// rewritten in place ("3 / 30  FCOOK ROOM01.TXT  圧縮中  12.0 / 400.0 MB"),
// only when stderr is a terminal; Ctrl-C (SIGINT) asks the run to stop at
// its next safe point (a second Ctrl-C ends the program at once).
class TerminalProgress : public LineProgress {
 public:
  explicit TerminalProgress(bool print);
  ~TerminalProgress() override;
  void step(const RunStep& where) override;
  void finished() override;
  bool cancel_requested() override;

 private:
  bool tty_;
  std::size_t shown_ = 0;  // length of the line on screen
};

// The terminal probe of the command-line face: the running processes, as
// the window program asks them. For tests of the refusal alone, the
// variable QOVRIM_TEST_TERMINAL_RUNNING=1 makes it answer "running" (it can
// only add a refusal, never lift one), so that no test has to start a
// process that every other test running beside it would see.
class CliTerminalProbe : public TerminalProbe {
 public:
  bool running() const override;
 private:
  ProcessTerminalProbe processes_;
};

// The log folder must exist and be readable: a survey of a folder that
// cannot be listed finds no forum, which is no result. The reason (UTF-8)
// when it is not.
std::optional<std::string> logdir_problem(const std::string& logdir);

// A message box text as one line.
std::string one_line(std::string_view utf8);
// CP932 text for the terminal.
std::string u8(std::string_view cp932);
// A JSON document as one line, its keys in the order they were put in. Program texts go in through u8 (so a byte
// CP932 cannot read shows as "\xNN"); any text that is still not UTF-8 is
// written with U+FFFD in its place, so the output is always valid JSON.
std::string json_line(const nlohmann::ordered_json& document);
// Prints every collected message on stderr, one line each.
void print_messages(const FlagDialogs& dialogs);

// After a run that changed the log folder (organizing, mail): brings the
// folder's search index up to date when one exists (only what changed is
// read); progress on stderr when it is a terminal, damaged archives
// reported there. Nothing when there is no index.
void refresh_search_index(const std::string& logdir);

}  // namespace qovrim::cli
