/*
 * Turns the engine's progress calls into changes of the window's widgets and carries the user's
 * stop request back. begin_run clears the request and opens the run, step updates the status line
 * and the bar, and end_run hides the run controls. The request is only a flag, set from an event
 * handler while events are being pumped and read by the run through cancel_requested. Widgets that
 * were not attached are skipped.
 */
#include "app/ui/window_progress.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <cstdio>

#include "shell/aside.h"
#include "shell/ui/qt_text.h"

namespace qovrim::ui {

void WindowProgress::status(std::string_view utf8) {
  if (!label_) return;
  label_->setText(qu(utf8));
  // Paints at once, because the engine may not return to the event loop for a while.
  label_->repaint();
}

void WindowProgress::busy(bool on) {
  // Balanced: a run inside a run (the window's busy state around an
  // engine call that sets its own) restores the pointer only at the end.
  if (on) {
    ++busy_depth_;
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else if (busy_depth_ > 0) {
    // Qt keeps override cursors on a stack; the depth test keeps an unmatched call from popping a
    // cursor set elsewhere.
    --busy_depth_;
    QApplication::restoreOverrideCursor();
  }
}

// Handlers can run inside this call, so a caller must expect window state to change across it.
void WindowProgress::pump() { QCoreApplication::processEvents(QEventLoop::AllEvents, 50); }

void WindowProgress::run_aside(const std::function<void()>& work, const std::function<void()>& between) {
  run_on_worker(work, [&] {
    pump();
    if (between) between();
  });
}

std::string WindowProgress::step_text(const RunStep& where) {
  std::string line = std::to_string(where.index) + " / " + std::to_string(where.count) + "  " + where.item + "  " +
                     where.stage;
  if (where.bytes_total > 0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "  %.1f / %.1f MB", static_cast<double>(where.bytes_done) / 1048576.0,
                  static_cast<double>(where.bytes_total) / 1048576.0);
    line += buf;
  }
  return line;
}

void WindowProgress::step(const RunStep& where) {
  status(step_text(where));
  if (!bar_) return;
  // The bar: logs before this one whole, this one by its bytes.
  const double part = where.bytes_total > 0 ? static_cast<double>(where.bytes_done) / static_cast<double>(where.bytes_total) : 0;
  const int count = where.count > 0 ? where.count : 1;
  bar_->setRange(0, 1000);
  // Item 3 of 30 with 12 of 400 MB done gives 1000 * (2 + 0.03) / 30, shown as 67. The max keeps
  // index 0 from going negative.
  bar_->setValue(static_cast<int>(1000.0 * (std::max(where.index - 1, 0) + part) / count));
  bar_->show();
}

void WindowProgress::finished() {
  if (bar_) bar_->hide();
}

void WindowProgress::begin_run() {
  // Without this, a stop asked of the previous run would end the new one at once.
  cancel_ = false;
  in_run_ = true;
  if (bar_) bar_->setValue(0);
  if (stop_) {
    stop_->setEnabled(true);
    stop_->show();
  }
}

void WindowProgress::end_run() {
  in_run_ = false;
  if (bar_) bar_->hide();
  if (stop_) stop_->hide();
}

std::string WindowProgress::text() const {
  if (!label_) return {};
  QByteArray u = label_->text().toUtf8();
  return std::string(u.constData(), static_cast<std::size_t>(u.size()));
}

}  // namespace qovrim::ui
