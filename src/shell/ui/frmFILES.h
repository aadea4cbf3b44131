// The file picker. FILEMODE 0 (choose an archive): ARCDIR in; ARCFILE,
// WORKDIR and ARCDIR out, FILERESULT = CANCELLED on cancel. FILEMODE 1
// (name an output file): OUTNAME in; OUTFILE out, left empty on cancel.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "shell/services.h"
#include "shell/shared_state.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace qovrim::ui {

class FolderList;
class DriveList;
class FileList;

class frmFILES : public QDialog {
 public:
  frmFILES(SharedState& state, Services& services, QWidget* owner, std::vector<std::string> volumes = {});

  QLabel* Label1;
  QLineEdit* txtFILE;
  FileList* FILELIST;
  QLabel* Label2;
  FolderList* DIRLIST;
  QLabel* Label3;
  DriveList* DRVLIST;
  QPushButton* cmdSELECT;
  QPushButton* cmdEXIT;

  // The handlers, also for tests.
  void FILELIST_Click();
  void DRVLIST_Change();
  void cmdSELECT_Click();
  void cmdEXIT_Click();

  // The window's close button and Esc: as キャンセル.
  void reject() override;

 protected:
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  SharedState& state_;
  Services& services_;
  bool placed_ = false;
};

}  // namespace qovrim::ui
