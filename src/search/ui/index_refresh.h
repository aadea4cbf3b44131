// After a run that changed the log folder (an organizing run, a mail run):
// the search index, if the user has one, is brought up to date in the
// background. Only what changed is read again (usually the new members of
// one or two archives). A small window shows the progress and 中止 stops
// it; the rest of the program stays usable meanwhile. With no index file
// nothing is done: the search window builds it when it is first opened.
#pragma once

#include <QDialog>
#include <QString>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "search/index.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace qovrim::ui {

// One update of the index file `path` for `logdir`, as the search window
// and the refresh window run it on their worker thread: `progress` gets
// (done, total, file name) and `cancel` stops it. Returns the text to show
// when the index could not be opened (and leaves `report` as it is), else
// an empty text.
QString update_index_file(const std::string& path, const std::string& logdir,
                          const std::function<void(qint64, qint64, QString)>& progress,
                          const std::atomic<bool>* cancel, search::UpdateReport& report);
// The archives an update skipped as damaged, to follow its summary.
QString damaged_archives_text(const search::UpdateReport& report);

class frmINDEXUPD : public QDialog {
  Q_OBJECT
 public:
  // Starts updating `index_path` (empty: the log folder's default index).
  frmINDEXUPD(std::string logdir, std::string index_path, QWidget* parent = nullptr);
  ~frmINDEXUPD() override;

  QLabel* lblMSG = nullptr;
  QProgressBar* barINDEX = nullptr;
  QPushButton* cmdSTOP = nullptr;

  bool running() const { return worker_.joinable() && !done_; }
  void cancel() { cancel_ = true; }
  // The summary of the finished update (empty while it runs).
  const QString& summary() const { return summary_; }

 signals:
  void progress(qint64 done, qint64 total, QString name);
  void finished_update(QString summary);

 private:
  std::thread worker_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> done_{false};
  QString summary_;
};

// Starts a background update of the log folder's search index when one
// exists, its window shown beside `parent` and closed a moment after it
// ends. Returns the window (owned by `parent`, deleted when it closes), or
// nullptr when there is no index to update.
frmINDEXUPD* refresh_search_index(const std::string& logdir, QWidget* parent);

}  // namespace qovrim::ui
