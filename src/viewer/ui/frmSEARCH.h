// The search dialog of the viewer: one text box for the text searched for.
// Its only output is SEARCHWORD (empty after Cancel, Escape or the close box).
#pragma once

#include <QDialog>

#include "shell/services.h"
#include "shell/shared_state.h"

class QLineEdit;
class QLabel;
class QPushButton;

namespace qovrim::ui {

class frmSEARCH : public QDialog {
  Q_OBJECT
 public:
  frmSEARCH(SharedState& state, Services& services, QWidget* viewer);

  QLineEdit* txtWORD = nullptr;
  QLabel* Label1 = nullptr;
  QPushButton* cmdOK = nullptr;
  QPushButton* cmdCANCEL = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;
  void reject() override;

 private:
  void ok_clicked();
  void cancel_clicked();

  SharedState& state_;
  Services& services_;
  QWidget* viewer_;
};

}  // namespace qovrim::ui
