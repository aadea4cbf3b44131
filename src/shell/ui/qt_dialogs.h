// The dialog service on screen: QMessageBox and QInputDialog, with the
// program's name as the default title and Japanese button texts.
#pragma once

#include <QString>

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

// The texts of the program's own buttons, the same in every box whether or
// not Qt's translations are installed.
inline const QString BUTTON_OK = QStringLiteral("OK");
inline const QString BUTTON_CANCEL = QString::fromUtf8("キャンセル");
inline const QString BUTTON_YES = QString::fromUtf8("はい");
inline const QString BUTTON_NO = QString::fromUtf8("いいえ");

// Loads Qt's own Japanese translations (qtbase_ja.qm from Qt's translations
// folder) into the application, so that the standard buttons and the
// standard dialogs of Qt read in Japanese. False when the file is missing.
bool load_qt_japanese();

}  // namespace qovrim::ui
