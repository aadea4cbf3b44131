#include "shell/ui/frmFILES.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdlib>

#include "fs/fs.h"
#include "shell/messages.h"
#include "shell/ui/folder_lists.h"
#include "shell/ui/fonts.h"
#include "shell/ui/frmVERSION.h"
#include "shell/ui/qt_text.h"
#include "text/cp932.h"

namespace qovrim::ui {

namespace {

constexpr int NAME_CHARS = 12;

// The extraction folder: TEMP when it is set, else the system's temporary
// folder (never the archive's own folder, which may be a read-only medium
// or a folder the user keeps clean); always ending in a separator.
std::string work_folder() {
  std::string dir = fs::temp_folder();
  if (!fs::ends_with_separator(dir)) dir.push_back(fs::separator());
  return dir;
}

// The name box takes 12 characters as typed; a name put there whole (the
// proposed name, a file clicked in the list) is never cut short, so that
// the file written is the one the user saw.
void set_name(QLineEdit* box, const QString& name) {
  box->setMaxLength(std::max<int>(NAME_CHARS, static_cast<int>(name.size())));
  box->setText(name);
}

}  // namespace

frmFILES::frmFILES(SharedState& state, Services& services, QWidget* owner, std::vector<std::string> volumes)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint),
      state_(state),
      services_(services) {
  setFixedSize(tw(5520), tw(4320));
  if (volumes.empty()) volumes = fs::volumes();

  const QFont label_font = gothic_font(9);
  const QFont button_font = gothic_font(12);

  Label1 = new QLabel(QStringLiteral("ファイル"), this);
  place(Label1, 240, 120, 855, 255);
  txtFILE = new QLineEdit(this);
  place(txtFILE, 240, 360, 2415, 390);
  txtFILE->setMaxLength(NAME_CHARS);
  FILELIST = new FileList(this, "*.LZH");
  place(FILELIST, 240, 840, 2415, 2670);
  Label2 = new QLabel(QStringLiteral("ディレクトリ"), this);
  place(Label2, 2880, 120, 1215, 255);
  DIRLIST = new FolderList(this);
  place(DIRLIST, 2880, 360, 2415, 2190);
  Label3 = new QLabel(QStringLiteral("ドライブ"), this);
  place(Label3, 2880, 2880, 855, 255);
  DRVLIST = new DriveList(this, std::move(volumes));
  place(DRVLIST, 2880, 3120, 2415, 360);
  cmdSELECT = new QPushButton(QStringLiteral("選　　択"), this);
  place(cmdSELECT, 360, 3720, 2175, 375);
  cmdEXIT = new QPushButton(QStringLiteral("キャンセル"), this);
  place(cmdEXIT, 3000, 3720, 2175, 375);
  for (QWidget* w : {static_cast<QWidget*>(Label1), static_cast<QWidget*>(Label2),
                     static_cast<QWidget*>(Label3), static_cast<QWidget*>(txtFILE),
                     static_cast<QWidget*>(FILELIST), static_cast<QWidget*>(DIRLIST),
                     static_cast<QWidget*>(DRVLIST)})
    w->setFont(label_font);
  cmdSELECT->setFont(button_font);
  cmdEXIT->setFont(button_font);
  cmdSELECT->setAutoDefault(false);
  cmdEXIT->setAutoDefault(false);

  std::string start;
  if (state_.FILEMODE == 0) {
    setWindowTitle(QStringLiteral("アーカイブ選択"));
    start = state_.ARCDIR;
    // No name box: the file list takes its place.
    txtFILE->setEnabled(false);
    txtFILE->hide();
    place(FILELIST, 240, 360, 2415, 2670 + 480);
  } else {
    setWindowTitle(QStringLiteral("出力ファイル指定"));
    cmdSELECT->setText(QStringLiteral("Ｏ　Ｋ"));
    FILELIST->set_patterns("*.TXT;*.LOG;*.DAT");
    set_name(txtFILE, qs(state_.OUTNAME));
    // The lists start at the program's current folder, the log folder.
    start = state_.LOGDIR.empty() ? fs::current_folder() : state_.LOGDIR;
  }
  txtFILE->installEventFilter(this);

  DIRLIST->on_change = [this] { FILELIST->list_folder(DIRLIST->open()); };
  DIRLIST->open_nearest(start);
  DRVLIST->show_volume_of(DIRLIST->open());
  DRVLIST->on_pick = [this] { DRVLIST_Change(); };

  connect(FILELIST, &QListWidget::itemClicked, this, [this] { FILELIST_Click(); });
  connect(FILELIST, &QListWidget::currentRowChanged, this, [this](int r) {
    if (r >= 0) FILELIST_Click();
  });
  connect(FILELIST, &QListWidget::itemDoubleClicked, this, [this] { cmdSELECT_Click(); });
  connect(cmdSELECT, &QPushButton::clicked, this, [this] { cmdSELECT_Click(); });
  connect(cmdEXIT, &QPushButton::clicked, this, [this] { cmdEXIT_Click(); });
}

void frmFILES::FILELIST_Click() {
  const std::string name = FILELIST->highlighted();
  if (name.empty()) return;
  state_.ARCFILE = fs::join(DIRLIST->open(), name);
  set_name(txtFILE, qs(name));
}

void frmFILES::DRVLIST_Change() {
  if (!DIRLIST->open_folder(DRVLIST->volume())) DRVLIST->show_volume_of(DIRLIST->open());
}

void frmFILES::cmdSELECT_Click() {
  const std::string folder = DIRLIST->open();
  if (state_.FILEMODE == 0) {
    const std::string name = FILELIST->highlighted();
    if (name.empty()) return;  // nothing highlighted: the window stays
    state_.ARCFILE = fs::join(folder, name);
    state_.WORKDIR = work_folder();
    state_.ARCDIR = folder;
    QDialog::accept();
    return;
  }
  if (txtFILE->text().isEmpty()) return;
  std::optional<std::string> name = to_sjis(txtFILE->text());
  if (!name) {
    services_.dialogs.tell(FILE_NAME_NOT_CP932_MESSAGE);
    txtFILE->setFocus();
    return;
  }
  state_.OUTFILE = fs::join(folder, *name);
  QDialog::accept();
}

void frmFILES::cmdEXIT_Click() {
  state_.FILERESULT = CANCELLED;
  QDialog::reject();
}

void frmFILES::reject() { cmdEXIT_Click(); }

bool frmFILES::eventFilter(QObject* o, QEvent* e) {
  // The name box selects its whole text when it gets the focus.
  if (o == txtFILE && e->type() == QEvent::FocusIn) QTimer::singleShot(0, txtFILE, &QLineEdit::selectAll);
  return QDialog::eventFilter(o, e);
}

void frmFILES::showEvent(QShowEvent* e) {
  if (!placed_) {
    centre_on(this, parentWidget());
    placed_ = true;
  }
  QDialog::showEvent(e);
}

}  // namespace qovrim::ui
