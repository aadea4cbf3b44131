/*
 * Shows the rows of log_ in a list and turns each button press into a call on that model. The
 * model owns the order and the entries; the list is only a picture of them, redrawn by show_rows
 * after a change. Mail is loaded in the constructor, through own_services_, so that object must be
 * ready first. Changes stay in memory until cmdEXIT_Click passes the model to the saver.
 */
#include "mail/ui/frmMTOL.h"

#include <QGuiApplication>
#include <QListWidget>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>

#include "mail/ui/frmEDIT.h"
#include "mail/ui/label_progress.h"
#include "shell/ui/fonts.h"
#include "shell/ui/pickers.h"
#include "shell/ui/qt_text.h"

namespace qovrim::ui {

namespace {
constexpr int BAR_HEIGHT = 540;  // twips
}

frmMTOL::frmMTOL(SharedState& state, Services& services, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::WindowMaximizeButtonHint),
      state_(state),
      services_(services) {
  setWindowTitle(QStringLiteral("Mail Convert To Log"));
  resize(tw(11400), tw(6600));
  setMinimumSize(tw(9600), tw(2400));

  pctCONT = new QWidget(this);
  pctCONT->setAutoFillBackground(true);
  const QFont button_font = gothic_font(11);
  struct Button {
    // The address of the member pointer, so that the loop can make the button and store it in its
    // member.
    QPushButton** slot;
    const char* caption;
    const char* tip;
  };
  const Button buttons[] = {
      {&cmdHIDARI, "←", "左へ（インデントを戻す）"}, {&cmdMIGI, "→", "右へ（上の行へのコメントにする）"},
      {&cmdUE, "↑", "上へ移動"},                   {&cmdSITA, "↓", "下へ移動"},
      {&cmdNEXT, "次へ", nullptr},                  {&cmdEDIT, "編集", nullptr},
      {&cmdDELETE, "削除", nullptr},                {&cmdEXIT, "保存", nullptr},
      {&cmdCANCEL, "ｷｬﾝｾﾙ", nullptr},
  };
  // Three groups: the four arrows, next/edit/delete, save/cancel.
  int left = 60;
  int index = 0;
  for (const auto& b : buttons) {
    *b.slot = new QPushButton(qu(b.caption), pctCONT);
    (*b.slot)->setFont(button_font);
    (*b.slot)->setAutoDefault(false);
    if (b.tip) (*b.slot)->setToolTip(qu(b.tip));
    // With a gap of 60 the arrows start at 60, 720, 1380 and 2040; the group gap then moves the
    // next button from 2700 to 2940. The last one ends at 7500 + 1020 = 8520, inside the minimum
    // width of 9600.
    const int width = index < 4 ? 600 : 1020;
    place(*b.slot, left, 60, width, BAR_HEIGHT - 120);
    left += width + 60;
    if (index == 3 || index == 6) left += 240;
    ++index;
  }

  lstTTL = new QListWidget(this);
  lstTTL->setFont(fixed_font(12));
  lstTTL->setSelectionMode(QAbstractItemView::SingleSelection);
  // Lets the view measure one row for all of them, which keeps a long list quick.
  lstTTL->setUniformItemSizes(true);

  connect(cmdHIDARI, &QPushButton::clicked, this, [this] { cmdHIDARI_Click(); });
  connect(cmdMIGI, &QPushButton::clicked, this, [this] { cmdMIGI_Click(); });
  connect(cmdUE, &QPushButton::clicked, this, [this] { cmdUE_Click(); });
  connect(cmdSITA, &QPushButton::clicked, this, [this] { cmdSITA_Click(); });
  connect(cmdNEXT, &QPushButton::clicked, this, [this] { cmdNEXT_Click(); });
  connect(cmdEDIT, &QPushButton::clicked, this, [this] { cmdEDIT_Click(); });
  connect(cmdDELETE, &QPushButton::clicked, this, [this] { cmdDELETE_Click(); });
  connect(cmdEXIT, &QPushButton::clicked, this, [this] { cmdEXIT_Click(); });
  connect(cmdCANCEL, &QPushButton::clicked, this, [this] { cmdCANCEL_Click(); });
  connect(lstTTL, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem*) { lstTTL_DblClick(); });

  progress_ = std::make_unique<LabelProgress>(nullptr);
  own_services_ = std::make_unique<Services>(with_progress(services_, *progress_));

  // LOAD_MAILS: questions for received mail that does not show its date or
  // sender ID are asked here, before the window shows.
  if (const fs::Error e = log_.LOAD_MAILS(state_.MIXPATH, state_.TXTPATH, *own_services_))
    services_.dialogs.tell(e.message);
  // Runs after a failed load too, and then shows whatever rows the model holds.
  show_rows(-1);
}

