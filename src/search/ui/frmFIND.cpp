/*
 * Lets the user search the message index and opens a chosen hit in the log viewer. The constructor
 * builds the widgets, then opens the index; the first show starts a worker thread that updates the
 * same index file through a connection of its own. The worker reports back only by signals and the
 * atomics cancel_ and done_, so the widgets stay with the window's thread. A search runs directly
 * in that thread and fills hits_ and the list in the same order, which is how a row number leads
 * back to its hit. Opening a hit borrows the viewer fields of state_ and restores them afterwards.
 */
#include "search/ui/frmFIND.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "fs/fs.h"
#include "search/ui/index_refresh.h"
#include "search/view.h"
#include "shell/ui/fonts.h"
#include "shell/ui/qt_text.h"
#include "text/cp932.h"
#include "viewer/ui/frmLOGLIST.h"

namespace qovrim::ui {

namespace {

// Turns the hit markers into bold tags. Text between markers is collected in `plain` and escaped
// as one piece, so a "<" in a message stays text while the tags added here keep working.
// Collecting also keeps the bytes of a multi-byte UTF-8 character together for decoding.
QString snippet_html(const std::string& s) {
  QString out;
  std::string plain;
  auto flush = [&] {
    out += QString::fromStdString(plain).toHtmlEscaped();
    plain.clear();
  };
  for (char c : s) {
    if (c == search::HIT_BEGIN) {
      flush();
      out += "<b>";
    } else if (c == search::HIT_END) {
      flush();
      out += "</b>";
    } else {
      plain += c == '\n' ? ' ' : c;
    }
  }
  flush();
  return out;
}

// The list cell shows plain text, so the markers become visible brackets here: a hit on "abc"
// reads 【abc】. Line ends become blanks to keep the row one line high.
QString snippet_plain(const std::string& s) {
  std::string plain;
  for (char c : s) {
    if (c == search::HIT_BEGIN) plain += "【";
    else if (c == search::HIT_END) plain += "】";
    else plain += c == '\n' ? ' ' : c;
  }
  return QString::fromStdString(plain);
}

}  // namespace

frmFIND::frmFIND(SharedState& state, Services& services, QWidget* parent, std::string index_path)
    : QDialog(parent), state_(state), services_(services), index_path_(std::move(index_path)) {
  setWindowTitle(QStringLiteral("ログ検索"));
  setFont(gothic_font(9));
  resize(900, 560);
  build_controls();
  build_layout();
  connect_controls();

  // The widgets must exist by now: a failed open is reported in lblMSG, and fill_forums() fills
  // cmbFORUM.
  if (index_path_.empty()) index_path_ = search::default_index_path(state_.LOGDIR);
  if (auto e = index_.open(index_path_)) lblMSG->setText(qu(e.message));
  fill_forums();
}

void frmFIND::build_controls() {
  txtWORDS = new QLineEdit;
  txtWORDS->setPlaceholderText(QStringLiteral("検索する言葉（空白で区切るとすべてを含む発言、\"…\"で語句）"));
  cmdFIND = new QPushButton(QStringLiteral("検索(&F)"));
  cmdFIND->setDefault(true);
  cmbFORUM = new QComboBox;
  cmbFORUM->setEditable(true);
  txtID = new QLineEdit;
  txtID->setMaximumWidth(110);
  txtSINCE = new QLineEdit;
  txtUNTIL = new QLineEdit;
  for (QLineEdit* e : {txtSINCE, txtUNTIL}) {
    e->setPlaceholderText(QStringLiteral("YYYY-MM-DD"));
    e->setMaximumWidth(110);
  }
  chkTITLE = new QCheckBox(QStringLiteral("題名のみ(&T)"));
  chkRANK = new QCheckBox(QStringLiteral("関連順(&R)"));

  lstHITS = new QTreeWidget;
  lstHITS->setRootIsDecorated(false);
  lstHITS->setUniformRowHeights(true);
  lstHITS->setAlternatingRowColors(true);
  lstHITS->setHeaderLabels({QStringLiteral("日付"), QStringLiteral("フォーラム"), QStringLiteral("番号"),
                            QStringLiteral("ID"), QStringLiteral("ハンドル"), QStringLiteral("題名"),
                            QStringLiteral("内容")});
  // Six widths for seven columns: the last one, the snippet, stretches over what is left.
  const int widths[] = {110, 80, 55, 80, 100, 170};
  for (int i = 0; i < 6; ++i) lstHITS->setColumnWidth(i, widths[i]);

  lblMSG = new QLabel;
  barINDEX = new QProgressBar;
  barINDEX->setMaximumWidth(220);
  barINDEX->setFormat(QStringLiteral("索引 %p%"));
  cmdSTOP = new QPushButton(QStringLiteral("索引を中止(&C)"));
  cmdSTOP->setEnabled(false);
}

void frmFIND::build_layout() {
  auto* top = new QHBoxLayout;
  auto* find_label = new QLabel(QStringLiteral("検索語(&W)"));
  find_label->setBuddy(txtWORDS);
  top->addWidget(find_label);
  top->addWidget(txtWORDS, 1);
  top->addWidget(cmdFIND);
  auto* filters = new QHBoxLayout;
  auto add_labelled = [&](const QString& text, QWidget* w) {
    auto* l = new QLabel(text);
    l->setBuddy(w);
    filters->addWidget(l);
    filters->addWidget(w);
  };
  add_labelled(QStringLiteral("フォーラム(&O)"), cmbFORUM);
  add_labelled(QStringLiteral("ID(&I)"), txtID);
  add_labelled(QStringLiteral("期間(&D)"), txtSINCE);
  filters->addWidget(new QLabel(QStringLiteral("～")));
  filters->addWidget(txtUNTIL);
  filters->addWidget(chkTITLE);
  filters->addWidget(chkRANK);
  filters->addStretch(1);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(lblMSG, 1);
  bottom->addWidget(barINDEX);
  bottom->addWidget(cmdSTOP);
  auto* v = new QVBoxLayout(this);
  v->addLayout(top);
  v->addLayout(filters);
  v->addWidget(lstHITS, 1);
  v->addLayout(bottom);
}

void frmFIND::connect_controls() {
  connect(cmdFIND, &QPushButton::clicked, this, [this] { cmdFIND_click(); });
  connect(txtWORDS, &QLineEdit::returnPressed, this, [this] { cmdFIND_click(); });
  // This only raises the flag. The worker ends by itself and reports through finished_update,
  // which is where the button is disabled.
  connect(cmdSTOP, &QPushButton::clicked, this, [this] { cancel_ = true; });
  connect(lstHITS, &QTreeWidget::itemActivated, this,
          [this](QTreeWidgetItem* it, int) { open_hit(lstHITS->indexOfTopLevelItem(it)); });
  // The signal is emitted on the worker thread and this object lives in the window's thread, so Qt
  // queues the call and the widgets are touched in the right thread.
  connect(this, &frmFIND::progress, this, [this](qint64 done, qint64 total, const QString& name) {
    barINDEX->setMaximum(1000);
    // Progress is scaled to thousandths because the qint64 totals may not fit the bar's int. The
    // product comes before the division: 3 of 8 gives 3000 / 8 = 375, where 3 / 8 would give 0. A
    // total of 0 shows a full bar.
    barINDEX->setValue(total > 0 ? static_cast<int>(done * 1000 / total) : 1000);
    if (!name.isEmpty()) lblMSG->setText(QStringLiteral("索引を更新しています: ") + name);
  });
  connect(this, &frmFIND::finished_update, this, [this](const QString& s) { on_finished(s); });
}

frmFIND::~frmFIND() {
  // The flag has to be set before the join, or closing would wait for the whole update. The join
  // itself is required: the worker uses members of this object, and destroying a joinable
  // std::thread ends the program.
  cancel_ = true;
  if (worker_.joinable()) worker_.join();
}

void frmFIND::fill_forums() {
  // clear() also empties the edit field, so what the user typed or chose is saved first and put
  // back at the end.
  QString keep = cmbFORUM->currentText();
  cmbFORUM->clear();
  cmbFORUM->addItem(QStringLiteral("すべて"));
  for (const std::string& f : fs::list(state_.LOGDIR, "*", fs::EntryKind::Folders).names) cmbFORUM->addItem(qs(f));
  cmbFORUM->addItem(QStringLiteral("MAIL"));
  if (!keep.isEmpty()) cmbFORUM->setCurrentText(keep);
}

void frmFIND::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // A window can be shown again after being hidden; centring and the automatic update belong to
  // the first time.
  if (!started_) {
    started_ = true;
    centre_on(this, parentWidget());
    start_update();
  }
}

