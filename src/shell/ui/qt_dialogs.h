// The dialog service on screen: QMessageBox and QInputDialog, with the
// program's name as the default title.
#pragma once

#include "shell/dialogs.h"

class QWidget;

namespace qovrim::ui {

class QtDialogs : public DialogService {
 public:
  explicit QtDialogs(QWidget* parent = nullptr) : parent_(parent) {}
  void set_parent(QWidget* p) { parent_ = p; }

  Answer ask(std::string_view text, Buttons buttons, Icon icon, std::string_view title = {}) override;
  std::optional<std::string> input(std::string_view prompt, std::string_view title,
                                   std::string_view default_text) override;

 private:
  QWidget* parent_;
};

}  // namespace qovrim::ui