// Here LabelProgress is a complete type, as the unique_ptr needs in order to delete it.
frmMTOL::~frmMTOL() = default;

void frmMTOL::showEvent(QShowEvent* e) {
  if (!placed_) {
    // A third of the free space to the left and above.
    ui::place_at_third(this);
    placed_ = true;
  }
  QDialog::showEvent(e);
}

void frmMTOL::resizeEvent(QResizeEvent* e) {
  const int bar = tw(BAR_HEIGHT);
  pctCONT->setGeometry(0, 0, width(), bar);
  if (height() - bar > 0) lstTTL->setGeometry(0, bar, width(), height() - bar);
  QDialog::resizeEvent(e);
}

int frmMTOL::selected() const {
  QListWidgetItem* item = lstTTL->currentItem();
  // A Ctrl-click can deselect a row that stays the current one, so being current is not enough.
  if (!item || !item->isSelected()) return -1;
  return lstTTL->row(item);
}

void frmMTOL::show_rows(int select) {
  // Surplus rows go from the end and lacking ones are added there; clearing the list instead would
  // lose the scroll position. takeItem hands over ownership, hence the delete.
  const int n = log_.row_count();
  while (lstTTL->count() > n) delete lstTTL->takeItem(lstTTL->count() - 1);
  while (lstTTL->count() < n) lstTTL->addItem(new QListWidgetItem());
  for (int i = 0; i < n; ++i) {
    QListWidgetItem* item = lstTTL->item(i);
    const std::int16_t k = log_.entry_of(i);
    item->setText(qs(log_.row_text(k)));
    // The entry number goes with the row, since the two numbers can differ once rows are moved or
    // removed.
    item->setData(Qt::UserRole, static_cast<int>(k));
  }
  // A number outside 0 to n - 1 selects nothing, such as -1, or 0 when the list is empty.
  if (select >= 0 && select < n) {
    lstTTL->setCurrentRow(select);
    lstTTL->scrollToItem(lstTTL->item(select));
  } else {
    lstTTL->clearSelection();
    lstTTL->setCurrentRow(-1);
  }
}

void frmMTOL::cmdNEXT_Click() {
  int i = selected();
  // With nothing selected i is -1 and goes to the model as it is, here and in the two move
  // handlers below. A result equal to i leaves the list undrawn.
  int j = log_.NEXT(i);
  if (j != i) show_rows(j);
}

void frmMTOL::cmdSITA_Click() {
  int i = selected();
  int j = log_.SITA(i);
  if (j != i) show_rows(j);
}

void frmMTOL::cmdUE_Click() {
  int i = selected();
  int j = log_.UE(i);
  if (j != i) show_rows(j);
}

void frmMTOL::cmdMIGI_Click() {
  int i = selected();
  if (i < 0) return;
  log_.MIGI(i);
  // The row keeps its number when its indent changes, so the same one is selected again.
  show_rows(i);
}

void frmMTOL::cmdHIDARI_Click() {
  int i = selected();
  if (i < 0) return;
  log_.HIDARI(i);
  show_rows(i);
}

void frmMTOL::cmdDELETE_Click() {
  int i = selected();
  if (i < 0) return;
  // The model returns the row to select next, counted after the removal.
  show_rows(log_.DELETE(i));
}

bool frmMTOL::edit_row(int i) {
  const std::int16_t k = log_.entry_of(i);
  // The editor takes the entry number, not the row number, and changes log_.data in place.
  frmEDIT editor(log_.data, k, log_.txt_path, services_, this);
  editor.exec();
  return log_.data.EDITED;
}

void frmMTOL::cmdEDIT_Click() {
  int i = selected();
  if (i < 0) return;
  // A cancelled edit has changed nothing, so the list and its selection stay.
  if (edit_row(i)) show_rows(i);
}

void frmMTOL::lstTTL_DblClick() {
  int i = selected();
  if (i < 0) return;
  edit_row(i);
  show_rows(-1);  // the row is rebuilt whether or not the edit was confirmed
}

void frmMTOL::cmdEXIT_Click() {
  state_.FILEMODE = 1;
  // Emptied first, so that an empty OUTFILE afterwards means no file was picked; a path left from
  // an earlier pick would otherwise be written to.
  state_.OUTFILE.clear();
  state_.OUTNAME = mail::DEFAULT_OUTNAME;
  pick_file(state_, services_, this);
  // FILEMODE is shared, so it is put back before the early return below.
  state_.FILEMODE = 0;
  if (state_.OUTFILE.empty()) return;
  // The window stays open afterwards, so the user can go on editing and save again.
  mail::save_converted_log(log_, *own_services_, state_.OUTFILE);
}

// The order and the edits live only in log_, so whatever was not saved goes with the window.
void frmMTOL::cmdCANCEL_Click() { QDialog::reject(); }

}  // namespace qovrim::ui