void frmFIND::start_update() {
  if (updating()) return;
  // A worker that has finished is still joinable, and assigning a new thread over it would end the
  // program. This join is short, since done_ is already set.
  if (worker_.joinable()) worker_.join();
  cancel_ = false;
  done_ = false;
  cmdSTOP->setEnabled(true);
  barINDEX->setValue(0);
  // The worker gets copies, so it does not read state_ while the window's thread may be changing
  // it.
  std::string logdir = state_.LOGDIR, path = index_path_;
  worker_ = std::thread([this, logdir, path] {
    search::UpdateReport r;
    QString summary = update_index_file(
        path, logdir, [this](qint64 done, qint64 total, const QString& name) { emit progress(done, total, name); },
        &cancel_, r);
    // A text already present is the error from update_index_file(), and `r` is then not used for
    // the summary.
    if (summary.isEmpty())
      summary = (r.cancelled ? QStringLiteral("索引の更新を中止しました")
                             : QStringLiteral("索引を更新しました（%1 件読み直し、%2 件変更なし）")
                                   .arg(r.read)
                                   .arg(r.unchanged)) +
                damaged_archives_text(r);
    // Set before the signal, so that updating() is already false when on_finished() runs.
    done_ = true;
    emit finished_update(summary);
  });
}

// Blocks until the worker ends. The signals it emitted are still queued at that point;
// processEvents() delivers them, so the summary is in lblMSG on return.
void frmFIND::wait_for_update() {
  if (worker_.joinable()) worker_.join();
  QCoreApplication::processEvents();
}

