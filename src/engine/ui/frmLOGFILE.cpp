#include "engine/ui/frmLOGFILE.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <algorithm>

#include "engine/organize.h"
#include "fs/fs.h"
#include "lzh/api/lha_api.h"
#include "shell/ui/fonts.h"
#include "shell/ui/pickers.h"
#include "shell/ui/qt_text.h"
#include "shell/view_folders.h"
#include "text/cp932.h"

namespace qovrim::ui {

namespace {

constexpr int kListBuffer = 32767;
constexpr int kListBufferLimit = 1 << 28;
constexpr int kExtractBuffer = 128;

// The last component of a member path ("/" or "\" between components; a
// trail byte 0x5C is not a separator).
std::string last_component(const std::string& path) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < path.size(); i += sj::char_bytes(path, i)) {
    if (path[i] == '/' || path[i] == '\\') start = i + 1;
  }
  return path.substr(start);
}

// Columns of the member name in the listing.
constexpr std::size_t kNameColumns = 12;

// Screen columns of a CP932 text in the list's font, whose full-width
// glyphs are twice as wide as the half-width ones: a double-byte character
// takes two, any other (half-width katakana included) one, so the columns
// are the bytes.
std::size_t screen_columns(const std::string& s) { return s.size(); }

bool usable_name(const std::string& name) {
  return !name.empty() && name != "." && name != "..";
}

std::string folder_word(const std::string& folder) {
  std::string f = sj::rtrim(folder);
  if (!fs::ends_with_separator(f)) f += fs::separator();
  return lzh::lha_quote(f);
}

// A failure of the last archiver command with its reason: "ファイルが参照出来ません（書庫ではありません）".
std::string with_reason(const char* text) {
  const lzh::Error e = lzh::LhaLastError();
  return e ? std::string(text) + "（" + lzh::japanese_kind(e) + "）" : std::string(text);
}

}  // namespace

std::vector<ArchiveEntry> log_entries(const std::string& listing) {
  struct Columns {
    std::string lead, name, size, date;
  };
  std::vector<Columns> columns;
  std::vector<ArchiveEntry> out;
  std::size_t name_width = kNameColumns;
  std::size_t start = 0;
  for (;;) {
    std::size_t lf = listing.find('\n', start);
    if (lf == std::string::npos) break;  // text after the last line feed is not a line
    std::string line = listing.substr(start, lf - start);
    start = lf + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line.find(".LOG") == std::string::npos && line.find(".TXT") == std::string::npos) continue;
    // The listing counts characters: name at 3-14, size within 16-28, date
    // and time at 43-59.
    Columns c{sj::mid(line, 1, 2), sj::rtrim(sj::mid(line, 3, 12)), sj::mid(line, 15, 14), sj::mid(line, 43, 17)};
    name_width = std::max(name_width, screen_columns(c.name));
    columns.push_back(std::move(c));
    ArchiveEntry e;
    // The name column holds twelve characters; the listing's last column
    // holds the whole name, which is what the archiver wants back.
    std::string full = sj::trim(sj::mid(line, 66));
    e.member = full.empty() ? columns.back().name : full;
    out.push_back(std::move(e));
  }
  // On screen a double-byte character takes two columns: names are padded
  // to the widest name's columns, so that sizes and dates stand in line.
  // Two blanks keep the size's last digit off the date.
  for (std::size_t i = 0; i < out.size(); ++i) {
    const Columns& c = columns[i];
    out[i].name_width = name_width;
    out[i].text = c.lead + c.name + std::string(name_width - screen_columns(c.name), ' ') + c.size + "  " + c.date;
  }
  return out;
}

