// The search window: one query over every message of every log, archive
// and mail of the log folder. Query box, filters (forum, ID, dates, titles
// only, order), the hits (date, forum, number, ID, handle, title, snippet),
// the number of hits and the time taken. The index is brought up to date
// in the background when the window opens, with progress and a cancel
// button; double-click or Enter on a hit opens the viewer at that message.
#pragma once

#include <QDialog>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "search/index.h"
#include "shell/services.h"
#include "shell/shared_state.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace qovrim::ui {

class frmFIND : public QDialog {
  Q_OBJECT
 public:
  // `index_path`: the index file; empty for the log folder's default.
  frmFIND(SharedState& state, Services& services, QWidget* parent = nullptr, std::string index_path = {});
  ~frmFIND() override;

  QLineEdit* txtWORDS = nullptr;
  QComboBox* cmbFORUM = nullptr;
  QLineEdit* txtID = nullptr;
  QLineEdit* txtSINCE = nullptr;
  QLineEdit* txtUNTIL = nullptr;
  QCheckBox* chkTITLE = nullptr;
  QCheckBox* chkRANK = nullptr;
  QPushButton* cmdFIND = nullptr;
  QPushButton* cmdSTOP = nullptr;
  QTreeWidget* lstHITS = nullptr;
  QLabel* lblMSG = nullptr;
  QProgressBar* barINDEX = nullptr;

  // Handlers (also driven by tests).
  void cmdFIND_click();
  void open_hit(int row);
  // Starts the background update (the window does it when shown); true
  // while one runs.
  void start_update();
  bool updating() const { return worker_.joinable() && !done_; }
  void wait_for_update();
  const std::vector<search::Hit>& hits() const { return hits_; }

 signals:
  void progress(qint64 done, qint64 total, QString name);
  void finished_update(QString summary);

 protected:
  void showEvent(QShowEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void build_controls();  // the search words, filters, hit list and index progress
  void build_layout();    // words on top, filters below, the hits, then the index's progress
  void connect_controls();
  void on_finished(const QString& summary);
  void fill_forums();

  SharedState& state_;
  Services& services_;
  std::string index_path_;
  search::Index index_;
  std::thread worker_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> done_{false};
  std::vector<search::Hit> hits_;
  bool started_ = false;
};

}  // namespace qovrim::ui
