/*
 * Lets the user pick a font family and a size, checks both and stores them in the settings file.
 * The constructor fills the controls from the font passed in; the OK handler validates, sets the
 * two public result strings, writes the file and closes. The opener reads those strings after the
 * dialog ends, and an empty name tells it that nothing was chosen.
 */
#include "viewer/ui/frmFONT.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "shell/ui/qt_text.h"
#include "text/cp932.h"
#include "viewer/font_settings.h"
#include "viewer/messages.h"

namespace qovrim::ui {

QStringList frmFONT::screen_fonts() { return fold_names(QFontDatabase::families()); }

QStringList frmFONT::fold_names(const QStringList& system_order) {
  QStringList names;
  for (QString name : system_order) {
    // Only one leading "@" is dropped, so "@A", "A", "B" gives "A", "B".
    if (name.startsWith(QLatin1Char('@'))) name.remove(0, 1);
    if (!names.contains(name)) names.append(name);
  }
  names.sort();
  return names;
}

frmFONT::frmFONT(SharedState& state, Services& services, QWidget* viewer, const QFont& current)
    : QDialog(viewer), state_(state), services_(services), viewer_(viewer), current_(current) {
  setWindowTitle(qu("表示フォントの変更"));
  setFixedSize(320, 120);
  auto* l1 = new QLabel(qu("フォント"), this);
  l1->setGeometry(12, 12, 70, 24);
  cmbFontName = new QComboBox(this);
  cmbFontName->setObjectName(QStringLiteral("cmbFontName"));
  cmbFontName->setEditable(false);
  cmbFontName->setGeometry(84, 12, 224, 26);
  auto* l2 = new QLabel(qu("サイズ"), this);
  l2->setGeometry(12, 46, 70, 24);
  txtFontSize = new QLineEdit(this);
  txtFontSize->setObjectName(QStringLiteral("txtFontSize"));
  txtFontSize->setGeometry(84, 46, 80, 26);
  cmdOK = new QPushButton(QStringLiteral("OK"), this);
  cmdOK->setObjectName(QStringLiteral("cmdOK"));
  cmdOK->setGeometry(84, 82, 100, 28);
  cmdOK->setDefault(true);
  cmdCANCEL = new QPushButton(qu("ｷｬﾝｾﾙ"), this);
  cmdCANCEL->setObjectName(QStringLiteral("cmdCANCEL"));
  cmdCANCEL->setGeometry(196, 82, 100, 28);
  connect(cmdOK, &QPushButton::clicked, this, &frmFONT::ok_clicked);
  connect(cmdCANCEL, &QPushButton::clicked, this, &frmFONT::cancel_clicked);

  // Override cursors stack, so this needs the matching restore below on every path out.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  cmbFontName->clear();
  cmbFontName->addItems(screen_fonts());
  // findText gives -1 for a family not in the list, which leaves the box without a choice;
  // ok_clicked relies on that.
  cmbFontName->setCurrentIndex(cmbFontName->findText(current_.family(), Qt::MatchExactly));
  double size = current_.pointSizeF();
  // A font set in pixels reports a point size of -1; the field then starts empty.
  txtFontSize->setText(size > 0 ? QString::number(size) : QString());
  QApplication::restoreOverrideCursor();
}

void frmFONT::showEvent(QShowEvent* e) {
  if (viewer_) {
    QRect v = viewer_->frameGeometry();
    // A third of the spare width goes to the left: a viewer 680 wide and a dialog 320 wide give
    // 120.
    move(v.left() + (v.width() - frameGeometry().width()) / 3, v.top());
  }
  QDialog::showEvent(e);
}

void frmFONT::ok_clicked() {
  auto typed = to_sjis(txtFontSize->text());
  // Text that CP932 cannot hold counts as a bad size too. Each refusal returns before accept(), so
  // the dialog stays open for another try.
  auto plain = typed ? viewer::plain_font_size(*typed) : std::nullopt;
  if (!plain) {
    services_.dialogs.tell(viewer::MSG_BAD_FONT_SIZE);
    return;
  }
  // With no font picked (the lists' font is not a screen font), the lists
  // keep their font and only the size changes.
  QString chosen = cmbFontName->currentIndex() >= 0 ? cmbFontName->currentText().trimmed() : current_.family();
  // The settings file is CP932: a name it cannot hold is refused here
  // rather than written as an empty or mangled name.
  auto name = to_sjis(chosen);
  if (!name) {
    services_.dialogs.tell(viewer::MSG_FONT_NOT_CP932);
    return;
  }
  // Set before the write: if that fails, the user is told, but the opener still gets the new font.
  FONTNAME = chosen;
  FONTSIZE = QString::fromStdString(*plain);
  if (!viewer::write_font_setting(state_.ini_path(), *name, *plain))
    services_.dialogs.tell(viewer::MSG_SETTINGS_NOT_WRITTEN + sj::to_utf8_lossy(state_.ini_path()));
  accept();
}

// Escape goes straight to reject(); the results are empty then as well, since only ok_clicked
// fills them.
void frmFONT::cancel_clicked() {
  FONTNAME.clear();
  FONTSIZE.clear();
  reject();
}

}  // namespace qovrim::ui
