#include "viewer/ui/frmLOGLIST.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QListWidget>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>

#include "export/ui/frmEXPORT.h"
#include "fs/fs.h"
#include "shell/ui/fonts.h"
#include "shell/ui/pickers.h"
#include "shell/ui/qt_text.h"
#include "text/cp932.h"
#include "viewer/font_settings.h"
#include "viewer/messages.h"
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

// Rows of the three lists: one line of the font with a small margin, the
// same for every row, so that a list can be given whole rows.
constexpr int kRowMargin = 1;
int row_height(const QFont& font) { return QFontMetrics(font).height() + 2 * kRowMargin; }

// Item data of a row of the message list that holds (part of) a search
// hit: where the matched text starts in the row's text, and its length.
constexpr int kHitStartRole = Qt::UserRole + 1;
constexpr int kHitLengthRole = Qt::UserRole + 2;

// Rows of a fixed height; in a row with a hit the matched text is painted
// on the hit colour, the rest of the row as usual.
class RowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    s.setHeight(row_height(option.font));
    return s;
  }
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QVariant start = index.data(kHitStartRole);
    if (!start.isValid()) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    QStyleOptionViewItem o = option;
    initStyleOption(&o, index);
    const QString text = o.text;
    o.text.clear();
    const QWidget* w = o.widget;
    QStyle* style = w ? w->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &o, painter, w);  // background, selection, focus
    QRect r = style->subElementRect(QStyle::SE_ItemViewItemText, &o, w);
    r.adjust(style->pixelMetric(QStyle::PM_FocusFrameHMargin, &o, w) + 1, 0, 0, 0);
    QTextLayout layout(text, o.font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1e7);
    layout.endLayout();
    QTextLayout::FormatRange hit;
    hit.start = start.toInt();
    hit.length = index.data(kHitLengthRole).toInt();
    hit.format.setBackground(frmLOGLIST::hit_colour());
    hit.format.setForeground(QColor(Qt::black));
    bool selected = (o.state & QStyle::State_Selected) != 0;
    painter->save();
    painter->setClipRect(o.rect);
    painter->setPen(o.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    layout.draw(painter, QPointF(r.left(), r.top() + (r.height() - line.height()) / 2), {hit});
    painter->restore();
  }
};

// Laying out a line of some hundred thousand characters takes the screen
// seconds: a longer line is shown up to here, with a mark that tells its
// whole size. Copy, save and search always take the whole line.
constexpr std::size_t kScreenBytes = 4096;
// A hit past that shows the stretch of the line around it instead,
// starting this many bytes before it.
constexpr std::size_t kBeforeHit = 40;

bool cut_on_screen(const std::string& line) { return line.size() > kScreenBytes; }

// The mark after a line cut on screen, also its row's tooltip.
QString cut_mark(const std::string& line) {
  return qu(viewer::MSG_CUT_LINE + sj::format_grouped(static_cast<std::int64_t>(line.size())) +
            viewer::MSG_CUT_LINE_END);
}

// The last character start at or before byte `limit`, counting from `from`
// (itself a character start).
std::size_t char_start_before(const std::string& line, std::size_t from, std::size_t limit) {
  std::size_t at = from;
  while (at < line.size()) {
    std::size_t n = sj::char_bytes(line, at);
    if (at + n > limit) break;
    at += n;
  }
  return at;
}

// A line as its row shows it: whole, or the stretch of it that holds byte
// `focus` (the start when that is within reach) between marks.
struct ScreenRow {
  QString text;
  std::size_t from = 0;  // first byte of the line shown
  std::size_t to = 0;    // byte after the last one shown
  qsizetype lead = 0;    // characters of the row before byte `from`
};

ScreenRow screen_row(const std::string& line, std::size_t focus = 0) {
  ScreenRow row;
  row.to = line.size();
  if (!cut_on_screen(line)) {
    row.text = qs(line);
    return row;
  }
  if (focus + kBeforeHit > kScreenBytes) row.from = char_start_before(line, 0, focus - kBeforeHit);
  row.to = char_start_before(line, row.from, row.from + kScreenBytes);
  if (row.from > 0) row.text = qu("… ");
  row.lead = row.text.size();
  row.text += qs(std::string_view(line).substr(row.from, row.to - row.from));
  if (row.to < line.size()) row.text += QLatin1Char(' ') + cut_mark(line);
  return row;
}

// A row of one of the top lists: its text and the message it shows.
void add_row(QListWidget* list, const std::string& text, int message) {
  auto* item = new QListWidgetItem(qs(text));
  item->setData(Qt::UserRole, message);
  list->addItem(item);
}

