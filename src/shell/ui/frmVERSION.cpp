#include "shell/ui/frmVERSION.h"

#include <QLabel>
#include <QPushButton>

#include "shell/ui/fonts.h"

namespace qovrim::ui {

frmVERSION::frmVERSION(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint) {
  // No caption is shown; the title only names the window to the desktop.
  setWindowTitle(QStringLiteral("QOVRIM バージョン情報"));
  setFixedSize(tw(6015), tw(2280));

  Image1 = new QLabel(this);
  Image1->setPixmap(program_icon());
  place(Image1, 240, 240, 480, 480);

  Label1 = new QLabel(QStringLiteral("QOVRIM　NifTerm用ログ整理ツール"), this);
  place(Label1, 960, 240, 4215, 255);
  Label4 = new QLabel(QStringLiteral("Ver 2.3"), this);
  place(Label4, 960, 720, 1095, 255);
  cmdEXIT = new QPushButton(QStringLiteral("O K"), this);
  place(cmdEXIT, 4080, 720, 975, 375);
  cmdEXIT->setDefault(true);
  Label3 = new QLabel(QStringLiteral("Qt 6 版  QOVRIM 開発グループ"), this);
  place(Label3, 960, 1560, 4815, 255);

  // The system font, with a Japanese family for the kana and kanji.
  QFont f = gothic_font(9);
  for (QWidget* w : {static_cast<QWidget*>(Label1), static_cast<QWidget*>(Label4),
                     static_cast<QWidget*>(Label3), static_cast<QWidget*>(cmdEXIT)})
    w->setFont(f);

  connect(cmdEXIT, &QPushButton::clicked, this, &QDialog::accept);
}

void frmVERSION::showEvent(QShowEvent* e) {
  centre_on(this, parentWidget());
  QDialog::showEvent(e);
}

}  // namespace qovrim::ui
