/*
 * Shows questions and text prompts as modal Qt dialogs and turns their outcome into the program's
 * own answer types. Both calls choose a parent window the same way, fall back on the program title
 * and convert their UTF-8 texts through qu. load_qt_japanese stands apart: it installs Qt's own
 * translations for the whole application.
 */
#include "shell/ui/qt_dialogs.h"

#include <QApplication>
#include <QInputDialog>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>

#include "shell/ui/qt_text.h"

namespace qovrim::ui {

namespace {

QMessageBox::Icon qt_icon(Icon i) {
  switch (i) {
    case Icon::Exclamation: return QMessageBox::Warning;
    case Icon::Question: return QMessageBox::Question;
    case Icon::Information: return QMessageBox::Information;
    case Icon::Critical: return QMessageBox::Critical;
    case Icon::None: break;
  }
  return QMessageBox::NoIcon;
}

// Only the label changes. The button stays a standard one, so exec() still returns the value that
// ask switches on.
void add_button(QMessageBox& box, QMessageBox::StandardButton which, const QString& text) {
  box.addButton(which)->setText(text);
}

}  // namespace

Answer QtDialogs::ask(std::string_view text, Buttons buttons, Icon icon, std::string_view title) {
  QWidget* parent = parent_ ? parent_ : QApplication::activeWindow();
  QMessageBox box(qt_icon(icon), title.empty() ? program_title() : qu(title), qu(text), QMessageBox::NoButton,
                  parent);
  switch (buttons) {
    case Buttons::Ok:
      add_button(box, QMessageBox::Ok, BUTTON_OK);
      break;
    case Buttons::OkCancel:
      add_button(box, QMessageBox::Ok, BUTTON_OK);
      add_button(box, QMessageBox::Cancel, BUTTON_CANCEL);
      break;
    case Buttons::YesNo:
      add_button(box, QMessageBox::Yes, BUTTON_YES);
      add_button(box, QMessageBox::No, BUTTON_NO);
      break;
    case Buttons::YesNoCancel:
      add_button(box, QMessageBox::Yes, BUTTON_YES);
      add_button(box, QMessageBox::No, BUTTON_NO);
      add_button(box, QMessageBox::Cancel, BUTTON_CANCEL);
      break;
  }
  // An override cursor set by a caller, such as a wait cursor, would otherwise cover the box too.
  // The restore takes off only this one, so the two calls must stay paired.
  QApplication::setOverrideCursor(Qt::ArrowCursor);
  int r = box.exec();
  QApplication::restoreOverrideCursor();
  switch (r) {
    case QMessageBox::Ok: return Answer::Ok;
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    // Everything else, the Cancel button included, counts as Cancel.
    default: return Answer::Cancel;
  }
}

std::optional<std::string> QtDialogs::input(std::string_view prompt, std::string_view title,
                                            std::string_view default_text) {
  QWidget* parent = parent_ ? parent_ : QApplication::activeWindow();
  QInputDialog dlg(parent);
  dlg.setWindowTitle(title.empty() ? program_title() : qu(title));
  dlg.setLabelText(qu(prompt));
  dlg.setTextValue(qu(default_text));
  dlg.setOkButtonText(BUTTON_OK);
  dlg.setCancelButtonText(BUTTON_CANCEL);
  // Cancelling gives nullopt, while OK on an empty field gives an empty string, so a caller can
  // tell the two apart.
  if (dlg.exec() != QDialog::Accepted) return std::nullopt;
  QByteArray u = dlg.textValue().toUtf8();
  return std::string(u.constData(), static_cast<std::size_t>(u.size()));
}

bool load_qt_japanese() {
  // Owned by the application; installed once however often this is called.
  static QTranslator* translator = nullptr;
  if (translator) return true;
  auto* t = new QTranslator(QCoreApplication::instance());
  // On failure the static pointer stays null, so a later call tries the load again.
  if (!t->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete t;
    return false;
  }
  QCoreApplication::installTranslator(t);
  translator = t;
  return true;
}

}  // namespace qovrim::ui
