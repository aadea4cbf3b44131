// The mail-to-log conversion window: the owner's mail as title rows that
// the user orders, indents, edits and removes before saving them as a
// forum-style log.
#pragma once

#include <QDialog>
#include <memory>

#include "mail/convert.h"
#include "shell/services.h"
#include "shell/shared_state.h"

class QListWidget;
class QListWidgetItem;
class QPushButton;
class QWidget;

namespace qovrim::ui {

class LabelProgress;

class frmMTOL : public QDialog {
 public:
  // Reads MIXPATH and TXTPATH and loads the mail.
  frmMTOL(SharedState& state, Services& services, QWidget* owner);
  ~frmMTOL() override;

  QWidget* pctCONT;
  QPushButton* cmdHIDARI;
  QPushButton* cmdMIGI;
  QPushButton* cmdUE;
  QPushButton* cmdSITA;
  QPushButton* cmdNEXT;
  QPushButton* cmdEDIT;
  QPushButton* cmdDELETE;
  QPushButton* cmdEXIT;
  QPushButton* cmdCANCEL;
  QListWidget* lstTTL;

  // The handlers, also for tests.
  void cmdHIDARI_Click();
  void cmdMIGI_Click();
  void cmdUE_Click();
  void cmdSITA_Click();
  void cmdNEXT_Click();
  void cmdEDIT_Click();
  void cmdDELETE_Click();
  void cmdEXIT_Click();
  void cmdCANCEL_Click();
  void lstTTL_DblClick();

  // The entries and the row order behind the list.
  mail::MailLog& log() { return log_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  int selected() const;
  // Puts the model's rows into lstTTL (texts and item data), keeping the
  // scroll position, and selects row `select` (-1: none).
  void show_rows(int select);
  // Opens the entry editor on row i; true when the edit was confirmed.
  bool edit_row(int i);

  SharedState& state_;
  Services& services_;
  std::unique_ptr<LabelProgress> progress_;
  std::unique_ptr<Services> own_services_;
  mail::MailLog log_;
  bool placed_ = false;
};

}  // namespace qovrim::ui