// Platform line end of text put on the clipboard.
#ifdef _WIN32
constexpr const char* kClipboardLineEnd = "\r\n";
#else
constexpr const char* kClipboardLineEnd = "\n";
#endif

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
  build_menu();
  build_lists();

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

  reader_->PAGEPOS = FilePos{1};
  reader_->SEARCHFROM = 1;
  connect_handlers();
}

void frmLOGLIST::build_menu() {
  menu = new QMenuBar(this);
  QMenu* mnuFILE = menu->addMenu(qu("ファイル(&F)"));
  mnuHOZON = mnuFILE->addAction(qu("名前を指定して保存(&A)"));
  mnuEXPORT = mnuFILE->addAction(qu("書き出し…"));
  mnuFILE->addSeparator();
  mnuEXIT = mnuFILE->addAction(qu("ログ閲覧終了(&Q)"));
  QMenu* mnuEDIT = menu->addMenu(qu("編  集(&E)"));
  mnuSEARCH = mnuEDIT->addAction(qu("文字列検索(&S)"));
  mnuNEXT = mnuEDIT->addAction(qu("次を検索(&N)"));
  mnuPREV = mnuEDIT->addAction(qu("前を検索(&B)"));
  mnuEDIT->addSeparator();
  mnuCOPY = mnuEDIT->addAction(qu("クリップボードへコピー(&C)"));
  QMenu* mnuVIEW = menu->addMenu(qu("表示(&V)"));
  mnuPAGE = mnuVIEW->addAction(qu(viewer::PAGE_FIRST_CAPTION));
  mnuVIEW->addSeparator();
  mnuCHAIN = mnuVIEW->addAction(qu("ｺﾒﾝﾄﾂﾘｰ(&T)"));
  mnuCHAIN->setCheckable(true);
  mnuVIEW->addSeparator();
  mnuFONT = mnuVIEW->addAction(qu("ﾌｫﾝﾄの変更(&F)"));
  // The keys of every viewer; Escape closes the window as a dialog does.
  mnuSEARCH->setShortcut(QKeySequence::Find);
  mnuNEXT->setShortcut(QKeySequence(Qt::Key_F3));
  mnuPREV->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3));
  mnuCOPY->setShortcut(QKeySequence::Copy);
  mnuHOZON->setShortcut(QKeySequence::Save);
  mnuEXIT->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
}

void frmLOGLIST::build_lists() {
  client_ = new QWidget(this);
  lstTTL = new QListWidget(client_);
  lstTTL->setObjectName(QStringLiteral("lstTTL"));
  lstTTL->setSortingEnabled(true);
  lstRES = new QListWidget(client_);
  lstRES->setObjectName(QStringLiteral("lstRES"));
  lstLOG = new QListWidget(client_);
  lstLOG->setObjectName(QStringLiteral("lstLOG"));
  lstLOG->setSelectionMode(QAbstractItemView::ExtendedSelection);
  auto* rows = new RowDelegate(this);
  for (QListWidget* l : {lstTTL, lstRES, lstLOG}) {
    l->setUniformItemSizes(true);
    l->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    l->setItemDelegate(rows);
  }
  // A scroll bar that comes or goes changes the rows the top list has room
  // for: it settles on whole rows again.
  for (QListWidget* l : {lstTTL, lstRES}) l->horizontalScrollBar()->installEventFilter(this);
  auto* bar = new SplitterBar(this, client_);
  Picture1 = bar;
  Picture1->resize(kBarWidth, kBarHeight);
}

void frmLOGLIST::connect_handlers() {
  connect(mnuEXIT, &QAction::triggered, this, &QDialog::accept);
  connect(mnuPAGE, &QAction::triggered, this, &frmLOGLIST::READ_PAGE);
  connect(mnuCHAIN, &QAction::triggered, this, [this] { mnuCHAIN_click(); });
  connect(mnuSEARCH, &QAction::triggered, this, &frmLOGLIST::mnuSEARCH_click);
  connect(mnuNEXT, &QAction::triggered, this, &frmLOGLIST::mnuNEXT_click);
  connect(mnuPREV, &QAction::triggered, this, &frmLOGLIST::mnuPREV_click);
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
      if (state_.LOGKIND == viewer::KIND_PLAIN) {
        READ_PLAIN();
        return;
      }
      if (start_page_ > FilePos{0}) reader_->PAGEPOS = start_page_;
      READ_PAGE();
      if (start_header_ > FilePos{0}) {
        for (int k = 1; k <= reader_->MESCOUNT; ++k) {
          if (reader_->MES[static_cast<std::size_t>(k)].FPOS != start_header_) continue;
          QListWidget* front = lstRES->isHidden() ? lstTTL : lstRES;
          for (int r = 0; r < front->count(); ++r)
            if (front->item(r)->data(Qt::UserRole).toInt() == k) front->setCurrentRow(r);
          SHOW_MESSAGE(k);
          if (!start_word_.empty()) {
            state_.SEARCHWORD = start_word_;
            reader_->SEARCHFROM = k;
            FIND_WORD();
          }
          break;
        }
      }
    });
  }
}

