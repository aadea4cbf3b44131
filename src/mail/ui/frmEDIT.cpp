/*
 * Fills three byte-limited boxes and a read-only text list from one mail entry, and writes the
 * boxes back into that entry when they pass the final check. The constructor does all the loading,
 * so the boxes are ready before the window first shows. The result goes back in entries_.EDITED,
 * which the caller reads instead of the dialog's exit code. The entries are held by reference and
 * must outlive the dialog.
 */
#include "mail/ui/frmEDIT.h"

#include <QApplication>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <QValidator>

#include "mail/mail_rules.h"
#include "mail/messages.h"
#include "shell/ui/fonts.h"
#include "shell/ui/qt_text.h"
#include "text/cp932.h"

namespace qovrim::ui {

namespace {

// The lowest controls in the bar end at 840 + 375 = 1215 twips, which leaves 105 free above the
// list; a control placed lower needs a higher bar.
constexpr int BAR_HEIGHT = 1320;  // twips

// Keeps a box within a number of bytes of Shift-JIS text; a character that
// Shift-JIS cannot hold is refused with a note beside the box.
class SjisLimit : public QValidator {
 public:
  SjisLimit(int bytes, QLineEdit* box) : QValidator(box), bytes_(bytes), box_(box) {}
  State validate(QString& input, int&) const override {
    auto b = to_sjis(input);
    if (!b) {
      QToolTip::showText(box_->mapToGlobal(QPoint(0, box_->height())),
                         qu(mail::UNMAPPABLE_TYPED_NOTE), box_);
      return Invalid;
    }
    // Invalid, unlike Intermediate, makes the box refuse the keystroke. Bytes are counted, not
    // characters: within a limit of 8, four full-width letters of two bytes each fit and a fifth
    // is refused.
    return static_cast<int>(b->size()) <= bytes_ ? Acceptable : Invalid;
  }

 private:
  int bytes_;
  QLineEdit* box_;
};

// A text box whose whole text is selected when it gets the focus.
class SelectingEdit : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  void focusInEvent(QFocusEvent* e) override {
    QLineEdit::focusInEvent(e);
    // Selecting waits for the next turn of the event loop, because a mouse click first gives the
    // focus and then sets the cursor, which would undo a selection made here.
    QTimer::singleShot(0, this, [this] { setSelection(0, static_cast<int>(text().size())); });
  }
};

// Nothing needs deleting by hand: the parent widget owns the box, and the box owns its validator.
QLineEdit* field(QWidget* parent, int bytes) {
  auto* box = new SelectingEdit(parent);
  box->setValidator(new SjisLimit(bytes, box));
  return box;
}

}  // namespace

