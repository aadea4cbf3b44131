// The version dialog: the program's icon, name, version and a credit line.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace qovrim::ui {

class frmVERSION : public QDialog {
 public:
  // Centred on `owner` (the main window) when it opens.
  explicit frmVERSION(QWidget* owner);

  QLabel* Image1;
  QLabel* Label1;
  QLabel* Label4;
  QLabel* Label3;
  QPushButton* cmdEXIT;

 protected:
  void showEvent(QShowEvent* e) override;
};

}  // namespace qovrim::ui
