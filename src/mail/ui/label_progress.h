// Progress shown by a mail window: the status text in its lblMSG, "n / N"
// in a count label when it has one, the wait cursor, and an event-loop pass
// when the run asks for one. The window's 中止 button (or Esc) asks the run
// to stop; the run asks cancel_requested() where it can stop safely.
#pragma once

#include "shell/services.h"

class QLabel;

namespace qovrim::ui {

class LabelProgress : public Progress {
 public:
  explicit LabelProgress(QLabel* label, QLabel* count_label = nullptr) : label_(label), count_label_(count_label) {}
  ~LabelProgress() override;
  void status(std::string_view utf8) override;
  void busy(bool on) override;
  void pump() override;
  // The work on a worker thread, the window served every 20 ms meanwhile.
  void run_aside(const std::function<void()>& work, const std::function<void()>& between = {}) override;
  void count(std::int64_t done, std::int64_t total) override;
  bool cancel_requested() override { return cancel_; }

  // A new run starts: no cancel asked, no count shown.
  void start();
  void request_cancel() { cancel_ = true; }

 private:
  QLabel* label_;
  QLabel* count_label_;
  int busy_depth_ = 0;
  bool cancel_ = false;
};

}  // namespace qovrim::ui
