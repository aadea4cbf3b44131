// The entry editor: corrects the ID, handle and title of one row of the
// mail-to-log list, with the mail's text listed below for reference.
#pragma once

#include <QDialog>
#include <string>

#include "mail/convert.h"
#include "shell/services.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QWidget;

namespace qovrim::ui {

class frmEDIT : public QDialog {
 public:
  // Works on ENTRIES(k) of `entries`; sets or clears entries.EDITED.
  frmEDIT(mail::MailEntries& entries, std::int16_t k, const std::string& txt_path, Services& services,
          QWidget* owner);

  QWidget* pctCONT;
  QLabel* Label4;
  QLabel* Label1;
  QLineEdit* txtID;
  QLabel* Label2;
  QLineEdit* txtHAND;
  QLabel* Label3;
  QLineEdit* txtTITLE;
  QPushButton* cmdEXIT;
  QPushButton* cmdCANCEL;
  QListWidget* lstLOG;

  // The handlers, also for tests.
  void cmdEXIT_Click();
  void cmdCANCEL_Click();

 protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  mail::MailEntries& entries_;
  std::int16_t k_;
  Services& services_;
  bool placed_ = false;
};

}  // namespace qovrim::ui
