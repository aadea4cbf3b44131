#include "app/ui/frmQOVRIM.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QKeyEvent>
#include <QTimer>
#include <QValidator>

#include "engine/organize.h"
#include "export/site.h"
#include "fs/fs.h"
#include "lzh/api/lha_api.h"
#include "settings/profile.h"
#include "engine/saved_table.h"
#include "engine/ui/browse.h"
#include "mail/ui/mail_entry.h"
#include "search/ui/frmFIND.h"
#include "search/ui/index_refresh.h"
#include "shell/ui/fonts.h"
#include "engine/ui/frmRIREKI.h"
#include "shell/ui/frmVERSION.h"
#include "shell/ui/help.h"
#include "app/ui/window_progress.h"
#include "shell/ui/options.h"
#include "shell/ui/pickers.h"
#include "shell/ui/qt_text.h"
#include "text/cp932.h"

namespace qovrim::ui {

namespace {

constexpr const char* MSG_NOT_SJIS = "Shift-JIS で表せない文字は使えません";
constexpr const char* MSG_NAME_CHARS = "ファイル名は8文字までです";

// An archive name box takes only what CP932 can hold, at most 8
// characters (a double-byte character counting as one), and nothing the
// saved table cannot hold (";", control characters); anything else is
// refused whole as it is typed or pasted, never cut, with a word in the
// status line.
class Cp932Validator : public QValidator {
 public:
  Cp932Validator(QObject* parent, Progress& progress) : QValidator(parent), progress_(progress) {}
  State validate(QString& input, int& /*pos*/) const override {
    std::optional<std::string> cp932 = to_sjis(input);
    if (!cp932) {
      progress_.status(MSG_NOT_SJIS);
      return Invalid;
    }
    if (sj::length(*cp932) > engine::CFILE_CHARS) {
      progress_.status(MSG_NAME_CHARS);
      return Invalid;
    }
    if (fs::Error why = engine::field_problem(*cp932)) {
      progress_.status(why.message);
      return Invalid;
    }
    return Acceptable;
  }

