// The mail window: the owners of the terminal's mail store, the options of
// the organizing run, the organizing folder, and the way to the mail-to-log
// conversion.
#pragma once

#include <QDialog>
#include <array>
#include <memory>

#include "shell/services.h"
#include "shell/shared_state.h"

class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace qovrim::ui {

class LabelProgress;

class frmMAIL : public QDialog {
 public:
  frmMAIL(SharedState& state, Services& services, QWidget* owner);
  ~frmMAIL() override;

  QGroupBox* fraID;
  std::array<QRadioButton*, 3> optID{};
  std::array<QLabel*, 3> lblMCNT{};
  std::array<QLabel*, 3> lblTSU{};
  QGroupBox* fraRMAIL;
  std::array<QRadioButton*, 2> optIDBETU{};
  QGroupBox* fraSMAIL;
  std::array<QRadioButton*, 2> optSMAIL{};
  QPushButton* cmdMAILDIR;
  QLabel* lblMAILDIR;
  QLabel* lblMSG;
  QPushButton* cmdGO;
  QPushButton* cmdMTOL;
  QPushButton* cmdEXIT;
  QPushButton* cmdMBOX;  // "mbox に書き出し"
  QLabel* lblCOUNT;      // "n / N" mails while a run goes on
  QPushButton* cmdSTOP;  // "中止": stops a run at its next safe point (also Esc)

  // The handlers, also for tests.
  void cmdMAILDIR_Click();
  void cmdGO_Click();
  void cmdMTOL_Click();
  void cmdEXIT_Click();
  void cmdMBOX_Click();
  void cmdSTOP_Click();

  // The organizing folder shown in lblMAILDIR (CP932).
  const std::string& mail_dir() const { return maildir_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void reject() override;

 private:
  // The owner check of cmdGO and cmdMTOL: the index of the chosen owner, or
  // -1 when the run must not start (the reason already shown).
  int owner_check();
  void set_running(bool on);
  // The parts of the window, made once by the constructor.
  void make_owner_frame();
  void make_option_frames();
  void make_folder_and_message();
  void make_buttons();
  void list_owners();

  SharedState& state_;
  Services& services_;
  std::unique_ptr<LabelProgress> progress_;
  std::unique_ptr<Services> own_services_;
  std::array<std::string, 3> ids_;  // owner IDs as listed (CP932)
  std::string maildir_;
  bool placed_ = false;
  bool running_ = false;
};

}  // namespace qovrim::ui
