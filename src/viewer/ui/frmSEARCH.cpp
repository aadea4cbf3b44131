#include "viewer/ui/frmSEARCH.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "shell/ui/qt_text.h"
#include "viewer/messages.h"

namespace qovrim::ui {

frmSEARCH::frmSEARCH(SharedState& state, Services& services, QWidget* viewer)
    : QDialog(viewer), state_(state), services_(services), viewer_(viewer) {
  setWindowTitle(qu("検索文字入力"));
  setFixedSize(300, 110);
  QFont f;
  f.setFamilies({qu("ＭＳ ゴシック"), QStringLiteral("VL Gothic"), QStringLiteral("IPAGothic")});
  f.setPointSize(10);
  setFont(f);
  Label1 = new QLabel(qu("検索する文字列"), this);
  Label1->setGeometry(16, 10, 268, 20);
  txtWORD = new QLineEdit(this);
  txtWORD->setObjectName(QStringLiteral("txtWORD"));
  txtWORD->setGeometry(16, 32, 268, 26);
  cmdOK = new QPushButton(qu("Ｏ　Ｋ"), this);
  cmdOK->setObjectName(QStringLiteral("cmdOK"));
  cmdOK->setGeometry(40, 70, 100, 28);
  cmdOK->setDefault(true);
  cmdCANCEL = new QPushButton(qu("キャンセル"), this);
  cmdCANCEL->setObjectName(QStringLiteral("cmdCANCEL"));
  cmdCANCEL->setGeometry(160, 70, 100, 28);
  connect(cmdOK, &QPushButton::clicked, this, &frmSEARCH::ok_clicked);
  connect(cmdCANCEL, &QPushButton::clicked, this, &frmSEARCH::cancel_clicked);
}

void frmSEARCH::showEvent(QShowEvent* e) {
  // Top edge on the viewer's, a third of the spare width from its left.
  if (viewer_) {
    QRect v = viewer_->frameGeometry();
    move(v.left() + (v.width() - frameGeometry().width()) / 3, v.top());
  }
  txtWORD->clear();
  txtWORD->setFocus();
  QDialog::showEvent(e);
}

void frmSEARCH::ok_clicked() {
  auto word = to_sjis(txtWORD->text());
  if (!word) {
    services_.dialogs.tell(viewer::MSG_WORD_NOT_CP932);
    return;
  }
  state_.SEARCHWORD = *word;
  accept();
}

void frmSEARCH::cancel_clicked() { reject(); }

// Escape and the close box cancel as the cancel button does: no search
// starts with a text left from an earlier one.
void frmSEARCH::reject() {
  state_.SEARCHWORD.clear();
  QDialog::reject();
}

}  // namespace qovrim::ui