frmEDIT::frmEDIT(mail::MailEntries& entries, std::int16_t k, const std::string& txt_path, Services& services,
                 QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::WindowMaximizeButtonHint),
      entries_(entries),
      k_(k),
      services_(services) {
  setWindowTitle(QStringLiteral("タイトル編集"));
  resize(tw(9000), tw(6000));
  setMinimumSize(tw(8400), tw(2400));
  const QFont font = gothic_font(10);

  pctCONT = new QWidget(this);
  pctCONT->setFont(font);
  Label4 = new QLabel(QStringLiteral("ログにするときのタイトル行"), pctCONT);
  place(Label4, 120, 60, 4200, 300);
  Label1 = new QLabel(QStringLiteral("ＩＤ"), pctCONT);
  place(Label1, 120, 450, 840, 300);
  txtID = field(pctCONT, mail::EDIT_ID_LIMIT);
  place(txtID, 960, 420, 1500, 360);
  Label2 = new QLabel(QStringLiteral("ハンドル"), pctCONT);
  place(Label2, 2700, 450, 900, 300);
  txtHAND = field(pctCONT, mail::EDIT_HANDLE_LIMIT);
  place(txtHAND, 3600, 420, 2580, 360);
  Label3 = new QLabel(QStringLiteral("タイトル"), pctCONT);
  place(Label3, 120, 870, 840, 300);
  txtTITLE = field(pctCONT, mail::EDIT_TITLE_LIMIT);
  place(txtTITLE, 960, 840, 5220, 360);
  cmdEXIT = new QPushButton(QStringLiteral("終了"), pctCONT);
  place(cmdEXIT, 6600, 420, 1500, 375);
  cmdCANCEL = new QPushButton(QStringLiteral("キャンセル"), pctCONT);
  place(cmdCANCEL, 6600, 840, 1500, 375);
  // Push buttons in a QDialog are auto-default, so without this Enter in a text box would press
  // one of them.
  cmdEXIT->setAutoDefault(false);
  cmdCANCEL->setAutoDefault(false);
  const QFont fixed = fixed_font(12);
  for (QLineEdit* box : {txtID, txtHAND, txtTITLE}) box->setFont(fixed);

  lstLOG = new QListWidget(this);
  lstLOG->setFont(fixed);
  lstLOG->setSelectionMode(QAbstractItemView::SingleSelection);

  connect(cmdEXIT, &QPushButton::clicked, this, [this] { cmdEXIT_Click(); });
  connect(cmdCANCEL, &QPushButton::clicked, this, [this] { cmdCANCEL_Click(); });

  // Opening: the entry's fields, and its mail's text line by line.
  entries_.EDITED = false;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // k_ indexes two parallel arrays without a check, so it must be valid in both: ENTRYRECS tells
  // where the text lies, ENTRIES holds the fields to edit.
  const auto& rec = entries_.ENTRYRECS[static_cast<std::size_t>(k_)];
  auto text = mail::read_mail_text(txt_path, rec.TEXTPOS, rec.TEXTLEN);
  const auto& e = entries_.ENTRIES[static_cast<std::size_t>(k_)];
  txtID->setText(qs(sj::trim(e.ID)));
  txtHAND->setText(qs(sj::trim(e.HANDLE)));
  txtTITLE->setText(qs(sj::trim(e.TITLE)));
  if (text.ok())
    for (const auto& line : mail::text_lines(text.text)) lstLOG->addItem(qs(line));
  QApplication::restoreOverrideCursor();
  // Told only after the wait cursor is gone. The fields are filled by then, so the entry can still
  // be edited with an empty list below.
  if (!text.ok()) services_.dialogs.tell(text.error.message);
}

void frmEDIT::showEvent(QShowEvent* e) {
  if (!placed_) {
    // Done at the first show only, so a later one leaves the window where the user put it.
    ui::place_at_third(this);
    placed_ = true;
  }
  QDialog::showEvent(e);
}

void frmEDIT::resizeEvent(QResizeEvent* e) {
  const int bar = tw(BAR_HEIGHT);
  pctCONT->setGeometry(0, 0, width(), bar);
  // A window no higher than the bar would give the list a zero or negative height, so the list
  // then keeps its last geometry.
  if (height() - bar > 0) lstLOG->setGeometry(0, bar, width(), height() - bar);
  QDialog::resizeEvent(e);
}

void frmEDIT::cmdEXIT_Click() {
  // The validators keep every box Shift-JIS text within its limit.
  const std::string id = to_sjis(txtID->text()).value_or(std::string());
  const std::string handle = to_sjis(txtHAND->text()).value_or(std::string());
  const std::string title = to_sjis(txtTITLE->text()).value_or(std::string());
  // A refusal comes before anything is stored: the entry stays as it was and the window stays open
  // with the typed text.
  if (const fs::Error refused = mail::check_entry_edit(id, handle, title)) {
    services_.dialogs.tell(refused.message);
    return;
  }
  mail::apply_entry_edit(entries_.ENTRIES[static_cast<std::size_t>(k_)], id, handle, title);
  entries_.EDITED = true;
  QDialog::accept();
}

void frmEDIT::cmdCANCEL_Click() {
  // Esc and the window's close button do not pass here; for them EDITED is still false from the
  // constructor.
  entries_.EDITED = false;
  QDialog::reject();
}

}  // namespace qovrim::ui
