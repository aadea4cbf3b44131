#include "shell/ui/qt_dialogs.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>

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

}  // namespace

Answer QtDialogs::ask(std::string_view text, Buttons buttons, Icon icon, std::string_view title) {
  QWidget* parent = parent_ ? parent_ : QApplication::activeWindow();
  QMessageBox box(qt_icon(icon), title.empty() ? program_title() : qu(title), qu(text), QMessageBox::NoButton,
                  parent);
  switch (buttons) {
    case Buttons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case Buttons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case Buttons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case Buttons::YesNoCancel:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      break;
  }
  QApplication::setOverrideCursor(Qt::ArrowCursor);
  int r = box.exec();
  QApplication::restoreOverrideCursor();
  switch (r) {
    case QMessageBox::Ok: return Answer::Ok;
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    default: return Answer::Cancel;
  }
}

std::optional<std::string> QtDialogs::input(std::string_view prompt, std::string_view title,
                                            std::string_view default_text) {
  QWidget* parent = parent_ ? parent_ : QApplication::activeWindow();
  bool ok = false;
  QString v = QInputDialog::getText(parent, title.empty() ? program_title() : qu(title), qu(prompt),
                                    QLineEdit::Normal, qu(default_text), &ok);
  if (!ok) return std::nullopt;
  QByteArray u = v.toUtf8();
  return std::string(u.constData(), static_cast<std::size_t>(u.size()));
}

}  // namespace qovrim::ui
