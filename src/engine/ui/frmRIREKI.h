// The history window: the runs of QOVRIM.LOG above (date and time), the
// logs the selected run archived below. It only reads the file.
#pragma once

#include <QDialog>

#include "engine/history.h"
#include "shell/services.h"
#include "shell/shared_state.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace qovrim::ui {

class frmRIREKI : public QDialog {
 public:
  frmRIREKI(SharedState& state, Services& services, QWidget* owner);

  QLabel* Label1;
  QListWidget* List1;
  QPushButton* cmdEXIT;
  QPushButton* cmdRESIZE;
  QLabel* Label2;
  QListWidget* List2;

  // The handlers, also for tests.
  void List1_Click(int row);
  void cmdRESIZE_Click();

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void set_width(int left, int width);

  SharedState& state_;
  Services& services_;
  engine::HistoryTable table_;
  bool placed_ = false;
  int normal_left_ = 0;
  int normal_width_ = 0;
};

}  // namespace qovrim::ui