void frmLOGLIST::open_at(FilePos page_pos, FilePos header_pos, std::string word) {
  start_page_ = page_pos;
  start_header_ = header_pos;
  start_word_ = std::move(word);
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

bool frmLOGLIST::eventFilter(QObject* watched, QEvent* e) {
  if ((e->type() == QEvent::Show || e->type() == QEvent::Hide) && watched == top_list()->horizontalScrollBar())
    QTimer::singleShot(0, this, [this] { settle_top(lstTTL->height()); });
  return QDialog::eventFilter(watched, e);
}

QListWidget* frmLOGLIST::top_list() const { return lstRES->isHidden() ? lstTTL : lstRES; }

int frmLOGLIST::whole_rows(int wanted) const {
  // As a list box of whole rows does: the height shrinks to the rows that
  // fit, frame and scroll bar included.
  QListWidget* l = top_list();
  int chrome = 2 * l->frameWidth();
  if (l->horizontalScrollBar()->isVisibleTo(l)) chrome += l->horizontalScrollBar()->height();
  if (wanted <= chrome) return std::max(wanted, 0);
  int row = row_height(l->font());
  return chrome + (wanted - chrome) / row * row;
}

void frmLOGLIST::settle_top(int wanted) {
  int h = whole_rows(std::clamp(wanted, 0, inner_height()));
  lstTTL->resize(lstTTL->width(), h);
  lstRES->resize(lstRES->width(), h);
  lstLOG->setGeometry(0, h, lstLOG->width(), std::max(0, inner_height() - h));
  place_splitter();
}

void frmLOGLIST::LAYOUT_LISTS() {
  int w = client_->width(), h = inner_height();
  lstTTL->setGeometry(0, 0, w, whole_rows(h / 3));
  lstRES->setGeometry(0, 0, lstTTL->width(), lstTTL->height());
  int rest = h - lstTTL->height();
  lstLOG->setGeometry(0, lstTTL->height(), w, rest >= 0 ? rest : lstLOG->height());
  place_splitter();
}

void frmLOGLIST::drop_on(QWidget* target, int y) {
  // The top lists settle on whole rows; the message list begins below them.
  if (target == lstTTL || target == lstRES) {
    settle_top(y);
  } else if (target == lstLOG) {
    settle_top(lstTTL->height() + y);
  } else {
    // The lists keep their heights; the bar goes back over the split.
    place_splitter();
  }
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
#ifdef _WIN32
  // Names there ignore letter case; the archive is shown in capitals.
  const std::string archive = sj::upper(state_.ARCFILE);
#else
  // The archive's name as the disk holds it: letter case tells names apart.
  const std::string& archive = state_.ARCFILE;
#endif
  setWindowTitle(qs(archive + "  " + state_.LOGNAME));
}

void frmLOGLIST::fill_log(const std::vector<std::string>& lines, const viewer::LogReader::Hit* hit) {
  lstLOG->clear();
  shown_ = 0;
  log_lines_ = lines;
  // The rows a hit runs over (it may go on across line joins), with the
  // bytes of each that it covers.
  std::vector<std::pair<std::size_t, std::size_t>> marked(lines.size(), {0, 0});
  if (hit && hit->selected >= 0) {
    std::size_t left = hit->length.get(), from = hit->offset.get();
    for (std::size_t r = static_cast<std::size_t>(hit->selected); r < lines.size() && left > 0; ++r, from = 0) {
      std::size_t n = std::min(left, lines[r].size() - std::min(from, lines[r].size()));
      marked[r] = {from, n};
      left -= n;
    }
  }
  QStringList rows;
  rows.reserve(static_cast<qsizetype>(lines.size()));
  std::vector<ScreenRow> shown;
  shown.reserve(lines.size());
  for (std::size_t r = 0; r < lines.size(); ++r) {
    shown.push_back(screen_row(lines[r], marked[r].first));
    rows.append(shown.back().text);
  }
  lstLOG->addItems(rows);
  for (std::size_t r = 0; r < lines.size(); ++r) {
    QListWidgetItem* item = lstLOG->item(static_cast<int>(r));
    if (cut_on_screen(lines[r])) item->setToolTip(cut_mark(lines[r]));
    auto [from, n] = marked[r];
    if (n == 0) continue;
    // Characters on screen of the bytes before and inside the hit.
    const ScreenRow& row = shown[r];
    const std::string& l = lines[r];
    std::size_t end = std::min(from + n, row.to);
    if (end <= from) continue;
    qsizetype start = row.lead + qs(std::string_view(l).substr(row.from, from - row.from)).size();
    qsizetype length = qs(std::string_view(l).substr(from, end - from)).size();
    item->setData(kHitStartRole, static_cast<int>(start));
    item->setData(kHitLengthRole, static_cast<int>(length));
  }
}

// The title and empty top lists before a read fills them again.
void frmLOGLIST::begin_filling() {
  set_title();
  filling_ = true;
  lstTTL->clear();
  lstRES->clear();
}

void frmLOGLIST::READ_PAGE() {
  viewer::LogReader::Status st;
  {
    BusyCursor busy;
    begin_filling();
    fill_log({});
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    st = reader_->READ_PAGE();
    lstTTL->setSortingEnabled(false);
    for (const auto& r : reader_->titles) add_row(lstTTL, r.text, r.data);
    lstTTL->setSortingEnabled(true);
    lstTTL->sortItems();
    for (const auto& r : reader_->tree) add_row(lstRES, r.text, r.data);
    filling_ = false;
    if (reader_->page_enabled) mnuPAGE->setEnabled(true);
    mnuPAGE->setText(qu(reader_->next_caption ? viewer::PAGE_NEXT_CAPTION : viewer::PAGE_FIRST_CAPTION));
  }
  if (st == viewer::LogReader::Status::Failed) {
    services_.dialogs.tell(reader_->error());
    return;
  }
  if (st == viewer::LogReader::Status::NoMessages) {
    services_.dialogs.tell(viewer::MSG_NO_LOG);
    return;
  }
  mnuSEARCH->setEnabled(true);
  mnuNEXT->setEnabled(true);
  mnuPREV->setEnabled(true);
}

void frmLOGLIST::READ_PLAIN() {
  std::vector<std::string> lines;
  viewer::LogReader::Status st;
  {
    BusyCursor busy;
    begin_filling();
    st = reader_->READ_PLAIN(lines);
    for (const auto& r : reader_->titles) {
      add_row(lstTTL, r.text, 0);
      add_row(lstRES, r.text, 0);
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

void frmLOGLIST::FIND_WORD() { search(false); }

void frmLOGLIST::mnuPREV_click() {
  if (state_.SEARCHWORD.empty()) return;
  search(true);
}

void frmLOGLIST::search(bool backwards) {
  viewer::LogReader::Hit hit;
  viewer::LogReader::Status st;
  {
    BusyCursor busy;
    st = backwards ? reader_->FIND_PREVIOUS(state_.SEARCHWORD, hit) : reader_->FIND_WORD(state_.SEARCHWORD, hit);
  }
  if (st == viewer::LogReader::Status::Failed) {
    // A read error: the search text stays for another try.
    services_.dialogs.tell(viewer::MSG_WORD_NOT_FOUND);
    return;
  }
  if (!hit.found) {
    fill_log({});
    services_.dialogs.tell(viewer::MSG_WORD_NOT_FOUND);
    state_.SEARCHWORD.clear();
    return;
  }
  fill_log(hit.lines, &hit);
  if (QListWidgetItem* it = lstLOG->item(hit.selected)) {
    lstLOG->setCurrentItem(it);
    it->setSelected(true);
    lstLOG->scrollToItem(it);
    // Sideways too, when the matched text lies beyond the list's width.
    int x = QFontMetrics(lstLOG->font()).horizontalAdvance(it->text().left(it->data(kHitStartRole).toInt()));
    int width = lstLOG->viewport()->width();
    QTimer::singleShot(0, lstLOG, [this, x, width] {
      lstLOG->horizontalScrollBar()->setValue(x < width * 2 / 3 ? 0 : x - width / 3);
    });
  }
  // The list in front follows to the message found (its lines stay as the
  // search shows them), and both lists show its row at the top.
  reader_->CURMES = hit.message;
  for (QListWidget* l : {lstTTL, lstRES}) {
    for (int r = 0; r < l->count(); ++r) {
      if (l->item(r)->data(Qt::UserRole).toInt() == hit.message) {
        if (l == top_list()) {
          filling_ = true;
          l->setCurrentRow(r);
          filling_ = false;
        }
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
  for (const auto& l : chosen_lines()) text += l + kClipboardLineEnd;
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
  change_font(dlg.FONTNAME, dlg.FONTSIZE.toDouble());
}

void frmLOGLIST::change_font(const QString& family, double size) {
  apply_font(family, size);
  // The current split stays, settled on whole rows of the new font; the
  // message list follows the top list.
  settle_top(lstTTL->height());
}

}  // namespace qovrim::ui
