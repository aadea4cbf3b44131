// Progress of the engine's runs as the main window shows it: the status
// line lblMSG, the wait cursor, and an event-loop pass between files.
#pragma once

#include <string_view>

#include "shell/services.h"

class QLabel;

namespace qovrim::ui {

class WindowProgress : public Progress {
 public:
  void attach(QLabel* status_line) { label_ = status_line; }
  void status(std::string_view utf8) override;
  void busy(bool on) override;
  void pump() override;
  // The status line's text (UTF-8), for callers without the label at hand.
  std::string text() const;

 private:
  QLabel* label_ = nullptr;
  int busy_depth_ = 0;
};

}  // namespace qovrim::ui