 private:
  Progress& progress_;
};

// The window's busy state for the length of a handler: wait cursor and
// the seven buttons disabled, restored on every way out.
class BusyScope {
 public:
  explicit BusyScope(std::function<void(bool)> set) : set_(std::move(set)) { set_(true); }
  ~BusyScope() { set_(false); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  std::function<void(bool)> set_;
};

// A text in a label of fixed width: whole when it fits, else cut with "…"
// (at the end, or in the middle for a folder); the tooltip always holds
// the whole text.
void show_clipped(QLabel* label, const QString& text, const QString& whole, Qt::TextElideMode mode) {
  const int room = label->contentsRect().width();
  label->setText(QFontMetrics(label->font()).elidedText(text, mode, room));
  label->setToolTip(whole);
}

// A figure is never cut: when it is wider than its label at the label's
// own size, it is drawn smaller until it fits.
void show_whole(QLabel* label, const QString& text, const QFont& base) {
  QFont f = base;
  const int room = label->contentsRect().width();
  while (QFontMetrics(f).horizontalAdvance(text) > room && f.pointSizeF() > 5.0) f.setPointSizeF(f.pointSizeF() - 0.5);
  label->setFont(f);
  label->setText(text);
}

}  // namespace

frmQOVRIM::frmQOVRIM(SharedState& state, Services& services) : state_(state), services_(services) {
  setWindowTitle(QStringLiteral("ロ　グ　整　理"));
  setWindowIcon(QIcon(program_icon()));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  build_controls();
  build_menus();
  if (auto* wp = dynamic_cast<WindowProgress*>(&services_.progress)) {
    wp->attach(lblMSG);
    wp->attach_run(barRUN, cmdSTOP);
  }
  // A fixed border: the client area of the layout plus the menu bar.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  START_UP();
}

void frmQOVRIM::build_controls() {
  auto* client = new QWidget(this);
  client->setFixedSize(tw(7335), tw(5130));
  setCentralWidget(client);

  const QFont caption = gothic_font(12);
  const QFont small = gothic_font(9);
  client->setFont(caption);

  cmbFORUM = new QComboBox(client);
  cmbFORUM->setObjectName(QStringLiteral("cmbFORUM"));
  place(cmbFORUM, 120, 60, 1575, 360);
  cmbFORUM->setEditable(false);
  label1 = new QLabel(QStringLiteral("保存ﾃﾞｨﾚｸﾄﾘ"), client);
  place(label1, 1800, 120, 1335, 255);
  lblCOPYDIR = new QLabel(client);
  place(lblCOPYDIR, 3240, 120, 3375, 255);
  cmdDIR = new QPushButton(QStringLiteral("変更"), client);
  place(cmdDIR, 6600, 75, 615, 330);
  cmdDIR->setFont(small);
  List1 = new QListWidget(client);
  place(List1, 120, 480, 7095, 1110);
  List1->setFont(small);

  for (int i = 0; i < ROWS; ++i) {
    const int top = 1680 + 300 * i;
    lblRNAME[i] = new QLabel(client);
    place(lblRNAME[i], 120, top, 975, 255);
    lblRLEN[i] = new QLabel(client);
    place(lblRLEN[i], 1320, top, 1215, 255);
    lblRLEN[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    chkHOZON[i] = new QCheckBox(QStringLiteral("保存"), client);
    place(chkHOZON[i], 3120, top, 855, 255);
    txtCFILE[i] = new QLineEdit(client);
    place(txtCFILE[i], 4080, top, 1095, 285);
    txtCFILE[i]->setFont(small);
    txtCFILE[i]->setValidator(new Cp932Validator(txtCFILE[i], services_.progress));
    txtCFILE[i]->installEventFilter(this);
    connect(chkHOZON[i], &QCheckBox::clicked, this, [this, i](bool checked) { chkHOZON_Click(i, checked); });
  }

  cmdLOGMNG = new QPushButton(QStringLiteral("ログ調査"), client);
  place(cmdLOGMNG, 5520, 1680, 1575, 375);
  cmdFRONT = new QPushButton(QStringLiteral("前頁"), client);
  place(cmdFRONT, 5520, 2160, 735, 375);
  cmdBACK = new QPushButton(QStringLiteral("次頁"), client);
  place(cmdBACK, 6360, 2160, 735, 375);
  cmdGO = new QPushButton(QStringLiteral("ログ整理"), client);
  place(cmdGO, 5520, 2880, 1575, 375);
  cmdLOGVIEW = new QPushButton(QStringLiteral("旧ログ閲覧"), client);
  place(cmdLOGVIEW, 5520, 3720, 1575, 375);
  cmdEND = new QPushButton(QStringLiteral("終　了(&X)"), client);
  place(cmdEND, 5520, 4320, 1575, 375);
  lblMSG = new QLabel(client);
  place(lblMSG, 120, 4800, 7095, 255);
  build_run_controls(client);

  // The survey button comes first in the tab order.
  QWidget* order[] = {cmdLOGMNG, cmdFRONT, cmdBACK, cmdGO, cmdLOGVIEW, cmdEND, cmbFORUM, cmdDIR, List1};
  for (std::size_t k = 1; k < std::size(order); ++k) setTabOrder(order[k - 1], order[k]);
  QWidget* prev = List1;
  for (int i = 0; i < ROWS; ++i) {
    setTabOrder(prev, chkHOZON[i]);
    setTabOrder(chkHOZON[i], txtCFILE[i]);
    prev = txtCFILE[i];
  }

  connect(cmdLOGMNG, &QPushButton::clicked, this, [this] { cmdLOGMNG_Click(); });
  connect(cmbFORUM, &QComboBox::activated, this, [this](int index) { cmbFORUM_Click(index); });
  connect(cmdFRONT, &QPushButton::clicked, this, [this] { cmdFRONT_Click(); });
  connect(cmdBACK, &QPushButton::clicked, this, [this] { cmdBACK_Click(); });
  connect(cmdDIR, &QPushButton::clicked, this, [this] { cmdDIR_Click(); });
  connect(cmdGO, &QPushButton::clicked, this, [this] { cmdGO_Click(); });
  connect(cmdLOGVIEW, &QPushButton::clicked, this, [this] { cmdLOGVIEW_Click(); });
  connect(cmdEND, &QPushButton::clicked, this, [this] { cmdEND_Click(); });
}

// Shown only while an organizing run goes on: its bar above the status
// line and the button that stops it, below the run button; Esc stops too.
void frmQOVRIM::build_run_controls(QWidget* client) {
  barRUN = new QProgressBar(client);
  barRUN->setObjectName(QStringLiteral("barRUN"));
  place(barRUN, 120, 4665, 7095, 120);
  barRUN->setTextVisible(false);
  barRUN->hide();
  cmdSTOP = new QPushButton(QStringLiteral("中止"), client);
  cmdSTOP->setObjectName(QStringLiteral("cmdSTOP"));
  place(cmdSTOP, 5520, 3300, 1575, 375);
  cmdSTOP->hide();
  connect(cmdSTOP, &QPushButton::clicked, this, [this] { cmdSTOP_Click(); });
}

// Esc, wherever the focus is, stops a run as 中止 does.
void frmQOVRIM::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape && cmdSTOP->isVisible()) {
    cmdSTOP_Click();
    e->accept();
    return;
  }
  QMainWindow::keyPressEvent(e);
}

void frmQOVRIM::build_menus() {
  QMenuBar* bar = menuBar();
  bar->setFont(gothic_font(9));

  mnuOPTION = bar->addMenu(QStringLiteral("オプション(&O)"));
  mnuDEL_LOG = mnuOPTION->addMenu(QStringLiteral("ログの削除(&L)"));
  mnuDEL_MES = mnuDEL_LOG->addAction(QStringLiteral("会議室別のログを削除(&M)"));
  mnuDEL_UP = mnuDEL_LOG->addAction(QStringLiteral("UPLOADファイルの削除(&U)"));
  mnuDEL_NAMA = mnuDEL_LOG->addAction(QStringLiteral("生ログの削除(&N)"));
  mnuOPTION->addSeparator();
  mnuKAKUNIN = mnuOPTION->addAction(QStringLiteral("保存時、元ログ削除を確認する(&U)"));
  mnuKAKUNIN->setCheckable(true);
  mnuFNAME_IN = mnuOPTION->addAction(QStringLiteral("ファイル名を手動で入力する(&M)"));
  mnuFNAME_IN->setCheckable(true);
  mnuOPTION->addSeparator();
  mnuRIREKI = mnuOPTION->addAction(QStringLiteral("ログ整理履歴(&R)"));
  mnuSITE = mnuOPTION->addAction(QStringLiteral("書庫をサイトに書き出し(&W)…"));

  mnuMAIL = bar->addMenu(QStringLiteral("メール(&M)"));
  mnuMAILGO = mnuMAIL->addAction(QStringLiteral("メール整理(&M)"));
  mnuMAILVIEW = mnuMAIL->addAction(QStringLiteral("メール閲覧(&V)"));

  // Search every message of every log, archive and mail.
  QMenu* search_menu = bar->addMenu(QStringLiteral("検索(&S)"));
  search_menu->setFont(gothic_font(9));
  QAction* search_all = search_menu->addAction(QStringLiteral("全ログ検索(&F)"));
  search_all->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
  connect(search_all, &QAction::triggered, this, [this] {
    frmFIND window(state_, services_, this);
    window.exec();
  });

  mnuHELP = bar->addMenu(QStringLiteral("ヘルプ(&H)"));
  mnuHELP_MOKUJI = mnuHELP->addAction(QStringLiteral("目次(&C)"));
  mnuHELP_KEY = mnuHELP->addAction(QStringLiteral("キーワードで検索(&S)"));
  mnuHELP->addSeparator();
  mnuHELP_USE = mnuHELP->addAction(QStringLiteral("ヘルプの使い方(&H)"));
  mnuHELP->addSeparator();
  mnuVER = mnuHELP->addAction(QStringLiteral("バージョン情報(&A)"));

  for (QMenu* m : {mnuOPTION, mnuDEL_LOG, mnuMAIL, mnuHELP}) m->setFont(gothic_font(9));

  connect(mnuDEL_MES, &QAction::triggered, this, [this] { mnuDEL_MES_Click(); });
  connect(mnuDEL_UP, &QAction::triggered, this, [this] { mnuDEL_UP_Click(); });
  connect(mnuDEL_NAMA, &QAction::triggered, this, [this] { mnuDEL_NAMA_Click(); });
  connect(mnuKAKUNIN, &QAction::triggered, this, [this] { mnuKAKUNIN_Click(); });
  connect(mnuFNAME_IN, &QAction::triggered, this, [this] { mnuFNAME_IN_Click(); });
  connect(mnuRIREKI, &QAction::triggered, this, [this] { mnuRIREKI_Click(); });
  connect(mnuSITE, &QAction::triggered, this, [this] { mnuSITE_Click(); });
  connect(mnuMAILGO, &QAction::triggered, this, [this] { mnuMAILGO_Click(); });
  connect(mnuMAILVIEW, &QAction::triggered, this, [this] { mnuMAILVIEW_Click(); });
  connect(mnuHELP_MOKUJI, &QAction::triggered, this, [this] { HELP(this, HelpCommand::Contents); });
  connect(mnuHELP_KEY, &QAction::triggered, this, [this] { HELP(this, HelpCommand::PartialKey, QString()); });
  connect(mnuHELP_USE, &QAction::triggered, this, [this] { HELP(this, HelpCommand::HelpOnHelp); });
  connect(mnuVER, &QAction::triggered, this, [this] { mnuVER_Click(); });
}

// ---------------------------------------------------------------- start-up and states

void frmQOVRIM::START_UP() {
  // One third of the free space from the top left of the screen.
  adjustSize();
  place_at_third(this);
  state_.CURPAGE = 1;
  state_.SURVEYED = 0;
  state_.LOGKIND = 0;
  set_help_file(state_.help_path());
  set_empty_table_state();
  READ_OPTIONS(state_);
  // [Archiver] Threads=N: the threads each archived log is compressed on
  // (0 or none: the machine's cores, at most 8).
  lzh::LhaSetThreads(settings::read_int("Archiver", "Threads", 0, state_.ini_path()));
  mnuKAKUNIN->setChecked(state_.KAKUNIN);
  mnuFNAME_IN->setChecked(state_.FNAME_IN);
  cmdLOGMNG->setFocus();
}

void frmQOVRIM::set_empty_table_state() {
  table_present_ = false;
  for (QWidget* w : {static_cast<QWidget*>(cmdDIR), static_cast<QWidget*>(cmdGO),
                     static_cast<QWidget*>(cmdFRONT), static_cast<QWidget*>(cmdBACK)})
    w->setEnabled(false);
  mnuDEL_MES->setEnabled(false);
  cmbFORUM->hide();
  lblCOPYDIR->hide();
  for (int i = 0; i < ROWS; ++i) {
    lblRNAME[i]->hide();
    chkHOZON[i]->hide();
    txtCFILE[i]->hide();
    lblRLEN[i]->clear();
  }
}

void frmQOVRIM::set_table_present() {
  table_present_ = true;
  for (QWidget* w : {static_cast<QWidget*>(cmdDIR), static_cast<QWidget*>(cmdGO),
                     static_cast<QWidget*>(cmdFRONT), static_cast<QWidget*>(cmdBACK)})
    w->setEnabled(true);
  mnuDEL_MES->setEnabled(true);
}

void frmQOVRIM::set_busy(bool on) {
  running_ = on;
  services_.progress.busy(on);
  cmdLOGMNG->setEnabled(!on);
  cmdLOGVIEW->setEnabled(!on);
  cmdEND->setEnabled(!on);
  // The buttons that need a table come back only when there is one.
  for (QWidget* w : {static_cast<QWidget*>(cmdDIR), static_cast<QWidget*>(cmdGO),
                     static_cast<QWidget*>(cmdFRONT), static_cast<QWidget*>(cmdBACK)})
    w->setEnabled(!on && table_present_);
  // Commands that delete files or change folders cannot start in the middle
  // of a run.
  for (QAction* a : {mnuDEL_UP, mnuDEL_NAMA, mnuMAILGO, mnuMAILVIEW}) a->setEnabled(!on);
  mnuDEL_MES->setEnabled(!on && table_present_);
}

std::array<bool, frmQOVRIM::ROWS> frmQOVRIM::boxes() const {
  std::array<bool, ROWS> b{};
  for (int i = 0; i < ROWS; ++i) b[i] = chkHOZON[i]->isChecked();
  return b;
}

engine::PageEntry frmQOVRIM::page_entry() const {
  engine::PageEntry e;
  for (int i = 0; i < ROWS; ++i) {
    e.checked[i] = chkHOZON[i]->isChecked();
    e.names[i] = to_sjis(txtCFILE[i]->text()).value_or(std::string());
  }
  return e;
}

void frmQOVRIM::show_copydir(const std::string& copydir) {
  const QString folder = qs(sj::rtrim(copydir));
  show_clipped(lblCOPYDIR, folder, folder, Qt::ElideMiddle);
}

void frmQOVRIM::apply_view(const engine::PageView& view) {
  show_copydir(view.copydir);
  cmbFORUM->show();
  lblCOPYDIR->show();
  for (int i = 0; i < ROWS; ++i) {
    const engine::RowView& r = view.rows[i];
    if (r.visible) {
      show_clipped(lblRNAME[i], qs(r.name), qs(r.file), Qt::ElideRight);
      show_whole(lblRLEN[i], qs(r.size), centralWidget()->font());
      QSignalBlocker block(chkHOZON[i]);
      chkHOZON[i]->setChecked(r.checked);
      txtCFILE[i]->setText(qs(r.cfile));
    } else {
      // A hidden row keeps the box state it had.
      QSignalBlocker block(chkHOZON[i]);
      chkHOZON[i]->setChecked(r.checked);
    }
    lblRNAME[i]->setVisible(r.visible);
    lblRLEN[i]->setVisible(r.visible);
    chkHOZON[i]->setVisible(r.visible);
    txtCFILE[i]->setVisible(r.visible);
  }
  List1->clear();
  for (const std::string& line : view.room_lines) List1->addItem(qs(line));
}

void frmQOVRIM::focus_name(int row) {
  if (row < 0 || row >= ROWS) return;
  txtCFILE[row]->setFocus();
  txtCFILE[row]->selectAll();
}

void frmQOVRIM::after_move(const engine::PageMove& move) {
  if (move.view) apply_view(*move.view);
  // The selection follows the page shown, also when the check kept the page.
  {
    QSignalBlocker block(cmbFORUM);
    cmbFORUM->setCurrentIndex(state_.CURPAGE - 1);
  }
  if (!move.check.ok()) {
    if (!move.check.message.empty()) services_.progress.status(move.check.message);
    focus_name(move.check.row);
  }
}

// ---------------------------------------------------------------- handlers

void frmQOVRIM::cmdLOGMNG_Click() {
  if (running_) return;
  engine::SurveyOutcome out;
  {
    BusyScope busy([this](bool on) { set_busy(on); });
    out = engine::SURVEY(state_, services_, boxes());
  }
  if (engine::survey_is_fatal(out.result)) {
    QUIT_APP(services_);  // the limit message has been shown; nothing is saved
    return;
  }
  {
    QSignalBlocker block(cmbFORUM);
    cmbFORUM->clear();
    for (const std::string& f : out.combo) cmbFORUM->addItem(qs(f));
  }
  apply_view(out.view);
  set_table_present();
  // Selecting the first entry runs the page change, which shows page 1
  // again; then the survey's closing word.
  if (cmbFORUM->count() > 0) {
    QSignalBlocker block(cmbFORUM);
    cmbFORUM->setCurrentIndex(0);
  }
  if (cmbFORUM->count() > 0) cmbFORUM_Click(0);
  services_.progress.status(engine::MSG_SURVEY_DONE);
}

void frmQOVRIM::cmbFORUM_Click(int index) {
  if (running_) {
    QSignalBlocker block(cmbFORUM);
    cmbFORUM->setCurrentIndex(state_.CURPAGE - 1);
    return;
  }
  after_move(engine::MOVE_PAGE(state_, services_, page_entry(), index + 1));
}

void frmQOVRIM::cmdFRONT_Click() {
  if (running_ || state_.CURPAGE <= 1) return;
  after_move(engine::MOVE_PAGE(state_, services_, page_entry(), state_.CURPAGE - 1));
}

void frmQOVRIM::cmdBACK_Click() {
  if (running_ || state_.CURPAGE >= state_.PAGECOUNT) return;
  after_move(engine::MOVE_PAGE(state_, services_, page_entry(), state_.CURPAGE + 1));
}

void frmQOVRIM::chkHOZON_Click(int row, bool checked) {
  if (row < 0 || row >= ROWS) return;
  engine::RowMark mark = engine::MARK_ROW(state_, services_, row, checked);
  if (mark.fill) txtCFILE[row]->setText(qs(*mark.fill));
  if (mark.focus) focus_name(row);
}

void frmQOVRIM::cmdDIR_Click() {
  if (running_) return;
  state_.PICKDIR = state_.LOGDIR;
  pick_directory(state_, services_, this);
  if (std::optional<std::string> shown = engine::SET_COPYDIR(state_, services_, state_.PICKDIR)) show_copydir(*shown);
}

void frmQOVRIM::cmdGO_Click() {
  if (running_) return;
  engine::RunReport report;
  {
    BusyScope busy([this](bool on) { set_busy(on); });
    auto* wp = dynamic_cast<WindowProgress*>(&services_.progress);
    if (wp) wp->begin_run();
    report = engine::ORGANIZE(state_, services_, page_entry());
    if (wp) wp->end_run();
  }
  if (report.result == engine::RunResult::CheckFailed) focus_name(report.check.row);
  // Logs went into archives (or stopped half way): the search index reads
  // the new members and drops the deleted logs, in the background.
  if (report.result == engine::RunResult::Done || report.result == engine::RunResult::Stopped)
    refresh_search_index(state_.LOGDIR, this);
}

void frmQOVRIM::cmdSTOP_Click() {
  auto* wp = dynamic_cast<WindowProgress*>(&services_.progress);
  if (!wp || !wp->in_run()) return;
  wp->request_cancel();
  cmdSTOP->setEnabled(false);  // asked once; the run stops at its next safe point
}

void frmQOVRIM::cmdLOGVIEW_Click() {
  if (running_) return;
  browse();
}

void frmQOVRIM::browse() {
  // The loop hides this window while it runs, starts in the save folder of
  // the page shown (else LOGDIR) and shows the window again at the end.
  run_browse_loop(state_, services_, this);
}

void frmQOVRIM::cmdEND_Click() {
  if (running_) return;
  if (engine::EXIT_SAVE(state_, services_, page_entry()) == engine::ExitStep::Quit) QUIT_APP(services_);
}

void frmQOVRIM::mnuDEL_MES_Click() {
  if (running_ || !table_present_) return;
  engine::RunReport report;
  {
    BusyScope busy([this](bool on) { set_busy(on); });
    report = engine::DELETE_UNMARKED(state_, services_, page_entry());
  }
  if (report.result == engine::RunResult::CheckFailed) focus_name(report.check.row);
}

void frmQOVRIM::mnuDEL_UP_Click() {
  if (running_) return;
  BusyScope busy([this](bool on) { set_busy(on); });
  engine::DELETE_UPLOAD(state_, services_);
}

void frmQOVRIM::mnuDEL_NAMA_Click() {
  if (running_) return;
  BusyScope busy([this](bool on) { set_busy(on); });
  engine::DELETE_RAW_LOGS(state_, services_);
}

void frmQOVRIM::mnuKAKUNIN_Click() { mnuKAKUNIN->setChecked(FLIP_OPTION(state_, Option::Kakunin)); }

void frmQOVRIM::mnuFNAME_IN_Click() { mnuFNAME_IN->setChecked(FLIP_OPTION(state_, Option::FnameIn)); }

void frmQOVRIM::mnuRIREKI_Click() {
  if (!engine::history_exists(state_)) {
    services_.dialogs.tell(engine::MSG_NO_HISTORY);
    return;
  }
  frmRIREKI dlg(state_, services_, this);
  dlg.exec();
}

void frmQOVRIM::mnuMAILGO_Click() {
  if (running_) return;
  hide();
  open_mail_window(state_, services_, this);
  show();
  // The mail store may be gone and archives written: the search index
  // catches up in the background.
  refresh_search_index(state_.LOGDIR, this);
}

void frmQOVRIM::mnuMAILVIEW_Click() {
  if (running_) return;
  state_.LOGKIND = 2;
  browse();
}

void frmQOVRIM::mnuVER_Click() {
  frmVERSION dlg(this);
  dlg.exec();
}

// ---------------------------------------------------------------- events

void frmQOVRIM::closeEvent(QCloseEvent* e) {
  // Closing the window is the exit button: the table is offered for saving
  // rather than lost. During a run the window stays.
  if (quitting()) {
    e->accept();
    return;
  }
  e->ignore();
  if (!running_) QTimer::singleShot(0, this, [this] { cmdEND_Click(); });
}

bool frmQOVRIM::eventFilter(QObject* o, QEvent* e) {
  // An archive name box selects its whole text when it gets the focus.
  if (e->type() == QEvent::FocusIn) {
    for (QLineEdit* t : txtCFILE)
      if (o == t) QTimer::singleShot(0, t, &QLineEdit::selectAll);
  }
  return QMainWindow::eventFilter(o, e);
}

}  // namespace qovrim::ui

