// Progress shown by a mail window: the status text in its lblMSG, the wait
// cursor, and an event-loop pass when the run asks for one.
#pragma once

#include "shell/services.h"

class QLabel;

namespace qovrim::ui {

class LabelProgress : public Progress {
 public:
  explicit LabelProgress(QLabel* label) : label_(label) {}
  ~LabelProgress() override;
  void status(std::string_view utf8) override;
  void busy(bool on) override;
  void pump() override;

 private:
  QLabel* label_;
  int busy_depth_ = 0;
};

}  // namespace qovrim::ui
