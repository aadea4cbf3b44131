#include "viewer/ui/frmLOGLIST.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QListWidget>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

#include "export/ui/frmEXPORT.h"
#include "fs/fs.h"
#include "shell/ui/fonts.h"
#include "shell/ui/pickers.h"
#include "shell/ui/qt_text.h"
#include "text/cp932.h"
#include "viewer/font_settings.h"
#include "viewer/ui/frmFONT.h"
#include "viewer/ui/frmSEARCH.h"

namespace qovrim::ui {

namespace {

constexpr int kTwipsPerPixel = 15;
constexpr int px(int twips) { return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel; }

// The splitter bar: 60 twips high, 30000 twips wide, light grey, dragged
// up or down and dropped on one of the lists.
constexpr int kBarHeight = px(60);
constexpr int kBarWidth = px(30000);
constexpr int kBarAbove = px(40);  // the bar's top sits this far above the message list

class BusyCursor {
 public:
  BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyCursor() { QApplication::restoreOverrideCursor(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

QString font_family(const std::string& cp932_name) {
  QString name = qs(cp932_name);
  // FixedSys is not a font of today's desktops: the fixed-pitch Japanese
  // family stands in for it, named explicitly.
  if (name.compare(QStringLiteral("FixedSys"), Qt::CaseInsensitive) == 0 && !QFontDatabase::hasFamily(name))
    return QStringLiteral("VL Gothic");
  return name;
}

}  // namespace

class SplitterBar : public QWidget {
 public:
  SplitterBar(frmLOGLIST* viewer, QWidget* parent) : QWidget(parent), viewer_(viewer) {
    setObjectName(QStringLiteral("Picture1"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0));
    setPalette(p);
    setCursor(Qt::SizeVerCursor);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    dragging_ = true;
    grab_y_ = e->position().toPoint().y();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!dragging_) return;
    move(x(), mapToParent(e->position().toPoint()).y() - grab_y_);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (!dragging_) return;
    dragging_ = false;
    QPoint g = mapToGlobal(e->position().toPoint());
    for (QListWidget* l : {viewer_->lstTTL, viewer_->lstRES, viewer_->lstLOG}) {
      if (l->isHidden()) continue;
      QPoint in = l->mapFromGlobal(g);
      if (l->rect().contains(in)) {
        viewer_->drop_on(l, in.y());
        return;
      }
    }
    viewer_->drop_on(nullptr, 0);  // dropped elsewhere: the split stays where it was
  }

 private:
  frmLOGLIST* viewer_;
  bool dragging_ = false;
  int grab_y_ = 0;
};

frmLOGLIST::frmLOGLIST(SharedState& state, Services& services, QWidget* parent)
    : QDialog(parent), state_(state), services_(services) {
  setObjectName(QStringLiteral("frmLOGLIST"));
  setWindowTitle(qu("ログ閲覧"));
  setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
  resize(680, 480);
  reader_ = std::make_unique<viewer::LogReader>(state_.VIEWFILE, state_.LOGKIND);

  menu = new QMenuBar(this);
  QMenu* mnuFILE = menu->addMenu(qu("ファイル(&F)"));
  mnuHOZON = mnuFILE->addAction(qu("名前を指定して保存(&A)"));
  mnuEXPORT = mnuFILE->addAction(qu("書き出し…"));
  mnuFILE->addSeparator();
  mnuEXIT = mnuFILE->addAction(qu("ログ閲覧終了(&Q)"));
  QMenu* mnuEDIT = menu->addMenu(qu("編  集(&E)"));
  mnuSEARCH = mnuEDIT->addAction(qu("文字列検索(&S)"));
  mnuNEXT = mnuEDIT->addAction(qu("次を検索(&N)"));
  mnuEDIT->addSeparator();
  mnuCOPY = mnuEDIT->addAction(qu("クリップボードへコピー(&C)"));
  QMenu* mnuVIEW = menu->addMenu(qu("表示(&V)"));
  mnuPAGE = mnuVIEW->addAction(qu(viewer::PAGE_FIRST_CAPTION));
  mnuVIEW->addSeparator();
  mnuCHAIN = mnuVIEW->addAction(qu("ｺﾒﾝﾄﾂﾘｰ(&T)"));
  mnuCHAIN->setCheckable(true);
  mnuVIEW->addSeparator();
  mnuFONT = mnuVIEW->addAction(qu("ﾌｫﾝﾄの変更(&F)"));

  client_ = new QWidget(this);
  lstTTL = new QListWidget(client_);
  lstTTL->setObjectName(QStringLiteral("lstTTL"));
  lstTTL->setSortingEnabled(true);
  lstRES = new QListWidget(client_);
  lstRES->setObjectName(QStringLiteral("lstRES"));
  lstLOG = new QListWidget(client_);
  lstLOG->setObjectName(QStringLiteral("lstLOG"));
  lstLOG->setSelectionMode(QAbstractItemView::ExtendedSelection);
  for (QListWidget* l : {lstTTL, lstRES, lstLOG}) {
    l->setUniformItemSizes(true);
    l->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  }
  auto* bar = new SplitterBar(this, client_);
  Picture1 = bar;
  Picture1->resize(kBarWidth, kBarHeight);

  // The tree in front, its menu item checked; page, save and copy off.
  lstTTL->hide();
  lstRES->show();
  mnuCHAIN->setChecked(true);
  mnuPAGE->setEnabled(false);
  mnuHOZON->setEnabled(false);
  mnuCOPY->setEnabled(false);

  // The font of the settings file, else FixedSys at the lists' own size.
  viewer::FontSetting f = viewer::read_font_setting(state_.ini_path());
  apply_font(font_family(f.name), f.size);

  reader_->PAGEPOS = 1;
  reader_->SEARCHFROM = 1;

  connect(mnuEXIT, &QAction::triggered, this, &QDialog::accept);
  connect(mnuPAGE, &QAction::triggered, this, &frmLOGLIST::READ_PAGE);
  connect(mnuCHAIN, &QAction::triggered, this, [this] { mnuCHAIN_click(); });
  connect(mnuSEARCH, &QAction::triggered, this, &frmLOGLIST::mnuSEARCH_click);
  connect(mnuNEXT, &QAction::triggered, this, &frmLOGLIST::mnuNEXT_click);
  connect(mnuCOPY, &QAction::triggered, this, &frmLOGLIST::mnuCOPY_click);
  connect(mnuHOZON, &QAction::triggered, this, &frmLOGLIST::mnuHOZON_click);
  connect(mnuEXPORT, &QAction::triggered, this, &frmLOGLIST::mnuEXPORT_click);
  connect(mnuFONT, &QAction::triggered, this, &frmLOGLIST::mnuFONT_click);
  connect(lstTTL, &QListWidget::itemSelectionChanged, this, [this] { on_top_selection(lstTTL); });
  connect(lstRES, &QListWidget::itemSelectionChanged, this, [this] { on_top_selection(lstRES); });
  // A click on the row already selected shows its message again, after a
  // search put another message below.
  for (QListWidget* l : {lstTTL, lstRES}) {
    connect(l, &QListWidget::itemClicked, this, [this](QListWidgetItem* it) {
      int k = it->data(Qt::UserRole).toInt();
      if (!filling_ && it->isSelected() && k != shown_) SHOW_MESSAGE(k);
    });
  }
}

frmLOGLIST::~frmLOGLIST() = default;

int frmLOGLIST::top_of_lists() const { return menu->sizeHint().height(); }
int frmLOGLIST::inner_height() const { return client_->height(); }

void frmLOGLIST::showEvent(QShowEvent* e) {
  if (!placed_) {
    placed_ = true;
    ui::place_at_third(this);
  }
  QDialog::showEvent(e);
  if (state_.ACTIVATED == 0) {
    state_.ACTIVATED = 1;
    QTimer::singleShot(0, this, [this] {
      if (state_.LOGKIND == viewer::KIND_PLAIN)
        READ_PLAIN();
      else
        READ_PAGE();
    });
  }
}

void frmLOGLIST::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  int top = top_of_lists();
  menu->setGeometry(0, 0, width(), top);
  client_->setGeometry(0, top, width(), height() - top);
  LAYOUT_LISTS();
}

void frmLOGLIST::place_splitter() {
  Picture1->move(-Picture1->width() / 3, lstLOG->y() - kBarAbove);
  Picture1->raise();
}

void frmLOGLIST::LAYOUT_LISTS() {
  int w = client_->width(), h = inner_height();
  lstTTL->setGeometry(0, 0, w, h / 3);
  lstRES->setGeometry(0, 0, lstTTL->width(), lstTTL->height());
  int rest = h - lstTTL->height();
  lstLOG->setGeometry(0, lstTTL->height(), w, rest >= 0 ? rest : lstLOG->height());
  place_splitter();
}

void frmLOGLIST::drop_on(QWidget* target, int y) {
  int h = inner_height();
  if (target == lstTTL) {
    lstTTL->resize(lstTTL->width(), std::clamp(y, 0, h));
    lstRES->resize(lstRES->width(), lstTTL->height());
  } else if (target == lstRES) {
    lstRES->resize(lstRES->width(), std::clamp(y, 0, h));
    lstTTL->resize(lstTTL->width(), lstRES->height());
  } else if (target == lstLOG) {
    lstTTL->resize(lstTTL->width(), std::clamp(lstTTL->height() + y, 0, h));
    lstRES->resize(lstRES->width(), lstTTL->height());
  } else {
    // The lists keep their heights; the bar goes back over the split.
    place_splitter();
    return;
  }
  QListWidget* top = lstRES->isHidden() ? lstTTL : lstRES;
  lstLOG->setGeometry(0, top->height(), lstLOG->width(), std::max(0, h - lstTTL->height()));
  place_splitter();
}

void frmLOGLIST::apply_font(const QString& family, double size) {
  for (QListWidget* l : {lstTTL, lstRES, lstLOG}) {
    QFont f = l->font();
    if (!family.isEmpty()) f.setFamily(family);
    if (size > 0) f.setPointSizeF(size);
    l->setFont(f);
  }
}

void frmLOGLIST::set_title() {
  setWindowTitle(qs(sj::upper(state_.ARCFILE) + "  " + state_.LOGNAME));
}

void frmLOGLIST::fill_log(const std::vector<std::string>& lines) {
  lstLOG->clear();
  shown_ = 0;
  log_lines_ = lines;
  QStringList rows;
  rows.reserve(static_cast<qsizetype>(lines.size()));
  for (const auto& l : lines) rows.append(qs(l));
  lstLOG->addItems(rows);
}

void frmLOGLIST::READ_PAGE() {
  viewer::LogReader::Status st;
  {
    BusyCursor busy;
    set_title();
    filling_ = true;
    lstTTL->clear();
    lstRES->clear();
    fill_log({});
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    st = reader_->READ_PAGE();
    lstTTL->setSortingEnabled(false);
    for (const auto& r : reader_->titles) {
      auto* item = new QListWidgetItem(qs(r.text));
      item->setData(Qt::UserRole, r.data);
      lstTTL->addItem(item);
    }
    lstTTL->setSortingEnabled(true);
    lstTTL->sortItems();
    for (const auto& r : reader_->tree) {
      auto* item = new QListWidgetItem(qs(r.text));
      item->setData(Qt::UserRole, r.data);
      lstRES->addItem(item);
    }
    filling_ = false;
    if (reader_->page_enabled) mnuPAGE->setEnabled(true);
    mnuPAGE->setText(qu(reader_->next_caption ? viewer::PAGE_NEXT_CAPTION : viewer::PAGE_FIRST_CAPTION));
  }
  if (st == viewer::LogReader::Status::Failed) {
    services_.dialogs.tell(reader_->error());
    return;
  }
  if (st == viewer::LogReader::Status::NoMessages) {
    services_.dialogs.tell("ログが見つかりません");
    return;
  }
  mnuSEARCH->setEnabled(true);
  mnuNEXT->setEnabled(true);
}

void frmLOGLIST::READ_PLAIN() {
  std::vector<std::string> lines;
  viewer::LogReader::Status st;
  {
    BusyCursor busy;
    set_title();
    filling_ = true;
    lstTTL->clear();
    lstRES->clear();
    st = reader_->READ_PLAIN(lines);
    for (const auto& r : reader_->titles) {
      auto* item = new QListWidgetItem(qs(r.text));
      item->setData(Qt::UserRole, 0);
      lstTTL->addItem(item);
      auto* t = new QListWidgetItem(qs(r.text));
      t->setData(Qt::UserRole, 0);
      lstRES->addItem(t);
    }
    filling_ = false;
    fill_log(lines);
    mnuHOZON->setEnabled(true);
    mnuCOPY->setEnabled(true);
  }
  if (st == viewer::LogReader::Status::Failed) services_.dialogs.tell(reader_->error());
}

void frmLOGLIST::on_top_selection(QListWidget* list) {
  if (filling_) return;
  auto sel = list->selectedItems();
  if (sel.isEmpty()) return;
  SHOW_MESSAGE(sel.first()->data(Qt::UserRole).toInt());
}

void frmLOGLIST::show_selected(QListWidget* list) {
  // Selecting a row shows its message; a row that was already selected
  // changes no selection, so its message is shown here when a search hit
  // stands in the message list instead.
  auto sel = list->selectedItems();
  if (sel.isEmpty()) return;
  int k = sel.first()->data(Qt::UserRole).toInt();
  if (k != shown_) SHOW_MESSAGE(k);
}

void frmLOGLIST::SHOW_MESSAGE(int k) {
  if (state_.LOGKIND == viewer::KIND_PLAIN) return;
  std::vector<std::string> lines;
  viewer::LogReader::Status st;
  {
    BusyCursor busy;
    st = reader_->SHOW_MESSAGE(k, lines);
    fill_log(lines);
    shown_ = k;
    mnuHOZON->setEnabled(true);
    mnuCOPY->setEnabled(true);
  }
  if (st == viewer::LogReader::Status::Failed) services_.dialogs.tell(reader_->error());
}

void frmLOGLIST::mnuCHAIN_click() {
  bool tree_in_front = !lstRES->isHidden();
  if (tree_in_front) {
    mnuCHAIN->setChecked(false);
    lstTTL->show();
    lstRES->hide();
    auto sel = lstRES->selectedItems();
    if (!sel.isEmpty()) {
      // By position: row r of the sorted titles is message r + 1.
      int row = sel.first()->data(Qt::UserRole).toInt() - 1;
      if (row >= 0 && row < lstTTL->count()) {
        lstTTL->setCurrentRow(row);
        show_selected(lstTTL);
      } else {
        lstTTL->clearSelection();
      }
    }
  } else {
    mnuCHAIN->setChecked(true);
    lstTTL->hide();
    lstRES->show();
    auto sel = lstTTL->selectedItems();
    if (!sel.isEmpty()) {
      int k = sel.first()->data(Qt::UserRole).toInt();
      for (int r = 0; r < lstRES->count(); ++r) {
        if (lstRES->item(r)->data(Qt::UserRole).toInt() == k) {
          lstRES->setCurrentRow(r);
          show_selected(lstRES);
          break;
        }
      }
    }
  }
  place_splitter();
}

void frmLOGLIST::mnuSEARCH_click() {
  frmSEARCH dlg(state_, services_, this);
  dlg.exec();
  if (state_.SEARCHWORD.empty()) return;
  reader_->SEARCHFROM = 1;
  FIND_WORD();
}

void frmLOGLIST::mnuNEXT_click() {
  if (state_.SEARCHWORD.empty()) return;
  FIND_WORD();
}

void frmLOGLIST::FIND_WORD() {
  viewer::LogReader::Hit hit;
  viewer::LogReader::Status st;
  {
    BusyCursor busy;
    st = reader_->FIND_WORD(state_.SEARCHWORD, hit);
  }
  if (st == viewer::LogReader::Status::Failed) {
    // A read error: the search text stays for another try.
    services_.dialogs.tell("検索文字が見つかりませんでした");
    return;
  }
  if (!hit.found) {
    fill_log({});
    services_.dialogs.tell("検索文字が見つかりませんでした");
    state_.SEARCHWORD.clear();
    return;
  }
  fill_log(hit.lines);
  if (QListWidgetItem* it = lstLOG->item(hit.selected)) {
    lstLOG->setCurrentItem(it);
    it->setSelected(true);
    lstLOG->scrollToItem(it);
  }
  for (QListWidget* l : {lstTTL, lstRES}) {
    for (int r = 0; r < l->count(); ++r) {
      if (l->item(r)->data(Qt::UserRole).toInt() == hit.message) {
        l->scrollToItem(l->item(r), QAbstractItemView::PositionAtTop);
        break;
      }
    }
  }
  mnuHOZON->setEnabled(true);
  mnuCOPY->setEnabled(true);
}

std::vector<std::string> frmLOGLIST::chosen_lines() const {
  std::vector<std::string> out;
  QListWidgetItem* cur = lstLOG->currentItem();
  bool only_selected = cur && cur->isSelected();
  for (int r = 0; r < lstLOG->count() && r < static_cast<int>(log_lines_.size()); ++r) {
    if (!only_selected || lstLOG->item(r)->isSelected()) out.push_back(log_lines_[static_cast<std::size_t>(r)]);
  }
  return out;
}

void frmLOGLIST::mnuCOPY_click() {
  std::string text;
  for (const auto& l : chosen_lines()) text += l + "\r\n";
  QGuiApplication::clipboard()->setText(qs(text));
}

void frmLOGLIST::mnuHOZON_click() {
  state_.FILEMODE = 1;
  state_.OUTFILE.clear();
  state_.OUTNAME = "MESSAGE.TXT";
  std::int16_t file_result = state_.FILERESULT;
  pick_file(state_, services_, this);
  state_.FILEMODE = 0;
  state_.FILERESULT = file_result;  // the archive chooser's result is not the save dialog's
  if (state_.OUTFILE.empty()) return;
  std::string text;
  for (const auto& l : chosen_lines()) text += l + "\r\n";
  fs::Error err = fs::write_atomic(state_.OUTFILE, text);
  if (err) services_.dialogs.tell(err.message);
}

// The log as UTF-8 text or HTML: the whole log, the page shown, or the
// thread or message shown.
void frmLOGLIST::mnuEXPORT_click() {
  const auto& r = *reader_;
  int k = shown_ > 0 ? shown_ : r.CURMES;
  std::string message = k >= 1 && k <= r.MESCOUNT ? r.MES[static_cast<std::size_t>(k)].MNO : std::string();
  std::string page = r.MESCOUNT > 0 ? r.MES[1].MNO : std::string();
  export_log_interactively(state_, services_, this, r.viewfile(), r.logkind(), windowTitle().toStdString(), message, page);
}

void frmLOGLIST::mnuFONT_click() {
  frmFONT dlg(state_, services_, this, lstTTL->font());
  dlg.exec();
  if (dlg.FONTNAME.isEmpty()) return;
  apply_font(dlg.FONTNAME, dlg.FONTSIZE.toDouble());
  // The current split stays; the message list follows the top list.
  lstRES->resize(lstRES->width(), lstTTL->height());
  lstLOG->setGeometry(0, lstTTL->height(), lstLOG->width(), std::max(0, inner_height() - lstTTL->height()));
  place_splitter();
}

}  // namespace qovrim::ui