void frmFIND::on_finished(const QString& summary) {
  cmdSTOP->setEnabled(false);
  // If no progress arrived, the bar still has its initial maximum, so the value is taken from the
  // bar instead of a fixed 1000.
  barINDEX->setValue(barINDEX->maximum());
  lblMSG->setText(summary);
}

void frmFIND::cmdFIND_click() {
  search::Query q;
  q.words = txtWORDS->text().toStdString();
  QString forum = cmbFORUM->currentText();
  // The box is editable, and its index may stay 0 while other text is typed. So the forum filter
  // is left out only when the first item is current and its text is unchanged.
  if (cmbFORUM->currentIndex() != 0 || forum != cmbFORUM->itemText(0)) q.forum = forum.toStdString();
  q.id = txtID->text().trimmed().toStdString();
  q.since = txtSINCE->text().trimmed().toStdString();
  q.until = txtUNTIL->text().trimmed().toStdString();
  q.title_only = chkTITLE->isChecked();
  q.by_relevance = chkRANK->isChecked();
  q.limit = 1000;
  // A date the calendar does not have is refused, not compared as text.
  for (const std::string* d : {&q.since, &q.until}) {
    // An empty date means no bound on that side.
    if (d->empty() || search::is_query_date(*d)) continue;
    // The list and hits_ are emptied together, here and below; otherwise a row could lead to a hit
    // of another search.
    lstHITS->clear();
    hits_.clear();
    lblMSG->setText(QStringLiteral("期間の日付が正しくありません（YYYY-MM-DD の形で、暦にある日を）: ") +
                    QString::fromStdString(*d));
    return;
  }
  QElapsedTimer timer;
  timer.start();
  auto found = index_.find(q);
  // Read before the list is filled, so the time shown is that of the query alone.
  double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
  lstHITS->clear();
  hits_.clear();
  if (!found) {
    lblMSG->setText(qu(found.error.message));
    return;
  }
  hits_ = std::move(found->hits);
  for (const search::Hit& h : hits_) {
    auto* it = new QTreeWidgetItem(lstHITS);
    it->setText(0, QString::fromStdString(h.date + " " + h.time));
    it->setText(1, QString::fromStdString(h.forum));
    it->setText(2, QString::fromStdString(h.number));
    it->setText(3, QString::fromStdString(h.id));
    it->setText(4, QString::fromStdString(h.handle));
    it->setText(5, QString::fromStdString(h.title));
    it->setText(6, snippet_plain(h.snippet));
    it->setToolTip(6, snippet_html(h.snippet));
  }
  if (!hits_.empty()) lstHITS->setCurrentItem(lstHITS->topLevelItem(0));
  // Past the cap the count stops: "1000+ 件".
  lblMSG->setText(QStringLiteral("%1%2 件（%3 秒）")
                      .arg(found->total)
                      .arg(found->more ? QStringLiteral("+") : QString())
                      .arg(seconds, 0, 'f', 3) +
                  (found->more || found->total > static_cast<std::int64_t>(hits_.size())
                       ? QStringLiteral("　新しい %1 件を表示").arg(hits_.size())
                       : QString()));
}