frmLOGFILE::frmLOGFILE(SharedState& state, Services& services, QWidget* parent)
    : QDialog(parent), state_(state), services_(services) {
  setObjectName(QStringLiteral("frmLOGFILE"));
  setWindowTitle(qu("ログファイル一覧"));
  setFixedSize(540, 340);

  List1 = new QListWidget(this);
  List1->setObjectName(QStringLiteral("List1"));
  QFont lf = fixed_font(10);  // columns line up: half-width and full-width glyphs keep 1:2
  List1->setFont(lf);
  List1->setGeometry(12, 30, 516, 200);
  for (const char* text : {"ログ名称", "バイト数", "日   付"}) {
    auto* l = new QLabel(qu(text), this);
    l->setFont(lf);
    headings_.push_back(l);
  }

  lblMSG = new QLabel(this);
  lblMSG->setObjectName(QStringLiteral("lblMSG"));
  lblMSG->setGeometry(12, 236, 516, 22);

  cmdGO = new QPushButton(qu("閲　　覧"), this);
  cmdGO->setObjectName(QStringLiteral("cmdGO"));
  cmdGO->setGeometry(12, 264, 160, 30);
  cmdEXTRACT = new QPushButton(qu("解　凍"), this);
  cmdEXTRACT->setObjectName(QStringLiteral("cmdEXTRACT"));
  cmdEXTRACT->setGeometry(190, 264, 160, 30);
  cmdEXIT = new QPushButton(qu("キャンセル"), this);
  cmdEXIT->setObjectName(QStringLiteral("cmdEXIT"));
  cmdEXIT->setGeometry(368, 264, 160, 30);

  auto* group = new QButtonGroup(this);
  const char* kinds[3] = {"ﾌｫｰﾗﾑ", "HP", "ﾒｰﾙ"};
  for (int i = 0; i < 3; ++i) {
    optFHM[i] = new QRadioButton(qu(kinds[i]), this);
    optFHM[i]->setObjectName(QStringLiteral("optFHM%1").arg(i));
    optFHM[i]->setGeometry(12 + i * 120, 304, 110, 26);
    group->addButton(optFHM[i], i);
  }
  int kind = state_.LOGKIND >= 0 && state_.LOGKIND <= 2 ? state_.LOGKIND : 0;
  optFHM[kind]->setChecked(true);
  connect(group, &QButtonGroup::idClicked, this, [this](int id) { state_.LOGKIND = static_cast<std::int16_t>(id); });

  // Enter views the member chosen; Ctrl+W closes as Escape does.
  cmdGO->setDefault(true);
  auto* close = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this);
  connect(close, &QShortcut::activated, this, &frmLOGFILE::cmdEXIT_click);
  connect(cmdGO, &QPushButton::clicked, this, &frmLOGFILE::cmdGO_click);
  connect(List1, &QListWidget::itemDoubleClicked, this, [this] { cmdGO_click(); });
  connect(cmdEXTRACT, &QPushButton::clicked, this, &frmLOGFILE::cmdEXTRACT_click);
  connect(cmdEXIT, &QPushButton::clicked, this, &frmLOGFILE::cmdEXIT_click);

  list_archive();
  place_headings(entries_.empty() ? kNameColumns : entries_.front().name_width);
}

void frmLOGFILE::place_headings(std::size_t name_width) {
  QFontMetrics fm(List1->font());
  int cw = fm.horizontalAdvance(QLatin1Char('0'));
  int frame = List1->frameWidth() + 4;
  // Name at column 2; the size ends 14 columns after the name; the date
  // starts after the two blanks that follow the size.
  const int name_end = 2 + static_cast<int>(name_width);
  const int at[3] = {2, name_end + 14, name_end + 16};
  for (int i = 0; i < 3; ++i) {
    QLabel* l = headings_[static_cast<std::size_t>(i)];
    int w = fm.horizontalAdvance(l->text()) + 4;
    int x = 12 + frame + at[i] * cw - (i == 1 ? w : 0);
    l->setGeometry(x, 8, w, 20);
  }
}

void frmLOGFILE::showEvent(QShowEvent* e) {
  if (!centred_) {
    centred_ = true;
    ui::centre_on(this, parentWidget());
  }
  QDialog::showEvent(e);
}

