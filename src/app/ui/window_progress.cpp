#include "app/ui/window_progress.h"

#include <QApplication>
#include <QLabel>

#include "shell/ui/qt_text.h"

namespace qovrim::ui {

void WindowProgress::status(std::string_view utf8) {
  if (!label_) return;
  label_->setText(qu(utf8));
  label_->repaint();
}

void WindowProgress::busy(bool on) {
  // Balanced: a run inside a run (the window's busy state around an
  // engine call that sets its own) restores the pointer only at the end.
  if (on) {
    ++busy_depth_;
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else if (busy_depth_ > 0) {
    --busy_depth_;
    QApplication::restoreOverrideCursor();
  }
}

void WindowProgress::pump() { QCoreApplication::processEvents(QEventLoop::AllEvents, 50); }

std::string WindowProgress::text() const {
  if (!label_) return {};
  QByteArray u = label_->text().toUtf8();
  return std::string(u.constData(), static_cast<std::size_t>(u.size()));
}

}  // namespace qovrim::ui