void frmFIND::keyPressEvent(QKeyEvent* e) {
  // Enter in the query box searches; in the list it opens the hit (the
  // list's own activation); it never closes the window.
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    // With the list focused but no current item, Enter falls through to a search.
    if (lstHITS->hasFocus() && lstHITS->currentItem()) open_hit(lstHITS->indexOfTopLevelItem(lstHITS->currentItem()));
    else cmdFIND_click();
    return;
  }
  QDialog::keyPressEvent(e);
}

void frmFIND::open_hit(int row) {
  // Also catches the -1 that indexOfTopLevelItem() gives for an item it does not find.
  if (row < 0 || row >= static_cast<int>(hits_.size())) return;
  // A copy, not a reference: the viewer's exec() below runs an event loop, and a search handled
  // there would replace hits_.
  const search::Hit h = hits_[static_cast<std::size_t>(row)];
  std::string work = sj::rtrim(state_.WORKDIR);
  if (work.empty()) work = fs::temp_folder();
  auto taken = search::take_out(h, work);
  if (!taken) {
    services_.dialogs.tell(std::string("解凍出来ませんでした: ") + taken.error.message);
    return;
  }
  std::string word;
  if (h.logkind != 2) {
    // The offset is checked because substr() throws when it starts past the end; a length that
    // reaches too far is merely clipped. If the file cannot be read, `word` stays empty and the
    // viewer opens without it.
    if (auto bytes = fs::read_all(taken->viewfile); bytes && h.offset < static_cast<std::int64_t>(bytes->size()))
      word = search::hit_text(std::string_view(*bytes).substr(static_cast<std::size_t>(h.offset),
                                                              static_cast<std::size_t>(h.length)),
                              txtWORDS->text().toStdString());
  }
  // The viewer's inputs are shared with browsing: put them back after.
  const std::string keep_view = state_.VIEWFILE, keep_arc = state_.ARCFILE, keep_name = state_.LOGNAME;
  const std::int16_t keep_kind = state_.LOGKIND;
  state_.VIEWFILE = taken->viewfile;
  // For an archive member these are the archive and the member's name; for a hit without a member,
  // the log's folder and file name.
  state_.ARCFILE = h.member.empty() ? fs::parent(h.path) : h.path;
  state_.LOGNAME = h.member.empty() ? fs::file_name(taken->viewfile) : h.member;
  state_.LOGKIND = static_cast<std::int16_t>(h.logkind);
  state_.ACTIVATED = 0;
  {
    // The inner block destroys the viewer before its file is removed and before the state it
    // refers to is put back.
    frmLOGLIST viewer_window(state_, services_, this);
    viewer_window.open_at(FilePos{static_cast<FilePos::rep>(h.page_pos)},
                          to_file_pos(ByteOffset{static_cast<ByteOffset::rep>(h.offset)}), word);
    viewer_window.exec();
  }
  // The copy taken out goes, with its private folder.
  if (!taken->folder.empty()) ignore_error(fs::remove_tree(taken->folder));  // a private temporary folder
  state_.VIEWFILE = keep_view;
  state_.ARCFILE = keep_arc;
  state_.LOGNAME = keep_name;
  state_.LOGKIND = keep_kind;
}

}  // namespace qovrim::ui
