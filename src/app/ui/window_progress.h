// Progress of the engine's runs as the main window shows it: the status
// line lblMSG, the wait cursor, an event-loop pass between files and while
// the archiver works, and during an organizing run a bar and a 中止 button
// (Esc does the same) that ask the run to stop at its next safe point.
#pragma once

#include <string_view>

#include "shell/services.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace qovrim::ui {

class WindowProgress : public Progress {
 public:
  void attach(QLabel* status_line) { label_ = status_line; }
  void attach_run(QProgressBar* bar, QPushButton* stop) {
    bar_ = bar;
    stop_ = stop;
  }
  void status(std::string_view utf8) override;
  void busy(bool on) override;
  void pump() override;
  // The work on a worker thread, the window served every 20 ms meanwhile.
  void run_aside(const std::function<void()>& work, const std::function<void()>& between = {}) override;
  void step(const RunStep& where) override;
  void finished() override;
  bool cancel_requested() override { return cancel_; }

  // A run begins: the bar and the 中止 button show, no stop is asked.
  void begin_run();
  // The run is over: both hide.
  void end_run();
  // 中止 or Esc: the run stops at its next safe point.
  void request_cancel() { cancel_ = true; }
  bool in_run() const { return in_run_; }

  // The status line's text (UTF-8), for callers without the label at hand.
  std::string text() const;
  // The line a run step shows: "3 / 30  FCOOK ROOM01.TXT  圧縮中  12.0 / 400.0 MB".
  static std::string step_text(const RunStep& where);

 private:
  QLabel* label_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QPushButton* stop_ = nullptr;
  int busy_depth_ = 0;
  bool cancel_ = false;
  bool in_run_ = false;
};

}  // namespace qovrim::ui