namespace qovrim::ui {

// The archived logs as a static site, in the folder QOVRIM-SITE inside the
// folder chosen (a later run there writes only what changed). While it
// runs, the same menu item stops it.
void frmQOVRIM::mnuSITE_Click() {
  if (site_running_) {
    site_cancel_ = true;
    return;
  }
  if (running_) return;
  state_.PICKDIR = state_.LOGDIR;
  pick_directory(state_, services_, this);
  if (state_.PICKDIR.empty()) return;
  std::string out = fs::join(state_.PICKDIR, "QOVRIM-SITE");
  exporter::SiteOptions options;
  options.progress = &services_.progress;
  options.cancelled = [this] { return site_cancel_; };
  site_running_ = true;
  site_cancel_ = false;
  set_busy(true);
  mnuSITE->setText(QStringLiteral("サイト書き出しを中止(&W)"));
  auto r = exporter::export_site(state_.LOGDIR, out, options);
  mnuSITE->setText(QStringLiteral("書庫をサイトに書き出し(&W)…"));
  set_busy(false);
  site_running_ = false;
  if (!r) {
    services_.progress.status("");
    services_.dialogs.tell("サイトを書き出せませんでした\r\r" + r.error.message);
    return;
  }
  services_.progress.status(exporter::describe_site(*r) + " → " + sj::to_utf8_lossy(out));
  if (!r->problems.empty()) {
    std::string text = "読めなかった書庫またはログがあります";
    for (std::size_t i = 0; i < r->problems.size() && i < 10; ++i) text += "\r" + r->problems[i];
    services_.dialogs.tell(text);
  }
}

}  // namespace qovrim::ui
