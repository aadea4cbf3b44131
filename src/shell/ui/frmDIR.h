// The directory picker: PICKDIR in (start folder), PICKDIR out (the open
// folder; empty when cancelled).
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "shell/shared_state.h"

class QLabel;
class QPushButton;

namespace qovrim::ui {

class FolderList;
class DriveList;

class frmDIR : public QDialog {
 public:
  // `volumes`: the drive list (the system's volumes when not given).
  frmDIR(SharedState& state, QWidget* owner, std::vector<std::string> volumes = {});

  QLabel* Label1;
  FolderList* DIRLIST;
  QLabel* Label2;
  DriveList* DRVLIST;
  QPushButton* cmdEXIT;
  QPushButton* cmdCANCEL;

  // The handlers, also for tests.
  void DRVLIST_Change();
  void cmdEXIT_Click();
  void cmdCANCEL_Click();

  // The window's close button and Esc: as キャンセル.
  void reject() override;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  SharedState& state_;
  bool placed_ = false;
};

}  // namespace qovrim::ui
