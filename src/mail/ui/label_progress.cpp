/*
 * Shows a running job's status, count and busy state through two optional labels and the
 * application's wait cursor. Qt keeps override cursors on a stack, so busy_depth_ counts this
 * object's pushes and the destructor pops those still left.
 */
#include "mail/ui/label_progress.h"

#include <QApplication>
#include <QLabel>

#include "shell/aside.h"
#include "shell/ui/qt_text.h"

namespace qovrim::ui {

LabelProgress::~LabelProgress() {
  while (busy_depth_ > 0) busy(false);
}

void LabelProgress::status(std::string_view utf8) {
  if (label_) label_->setText(qu(utf8));
}

void LabelProgress::busy(bool on) {
  if (on) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ++busy_depth_;
  } else if (busy_depth_ > 0) {
    // Popped only against a push counted here, so a surplus busy(false) leaves another owner's
    // cursor alone.
    QApplication::restoreOverrideCursor();
    --busy_depth_;
  }
}

void LabelProgress::pump() { QCoreApplication::processEvents(); }

void LabelProgress::run_aside(const std::function<void()>& work, const std::function<void()>& between) {
  run_on_worker(work, [&] {
    pump();
    if (between) between();
  });
}

void LabelProgress::count(std::int64_t done, std::int64_t total) {
  if (count_label_) count_label_->setText(QStringLiteral("%1 / %2").arg(done).arg(total));
}

void LabelProgress::start() {
  cancel_ = false;
  if (count_label_) count_label_->clear();
}

}  // namespace qovrim::ui
