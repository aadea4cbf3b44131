/*
 * Shows past log runs in an upper list and the lines of the chosen run in a lower one. The
 * constructor loads the run table and gives each list entry its run number, which List1_Click uses
 * to fetch the lines. The width button switches between the full screen width and the place
 * recorded at the first show.
 */
#include "engine/ui/frmRIREKI.h"

#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>

#include "engine/organize.h"
#include "shell/ui/fonts.h"
#include "shell/ui/frmVERSION.h"
#include "shell/ui/qt_text.h"

namespace qovrim::ui {

namespace {
const QString NORMAL_CAPTION = QStringLiteral("<<  >>");
const QString WIDE_CAPTION = QStringLiteral(">>  <<");
}  // namespace

frmRIREKI::frmRIREKI(SharedState& state, Services& services, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint),
      state_(state),
      services_(services) {
  setWindowTitle(QStringLiteral("ログ整理履歴"));
  setFixedSize(tw(7335), tw(5460));

  const QFont gothic = gothic_font(12);
  const QFont fixed = fixed_font(10);

  Label1 = new QLabel(QStringLiteral("ログ整理  日 時"), this);
  place(Label1, 120, 120, 2055, 255);
  List1 = new QListWidget(this);
  place(List1, 120, 360, 3615, 1650);
  cmdEXIT = new QPushButton(QStringLiteral("戻　る"), this);
  place(cmdEXIT, 4560, 600, 1215, 375);
  cmdRESIZE = new QPushButton(NORMAL_CAPTION, this);
  place(cmdRESIZE, 4560, 1560, 1215, 375);
  Label2 = new QLabel(QStringLiteral("フォーラム　会議室　　    サイズ　   アーカイブ"), this);
  place(Label2, 120, 2160, 7095, 255);
  List2 = new QListWidget(this);
  place(List2, 120, 2400, 7095, 3000);

  for (QWidget* w : {static_cast<QWidget*>(Label1), static_cast<QWidget*>(Label2),
                     static_cast<QWidget*>(cmdEXIT), static_cast<QWidget*>(cmdRESIZE)})
    w->setFont(gothic);
  // The heading sits over columns of the fixed-pitch lines below.
  Label2->setFont(fixed);
  List1->setFont(fixed);
  List2->setFont(fixed);

  connect(cmdEXIT, &QPushButton::clicked, this, &QDialog::accept);
  connect(cmdRESIZE, &QPushButton::clicked, this, [this] { cmdRESIZE_Click(); });
  // A run is chosen by a click or by moving the selection with the keys.
  connect(List1, &QListWidget::itemClicked, this, [this](QListWidgetItem* it) { List1_Click(List1->row(it)); });
  // The row is -1 when nothing is current. Clicking a new row reaches List1_Click through both
  // signals; the second call just rebuilds the same lines.
  connect(List1, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row >= 0) List1_Click(row);
  });

  // The run table; read again at every open.
  table_ = engine::LOAD_HISTORY(state_.history_path());
  // The window still opens after a failed load, listing whatever runs the table holds.
  if (!table_.ok()) services_.dialogs.tell(engine::MSG_NO_HISTORY);
  for (std::size_t k = 0; k < table_.runs.size(); ++k) {
    auto* item = new QListWidgetItem(qs(table_.runs[k].item()), List1);
    // Numbers start at 1, so an entry without data reads as 0 and List1_Click rejects it.
    item->setData(Qt::UserRole, static_cast<int>(k + 1));
  }
}

void frmRIREKI::List1_Click(int row) {
  // Cleared before the checks, so a row without a valid run leaves the lower list empty.
  List2->clear();
  QListWidgetItem* item = List1->item(row);
  if (!item) return;
  {
    // Without the block, setCurrentRow could emit currentRowChanged and enter this method again.
    QSignalBlocker block(List1);
    List1->setCurrentRow(row);
  }
  const int run = item->data(Qt::UserRole).toInt();
  if (run < 1 || run > static_cast<int>(table_.runs.size())) return;
  for (const std::string& line : engine::RUN_LINES(state_.history_path(), table_.runs[run - 1]))
    List2->addItem(qs(line));
}

void frmRIREKI::cmdRESIZE_Click() {
  // The caption is the only record of which width is in use.
  if (cmdRESIZE->text() == NORMAL_CAPTION) {
    cmdRESIZE->setText(WIDE_CAPTION);
    const QScreen* sc = screen() ? screen() : QGuiApplication::primaryScreen();
    const int screen_width = sc ? sc->geometry().width() : width();
    // The borders lie outside the width that set_width takes: a 1920-pixel screen with 16 pixels
    // of frame gives 1904.
    const int frame = frameGeometry().width() - width();
    set_width(sc ? sc->geometry().left() : 0, screen_width - frame);
  } else {
    cmdRESIZE->setText(NORMAL_CAPTION);
    set_width(normal_left_, normal_width_);
  }
}

void frmRIREKI::set_width(int left, int width) {
  // The constructor fixed the size, so a plain resize would be held to the old width; the fixed
  // width itself must change.
  setFixedWidth(width);
  move(left, pos().y());
  // Keeps the margins of the first layout, 7335 - 7095 = 240, half on each side.
  List2->resize(width - tw(240), List2->height());
}

void frmRIREKI::showEvent(QShowEvent* e) {
  // Runs once, so a later show neither centres the window again nor records a widened size as
  // normal. The position is read after centring because cmdRESIZE_Click returns to it.
  if (!placed_) {
    centre_on(this, parentWidget());
    normal_left_ = pos().x();
    normal_width_ = width();
    placed_ = true;
  }
  QDialog::showEvent(e);
}

}  // namespace qovrim::ui
