// The font dialog of the viewer: a screen font and a size. OK writes both
// to the settings file; the opener applies FONTNAME and FONTSIZE (both
// empty after Cancel).
#pragma once

#include <QDialog>
#include <QFont>
#include <QStringList>

#include "shell/services.h"
#include "shell/shared_state.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace qovrim::ui {

class frmFONT : public QDialog {
  Q_OBJECT
 public:
  // `current` is the font the viewer's lists use now.
  frmFONT(SharedState& state, Services& services, QWidget* viewer, const QFont& current);

  QString FONTNAME;  // empty = cancelled
  QString FONTSIZE;  // the size as written to the settings file

  QComboBox* cmbFontName = nullptr;
  QLineEdit* txtFontSize = nullptr;
  QPushButton* cmdOK = nullptr;
  QPushButton* cmdCANCEL = nullptr;

  // The screen fonts: vertical-writing "@" variants folded into their font,
  // each name once, sorted by name.
  static QStringList screen_fonts();
  static QStringList fold_names(const QStringList& system_order);

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void ok_clicked();
  void cancel_clicked();

  SharedState& state_;
  Services& services_;
  QWidget* viewer_;
  QFont current_;
};

}  // namespace qovrim::ui
