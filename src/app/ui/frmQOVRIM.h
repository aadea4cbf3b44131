// The main window: the forum table one page at a time, the marks and
// archive names of the page shown, and every command of the program. Each
// handler hands its work to one engine procedure and shows what it returns.
#pragma once

#include <QMainWindow>
#include <array>
#include <string>

#include "engine/page.h"
#include "engine/survey.h"
#include "shell/services.h"
#include "shell/shared_state.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;

namespace qovrim::ui {

class frmQOVRIM : public QMainWindow {
 public:
  // Runs the start-up steps of the window: placement, CURPAGE 1, SURVEYED 0,
  // LOGKIND 0, the help file named, the empty-table state, the options read
  // from QOVRIM.INI. LOGDIR must be set already.
  frmQOVRIM(SharedState& state, Services& services);

  static constexpr int ROWS = ROWS_PER_PAGE;

  QComboBox* cmbFORUM;
  QLabel* label1;
  QLabel* lblCOPYDIR;
  QPushButton* cmdDIR;
  QListWidget* List1;
  std::array<QLabel*, ROWS> lblRNAME{};
  std::array<QLabel*, ROWS> lblRLEN{};
  std::array<QCheckBox*, ROWS> chkHOZON{};
  std::array<QLineEdit*, ROWS> txtCFILE{};
  QPushButton* cmdLOGMNG;
  QPushButton* cmdFRONT;
  QPushButton* cmdBACK;
  QPushButton* cmdGO;
  QPushButton* cmdLOGVIEW;
  QPushButton* cmdEND;
  QLabel* lblMSG;
  QPushButton* cmdSTOP;   // 中止: shown while an organizing run goes on
  QProgressBar* barRUN;   // the run's bar above the status line

  QMenu* mnuOPTION;
  QMenu* mnuDEL_LOG;
  QAction* mnuDEL_MES;
  QAction* mnuDEL_UP;
  QAction* mnuDEL_NAMA;
  QAction* mnuKAKUNIN;
  QAction* mnuFNAME_IN;
  QAction* mnuRIREKI;
  QAction* mnuSITE = nullptr;  // the archived logs as a site
  QMenu* mnuMAIL;
  QAction* mnuMAILGO;
  QAction* mnuMAILVIEW;
  QMenu* mnuHELP;
  QAction* mnuHELP_MOKUJI;
  QAction* mnuHELP_KEY;
  QAction* mnuHELP_USE;
  QAction* mnuVER;

  // The handlers (tests call some of them directly).
  void cmdLOGMNG_Click();
  void cmbFORUM_Click(int index);
  void cmdFRONT_Click();
  void cmdBACK_Click();
  void chkHOZON_Click(int row, bool checked);
  void cmdDIR_Click();
  void cmdGO_Click();
  void cmdSTOP_Click();  // 中止 and Esc: the organizing run stops at its next safe point
  void cmdLOGVIEW_Click();
  void cmdEND_Click();
  void mnuDEL_MES_Click();
  void mnuDEL_UP_Click();
  void mnuDEL_NAMA_Click();
  void mnuKAKUNIN_Click();
  void mnuFNAME_IN_Click();
  void mnuRIREKI_Click();
  void mnuSITE_Click();
  void mnuMAILGO_Click();
  void mnuMAILVIEW_Click();
  void mnuVER_Click();

  // What the row controls hold now (the names as CP932).
  engine::PageEntry page_entry() const;
  // True while an organizing run, a deletion or a survey is going on.
  bool running() const { return running_; }

 protected:
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void build_controls();
  void build_run_controls(QWidget* client);
  void build_menus();
  void START_UP();
  void set_empty_table_state();
  void set_table_present();
  void set_busy(bool on);
  void apply_view(const engine::PageView& view);
  void show_copydir(const std::string& copydir);
  void after_move(const engine::PageMove& move);
  void focus_name(int row);
  void browse();
  std::array<bool, ROWS> boxes() const;

  SharedState& state_;
  Services& services_;
  bool running_ = false;
  bool site_running_ = false;  // the site export runs; its menu item stops it
  bool site_cancel_ = false;
  bool table_present_ = false;
};

}  // namespace qovrim::ui
