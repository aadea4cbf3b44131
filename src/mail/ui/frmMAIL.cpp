/*
 * Starts three jobs on the mail files of one chosen owner: the organizing run, the conversion
 * window and the mbox export. Each handler first refuses when running_ is set, then asks
 * owner_check, and brackets its work with set_running. A stop request goes to progress_, which the
 * export asks directly and the organizing run gets through own_services_. The constructor must
 * make the labels before progress_, which writes into them, and progress_ before own_services_.
 */
#include "mail/ui/frmMAIL.h"

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "export/mbox.h"
#include "export/output.h"
#include "export/ui/frmEXPORT.h"
#include "fs/fs.h"
#include "mail/mail_store.h"
#include "mail/organize.h"
#include "mail/convert.h"
#include "mail/ui/frmMTOL.h"
#include "mail/ui/label_progress.h"
#include "shell/ui/fonts.h"
#include "shell/ui/pickers.h"
#include "shell/ui/qt_text.h"
#include "text/cp932.h"

namespace qovrim::ui {

frmMAIL::frmMAIL(SharedState& state, Services& services, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint),
      state_(state),
      services_(services) {
  setWindowTitle(QStringLiteral("メール整理"));
  setFixedSize(tw(6600), tw(4440));
  setFont(gothic_font(10));
  make_owner_frame();
  make_option_frames();
  make_folder_and_message();
  make_buttons();
  progress_ = std::make_unique<LabelProgress>(lblMSG, lblCOUNT);
  // Built on progress_ and declared after it in the class, so it is also destroyed before it.
  own_services_ = std::make_unique<Services>(with_progress(services_, *progress_));
  list_owners();
}

void frmMAIL::make_owner_frame() {
  fraID = new QGroupBox(QStringLiteral("オーナーＩＤ"), this);
  place(fraID, 240, 120, 2820, 1740);
  // The rows lie 420 twips apart, with tops at 360, 780 and 1200. The radio buttons start hidden
  // and list_owners shows those that get an owner; a row without one keeps the count 0.
  for (std::size_t i = 0; i < 3; ++i) {
    const int top = 360 + static_cast<int>(i) * 420;
    optID[i] = new QRadioButton(fraID);
    place(optID[i], 180, top, 1500, 330);
    optID[i]->setVisible(false);
    lblMCNT[i] = new QLabel(QStringLiteral("0"), fraID);
    lblMCNT[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    place(lblMCNT[i], 1680, top, 660, 330);
    lblTSU[i] = new QLabel(QStringLiteral("通"), fraID);
    place(lblTSU[i], 2400, top, 300, 330);
  }
  // Checked even while hidden, so there is a choice from the start; with no owner its count of 0
  // makes owner_check refuse.
  optID[0]->setChecked(true);
}

void frmMAIL::make_option_frames() {
  fraRMAIL = new QGroupBox(QStringLiteral("受信メール"), this);
  place(fraRMAIL, 3240, 120, 3120, 810);
  // Radio buttons exclude each other within one parent, so each pair needs its own frame to be
  // chosen independently.
  optIDBETU[0] = new QRadioButton(QStringLiteral("ＩＤ別整理"), fraRMAIL);
  place(optIDBETU[0], 180, 330, 1440, 330);
  optIDBETU[1] = new QRadioButton(QStringLiteral("一括整理"), fraRMAIL);
  place(optIDBETU[1], 1680, 330, 1380, 330);
  optIDBETU[0]->setChecked(true);

  fraSMAIL = new QGroupBox(QStringLiteral("送信メール"), this);
  place(fraSMAIL, 3240, 1050, 3120, 810);
  optSMAIL[0] = new QRadioButton(QStringLiteral("別に保存"), fraSMAIL);
  place(optSMAIL[0], 180, 330, 1440, 330);
  optSMAIL[1] = new QRadioButton(QStringLiteral("保存しない"), fraSMAIL);
  place(optSMAIL[1], 1680, 330, 1380, 330);
  optSMAIL[0]->setChecked(true);

  // The style measures a frame's caption a little short for full-width
  // letters at its end; a small margin keeps the last one whole.
  for (QGroupBox* g : {fraID, fraRMAIL, fraSMAIL})
    g->setStyleSheet(QStringLiteral("QGroupBox::title { padding-right: 6px; }"));
}

void frmMAIL::make_folder_and_message() {
  cmdMAILDIR = new QPushButton(QStringLiteral("整理ﾃﾞｨﾚｸﾄﾘ"), this);
  place(cmdMAILDIR, 240, 2040, 1500, 390);
  lblMAILDIR = new QLabel(this);
  lblMAILDIR->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  // Left to itself, QLabel guesses the format and would render a text that looks like markup.
  lblMAILDIR->setTextFormat(Qt::PlainText);
  place(lblMAILDIR, 1860, 2040, 4500, 390);

  lblMSG = new QLabel(this);
  lblMSG->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  lblMSG->setTextFormat(Qt::PlainText);
  place(lblMSG, 240, 2580, 6120, 360);
}

void frmMAIL::make_buttons() {
  cmdGO = new QPushButton(QStringLiteral("整理開始"), this);
  place(cmdGO, 240, 3120, 1920, 480);
  cmdMTOL = new QPushButton(QStringLiteral("ログ形式に"), this);
  place(cmdMTOL, 2340, 3120, 1920, 480);
  cmdEXIT = new QPushButton(QStringLiteral("キャンセル"), this);
  place(cmdEXIT, 4440, 3120, 1920, 480);
  cmdMBOX = new QPushButton(QStringLiteral("mbox に書き出し"), this);
  place(cmdMBOX, 240, 3720, 1920, 480);
  // While a run goes on: how far it is, and the button that stops it.
  lblCOUNT = new QLabel(this);
  lblCOUNT->setAlignment(Qt::AlignCenter);
  lblCOUNT->setTextFormat(Qt::PlainText);
  place(lblCOUNT, 2340, 3720, 1920, 480);
  cmdSTOP = new QPushButton(QStringLiteral("中止"), this);
  place(cmdSTOP, 4440, 3720, 1920, 480);
  // Enabled by set_running only while a job goes on.
  cmdSTOP->setEnabled(false);
  const QFont button_font = gothic_font(11);
  for (QPushButton* b : {cmdMAILDIR, cmdGO, cmdMTOL, cmdEXIT, cmdMBOX, cmdSTOP}) {
    // Keeps Enter from pressing one of these buttons, which could start a run unasked.
    b->setAutoDefault(false);
    b->setFont(button_font);
  }
  connect(cmdMAILDIR, &QPushButton::clicked, this, [this] { cmdMAILDIR_Click(); });
  connect(cmdGO, &QPushButton::clicked, this, [this] { cmdGO_Click(); });
  connect(cmdMTOL, &QPushButton::clicked, this, [this] { cmdMTOL_Click(); });
  connect(cmdEXIT, &QPushButton::clicked, this, [this] { cmdEXIT_Click(); });
  connect(cmdMBOX, &QPushButton::clicked, this, [this] { cmdMBOX_Click(); });
  connect(cmdSTOP, &QPushButton::clicked, this, [this] { cmdSTOP_Click(); });
}

// Opening: the first three index files of the mail folder become the owner
// choices, each with its mail count.
void frmMAIL::list_owners() {
  auto owners = mail::list_mail_owners(state_.LOGDIR);
  if (!owners) {
    // The window still opens, but all counts stay 0, so no job gets past owner_check.
    services_.dialogs.tell(mail::NO_MAIL_FOLDER_MESSAGE);
    return;
  }
  // The list must hold at most three owners, since ids_, optID and lblMCNT have three places each.
  for (std::size_t i = 0; i < owners->size(); ++i) {
    ids_[i] = (*owners)[i].id;
    optID[i]->setText(qs(ids_[i]));
    optID[i]->setVisible(true);
    lblMCNT[i]->setText(QString::number((*owners)[i].count));
  }
}

// Defined here because deleting through the unique_ptr needs the complete LabelProgress type,
// which the header only declares.
frmMAIL::~frmMAIL() = default;

void frmMAIL::showEvent(QShowEvent* e) {
  // Centred on the window that opened it.
  if (!placed_ && parentWidget()) {
    ui::centre_on(this, parentWidget());
    placed_ = true;
  }
  QDialog::showEvent(e);
}

void frmMAIL::cmdMAILDIR_Click() {
  if (running_) return;
  // PICKDIR goes in as the log folder and comes back as the choice. When it comes back empty, the
  // folder chosen earlier stays.
  state_.PICKDIR = state_.LOGDIR;
  pick_directory(state_, services_, this);
  if (!state_.PICKDIR.empty()) {
    maildir_ = state_.PICKDIR;
    lblMAILDIR->setText(qs(maildir_));
  }
}

int frmMAIL::owner_check() {
  // Asked again at each start, as the terminal may have been opened while this window was showing.
  if (TERMINAL_RUNNING(services_)) {
    services_.dialogs.tell(TERMINAL_RUNNING_MESSAGE);
    return -1;
  }
  int i = 0;
  while (i < 3 && !optID[static_cast<std::size_t>(i)]->isChecked()) ++i;
  // i is 3 when no button is checked. The count is read back from the label, so a row that
  // cmdGO_Click set to 0 after a deletion is refused here, as is text that is not a number.
  if (i == 3 || lblMCNT[static_cast<std::size_t>(i)]->text().toLongLong() <= 0) {
    lblMSG->setText(qu(mail::NO_MAIL_MESSAGE));
    return -1;
  }
  return i;
}

// The flag is needed besides the disabled buttons, because handlers can be called directly and Esc
// reaches reject() without a button. The radio buttons stay enabled, so a job must take its
// choices before it calls this.
void frmMAIL::set_running(bool on) {
  running_ = on;
  for (QPushButton* b : {cmdGO, cmdMTOL, cmdEXIT, cmdMAILDIR, cmdMBOX}) b->setEnabled(!on);
  cmdSTOP->setEnabled(on);
  if (on) progress_->start();
}

void frmMAIL::cmdGO_Click() {
  if (running_) return;
  int i = owner_check();
  if (i < 0) return;
  if (sj::trim(maildir_).empty()) {
    lblMSG->setText(qu(mail::NO_FOLDER_MESSAGE));
    return;
  }
  const std::string& id = ids_[static_cast<std::size_t>(i)];
  std::string mix = mail::index_path(state_.LOGDIR, sj::trim(id));
  std::string txt = mail::text_path(state_.LOGDIR, sj::trim(id));
  // In each pair the first button means true: one archive per sender ID, and sent mail saved. The
  // values are copied here, so a click during the run does not change them.
  mail::OrganizeOptions options{maildir_, optIDBETU[0]->isChecked(), optSMAIL[0]->isChecked()};
  set_running(true);
  auto outcome = mail::organize_mail(mix, txt, options, *own_services_);
  set_running(false);
  lblCOUNT->clear();
  if (!outcome.read_ok) {
    lblMSG->setText(qu(mail::ORGANIZE_STOPPED_STATUS));
    return;
  }
  // Refused as busy or stopped by the user: the window stays, the message
  // line says what happened, and the run can be started again.
  if (outcome.busy || outcome.cancelled) return;
  if (outcome.deleted) {
    optID[static_cast<std::size_t>(i)]->setText(QString());
    lblMCNT[static_cast<std::size_t>(i)]->setText(QStringLiteral("0"));
  }
  // Reached also when some mails failed or the user kept the files; organize_mail has its own
  // messages for that.
  accept();
}

void frmMAIL::cmdMTOL_Click() {
  if (running_) return;
  int i = owner_check();
  if (i < 0) return;
  const std::string id = sj::trim(ids_[static_cast<std::size_t>(i)]);
  // The constructor of frmMTOL loads from these two shared paths, so they must be set before it is
  // built.
  state_.MIXPATH = mail::index_path(state_.LOGDIR, id);
  state_.TXTPATH = mail::text_path(state_.LOGDIR, id);
  set_running(true);
  {
    // Gets the plain services_, since it adds a progress object of its own. The block destroys the
    // window before the buttons come back.
    frmMTOL conversion(state_, services_, this);
    conversion.exec();
  }
  set_running(false);
  lblMSG->setText(qu(mail::CONVERT_DONE_MESSAGE));
  progress_->pump();
}

// The chosen owner's mail as one mbox file for today's mail programs.
void frmMAIL::cmdMBOX_Click() {
  if (running_) return;
  int i = owner_check();
  if (i < 0) return;
  const std::string id = sj::trim(ids_[static_cast<std::size_t>(i)]);
  std::string path = choose_output_file(state_, services_, this, id + ".mbox");
  // An empty path means no file was chosen, and nothing has been opened or locked yet.
  if (path.empty()) return;
  set_running(true);
  exporter::FileOutput out;
  exporter::MboxWriter writer(out);
  exporter::MboxOptions options;
  options.progress = progress_.get();
  // cmdSTOP_Click leaves its request in the same progress_ object, and the export learns of it by
  // calling this.
  options.cancelled = [this] { return progress_->cancel_requested(); };
  fs::Error e = out.open(path);
  // e tests true once a step has failed and the later steps are then passed over, so commit is
  // reached only when both the opening and the export succeeded.
  if (!e) e = exporter::add_mail_store(state_.LOGDIR, id, writer, options);
  if (!e) e = out.commit();
  set_running(false);
  lblCOUNT->clear();
  if (e) {
    services_.dialogs.tell("書き出せませんでした\r\r" + e.message);
    lblMSG->clear();
    return;
  }
  lblMSG->setText(qu(exporter::describe_mbox(writer.report())));
}

void frmMAIL::cmdEXIT_Click() {
  if (running_) return;
  // Names the base class on purpose: the reject() below calls this handler, and a plain reject()
  // here would recurse without end.
  QDialog::reject();
}

void frmMAIL::cmdSTOP_Click() {
  // This only leaves a request. The job goes on until it next looks, and running_ stays true until
  // its handler has control again.
  if (running_) progress_->request_cancel();
}

void frmMAIL::reject() {
  // Esc and the window's close button: as キャンセル, but in the middle of a
  // run they stop it (at its next safe point) and the window stays.
  if (running_) {
    cmdSTOP_Click();
    // QDialog ignores a close event when reject() leaves the window visible, so the window
    // outlasts the job that is still using it.
    return;
  }
  cmdEXIT_Click();
}

}  // namespace qovrim::ui