void frmLOGFILE::pump() { QApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

bool frmLOGFILE::archiver_busy() {
  if (!lzh::LhaGetRunning()) return false;
  lblMSG->setText(qu(lzh::LhaBusyMessage()));
  return true;
}

void frmLOGFILE::list_archive() {
  // Another command holds the archiver: the list stays empty, and the
  // message line says why and what to do.
  if (archiver_busy()) return;
  lzh::LhaSetBackGroundMode(0);
  lzh::LhaSetCursorMode(1);
  // An archive that has gathered many logs lists more than the usual
  // buffer holds: ask again with a larger one rather than show it cut.
  int size = kListBuffer;
  std::string buffer(static_cast<std::size_t>(size), ' ');
  int r = lzh::LHA("l " + lzh::lha_quote(sj::rtrim(state_.ARCFILE)), buffer, size);
  while (r == lzh::LHA_OUTPUT_CUT && size < kListBufferLimit) {
    size *= 4;
    buffer.assign(static_cast<std::size_t>(size), ' ');
    r = lzh::LHA("l " + lzh::lha_quote(sj::rtrim(state_.ARCFILE)), buffer, size);
  }
  if (r != 0) {
    lblMSG->setText(qu(with_reason(engine::MSG_NOT_LISTED)));
    return;
  }
  entries_ = log_entries(buffer);
  for (const auto& e : entries_) List1->addItem(qs(e.text));
  if (entries_.empty())
    lblMSG->setText(qu(engine::MSG_NO_LOGS));
  else
    lblMSG->setText(qu(" " + std::to_string(entries_.size()) + engine::MSG_LOGS_LISTED));
}

void frmLOGFILE::cmdGO_click() {
  int row = List1->currentRow();
  if (row < 0 || !List1->item(row)->isSelected() || row >= static_cast<int>(entries_.size())) {
    if (!entries_.empty()) lblMSG->setText(qu(engine::MSG_CHOOSE_LOG));
    return;
  }
  const ArchiveEntry& e = entries_[static_cast<std::size_t>(row)];
  state_.LOGNAME = e.member;
  if (archiver_busy()) return;
  std::string name = last_component(e.member);
  // A fresh private folder inside the work folder: viewing never writes
  // over, or later deletes, a file of the user's.
  fs::Result<std::string> folder = fs::Result<std::string>::failure({});
  if (usable_name(name)) {
    std::string base = sj::rtrim(state_.WORKDIR);
    if (base.empty()) base = fs::temp_folder();
    folder = fs::make_private_folder(base, std::string(VIEW_FOLDER_PREFIX));
  }
  if (!folder) {
    lblMSG->setText(qu(engine::MSG_NOT_EXTRACTED));
    return;
  }
  lzh::LhaSetBackGroundMode(0);
  lzh::LhaSetCursorMode(1);
  std::string buffer(kExtractBuffer, ' ');
  int r = lzh::LHA("e " + lzh::lha_quote(sj::rtrim(state_.ARCFILE)) + " " + folder_word(*folder) + " " +
                       lzh::lha_quote(e.member),
                   buffer, kExtractBuffer);
  std::string viewfile = fs::join(*folder, name);
  if (r != 0 || !fs::is_file(viewfile)) {
    ignore_error(fs::remove_tree(*folder));  // a private temporary folder; the message tells the failure
    lblMSG->setText(qu(r != 0 ? with_reason(engine::MSG_NOT_EXTRACTED) : std::string(engine::MSG_NOT_EXTRACTED)));
    return;
  }
  pump();
  view_folder_ = *folder;
  state_.VIEWFILE = viewfile;
  state_.VIEWRESULT = 1;
  state_.ACTIVATED = 0;
  lblMSG->clear();
  accept();
}

void frmLOGFILE::cmdEXTRACT_click() {
  int row = List1->currentRow();
  if (row < 0 || !List1->item(row)->isSelected() || row >= static_cast<int>(entries_.size())) return;
  std::string member = entries_[static_cast<std::size_t>(row)].member;
  state_.PICKDIR = state_.LOGDIR;
  pick_directory(state_, services_, this);
  if (state_.PICKDIR.empty()) {
    lblMSG->clear();
    return;
  }
  if (archiver_busy()) return;
  // A file of the member's name in that folder is the user's: it is
  // replaced only when the user says so.
  const std::string in_the_way = fs::join(sj::rtrim(state_.PICKDIR), last_component(member));
  if (fs::exists(in_the_way)) {
    Answer a = services_.dialogs.ask(std::string(MSG_REPLACE_QUESTION) + "\n\n" + sj::to_utf8_lossy(in_the_way),
                                     Buttons::YesNoCancel, Icon::Question);
    if (a == Answer::No) lblMSG->setText(qu(engine::MSG_LEFT_IN_ARCHIVE));
    else if (a != Answer::Yes) lblMSG->clear();
    if (a != Answer::Yes) return;
  }
  lzh::LhaSetBackGroundMode(0);
  lzh::LhaSetCursorMode(1);
  std::string buffer(kExtractBuffer, ' ');
  int r = lzh::LHA("e " + lzh::lha_quote(sj::rtrim(state_.ARCFILE)) + " " + folder_word(state_.PICKDIR) + " " +
                       lzh::lha_quote(member),
                   buffer, kExtractBuffer);
  lblMSG->setText(qu(r == 0 ? std::string(engine::MSG_EXTRACTED) : with_reason(engine::MSG_NOT_EXTRACTED)));
  pump();
}

void frmLOGFILE::cmdEXIT_click() {
  state_.VIEWRESULT = CANCELLED;
  QDialog::reject();
}

void frmLOGFILE::reject() { cmdEXIT_click(); }

void frmLOGFILE::closeEvent(QCloseEvent* e) {
  state_.VIEWRESULT = CANCELLED;
  QDialog::closeEvent(e);
}

}  // namespace qovrim::ui
