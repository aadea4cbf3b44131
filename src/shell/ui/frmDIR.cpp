#include "shell/ui/frmDIR.h"

#include <QLabel>
#include <QPushButton>

#include "fs/fs.h"
#include "shell/ui/folder_lists.h"
#include "shell/ui/fonts.h"

namespace qovrim::ui {

frmDIR::frmDIR(SharedState& state, QWidget* owner, std::vector<std::string> volumes)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint),
      state_(state) {
  setWindowTitle(QStringLiteral("ディレクトリ選択"));
  setFixedSize(tw(3225), tw(4215));
  if (volumes.empty()) volumes = fs::volumes();

  const QFont label_font = gothic_font(9);
  const QFont button_font = gothic_font(12);

  Label1 = new QLabel(QStringLiteral("ディレクトリ"), this);
  place(Label1, 240, 120, 1455, 255);
  DIRLIST = new FolderList(this);
  place(DIRLIST, 240, 360, 2775, 2190);
  Label2 = new QLabel(QStringLiteral("ドライブ"), this);
  place(Label2, 240, 2880, 975, 255);
  DRVLIST = new DriveList(this, std::move(volumes));
  place(DRVLIST, 240, 3120, 2775, 360);
  cmdEXIT = new QPushButton(QStringLiteral("選択完了"), this);
  place(cmdEXIT, 240, 3720, 1335, 375);
  cmdCANCEL = new QPushButton(QStringLiteral("キャンセル"), this);
  place(cmdCANCEL, 1680, 3720, 1335, 375);
  Label1->setFont(label_font);
  Label2->setFont(label_font);
  DIRLIST->setFont(label_font);
  DRVLIST->setFont(label_font);
  cmdEXIT->setFont(button_font);
  cmdCANCEL->setFont(button_font);
  cmdEXIT->setAutoDefault(false);
  cmdCANCEL->setAutoDefault(false);

  // Open: the drive and the folder of PICKDIR.
  DIRLIST->on_change = [this] { state_.PICKDIR = DIRLIST->open(); };
  DIRLIST->open_nearest(state_.PICKDIR);
  DRVLIST->show_volume_of(DIRLIST->open());
  DRVLIST->on_pick = [this] { DRVLIST_Change(); };

  connect(cmdEXIT, &QPushButton::clicked, this, [this] { cmdEXIT_Click(); });
  connect(cmdCANCEL, &QPushButton::clicked, this, [this] { cmdCANCEL_Click(); });
}

void frmDIR::DRVLIST_Change() {
  // A volume that cannot be read (a drive without its disk): back to the
  // volume of the folder still open, without a word.
  if (!DIRLIST->open_folder(DRVLIST->volume())) DRVLIST->show_volume_of(DIRLIST->open());
  state_.PICKDIR = DIRLIST->open();
}

void frmDIR::cmdEXIT_Click() {
  // PICKDIR holds the open folder; untouched it is the start folder, which
  // counts as a choice.
  QDialog::accept();
}

void frmDIR::cmdCANCEL_Click() {
  state_.PICKDIR.clear();
  QDialog::reject();
}

void frmDIR::reject() { cmdCANCEL_Click(); }

void frmDIR::showEvent(QShowEvent* e) {
  // Centred across the opener, its bottom edge 120 twips above the opener's.
  if (!placed_ && parentWidget()) {
    const QRect o = parentWidget()->frameGeometry();
    const QSize own = frameGeometry().size();
    move(o.left() + (o.width() - own.width()) / 2, o.top() + o.height() - own.height() - tw(120));
    placed_ = true;
  }
  QDialog::showEvent(e);
}

}  // namespace qovrim::ui
