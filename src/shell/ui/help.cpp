#include "shell/ui/help.h"

#include <algorithm>

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "shell/ui/fonts.h"
#include "shell/ui/qt_text.h"

// The help text is a resource of the window library; a static library's
// resources are registered by hand, outside any namespace.
static void init_help_resource() { Q_INIT_RESOURCE(qovrim_help); }

namespace qovrim::ui {

namespace {

// A function-local static is built on first use, so the name can be set at any point of start-up.
// The help window does not read this path; its text comes from the resource.
std::string& help_file_name() {
  static std::string s;
  return s;
}
bool quit_flag = false;

QString escape(const QString& s) { return s.toHtmlEscaped(); }

// Inline markup of a paragraph: [[id]] becomes a link to the topic.
QString inline_markup(const QString& line, const std::vector<std::pair<QString, QString>>& titles) {
  // Text around the links is escaped piece by piece, so the anchors added here are the only markup
  // in the result.
  QString out;
  int pos = 0;
  while (true) {
    int a = line.indexOf(QStringLiteral("[["), pos);
    int b = a < 0 ? -1 : line.indexOf(QStringLiteral("]]"), a + 2);
    // A "[[" without a closing "]]" is kept as ordinary text, along with the rest of the line.
    if (a < 0 || b < 0) {
      out += escape(line.mid(pos));
      break;
    }
    out += escape(line.mid(pos, a - pos));
    const QString id = line.mid(a + 2, b - a - 2).trimmed();
    // An id that matches no topic is shown as the link text itself.
    QString title = id;
    for (const auto& [tid, ttitle] : titles)
      if (tid == id) title = ttitle;
    // Both values go in through one arg call, so a "%2" inside an id is not taken for a
    // placeholder. The "topic:" scheme is what the window's anchorClicked handler looks for.
    out += QStringLiteral("<a href=\"topic:%1\">%2</a>").arg(escape(id), escape(title));
    pos = b + 2;
  }
  return out;
}

}  // namespace

// Works in two passes: the first sorts the lines under their topics, the second turns each topic's
// lines into HTML. Text without any "== " line gives an empty list.
std::vector<HelpTopic> parse_help_text(const QString& text) {
  struct Raw {
    HelpTopic topic;
    QStringList lines;
  };
  std::vector<Raw> raws;
  const QStringList lines = text.split(QLatin1Char('\n'));
  for (QString line : lines) {
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    // Comment lines vanish before grouping, so one in the middle of a paragraph does not split it.
    if (line.startsWith(QLatin1Char('#'))) continue;
    if (line.startsWith(QStringLiteral("== "))) {
      Raw r;
      const QString head = line.mid(3);
      const int bar = head.indexOf(QLatin1Char('|'));
      // "== usehelp | Title" gives the id "usehelp" and the title "Title"; without a bar the whole
      // heading serves as both.
      r.topic.id = (bar < 0 ? head : head.left(bar)).trimmed();
      r.topic.title = (bar < 0 ? head : head.mid(bar + 1)).trimmed();
      raws.push_back(std::move(r));
      continue;
    }
    // Lines before the first heading belong to no topic and are dropped; raws.back() below relies
    // on this check.
    if (raws.empty()) continue;
    if (line.startsWith(QStringLiteral("keywords:"))) {
      for (const QString& k : line.mid(9).split(QLatin1Char(';'), Qt::SkipEmptyParts))
        if (!k.trimmed().isEmpty()) raws.back().topic.keywords.append(k.trimmed());
      continue;
    }
    raws.back().lines.append(line);
  }

  // All titles are collected before any body is converted, so that a link can name a topic that
  // comes later in the text.
  std::vector<std::pair<QString, QString>> titles;
  for (const Raw& r : raws) titles.emplace_back(r.topic.id, r.topic.title);

  std::vector<HelpTopic> out;
  for (Raw& r : raws) {
    QString html = QStringLiteral("<h2>%1</h2>").arg(escape(r.topic.title));
    QString para;
    bool in_list = false;
    // Ends the open paragraph, if there is one. With nothing gathered it adds nothing, so it can
    // be called at every possible boundary.
    auto flush = [&] {
      if (!para.isEmpty()) html += QStringLiteral("<p>") + para + QStringLiteral("</p>");
      para.clear();
    };
    for (const QString& line : r.lines) {
      // A blank line ends the list as well as the paragraph, so items on either side of it land in
      // separate lists.
      if (line.trimmed().isEmpty()) {
        flush();
        if (in_list) html += QStringLiteral("</ul>");
        in_list = false;
        continue;
      }
      if (line.startsWith(QStringLiteral("- "))) {
        flush();
        if (!in_list) html += QStringLiteral("<ul>");
        in_list = true;
        html += QStringLiteral("<li>") + inline_markup(line.mid(2), titles) + QStringLiteral("</li>");
        continue;
      }
      // A plain line after an item does not continue the item: it closes the list and starts a
      // paragraph.
      if (in_list) {
        html += QStringLiteral("</ul>");
        in_list = false;
      }
      if (!para.isEmpty()) para += QStringLiteral("<br>");
      para += inline_markup(line, titles);
    }
    // The last paragraph or list may have no blank line after it, so it is closed here.
    flush();
    if (in_list) html += QStringLiteral("</ul>");
    r.topic.html = html;
    out.push_back(std::move(r.topic));
  }
  return out;
}

// The topics are built on the first call and never change afterwards, so references to them stay
// valid. The resource must be registered before the file is opened; if it cannot be opened the
// list is empty, which the window's callers of front() check for.
const std::vector<HelpTopic>& help_topics() {
  static const std::vector<HelpTopic> topics = [] {
    init_help_resource();
    QFile f(QStringLiteral(":/qovrim/help/qovrim_help.txt"));
    QString text;
    if (f.open(QIODevice::ReadOnly)) text = QString::fromUtf8(f.readAll());
    return parse_help_text(text);
  }();
  return topics;
}

namespace {

// The help window: contents and keyword index on the left, the topic on the
// right. It is not modal: the user keeps working beside it.
class HelpWindow : public QWidget {
 public:
  explicit HelpWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
    setWindowTitle(QStringLiteral("QOVRIM ヘルプ"));
    setWindowIcon(QIcon(program_icon()));
    // Closing destroys the window and its history; the QPointer in window_ptr then becomes null.
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(gothic_font(10));
    resize(760, 520);

    auto* top = new QHBoxLayout;
    auto* btnContents = new QPushButton(QStringLiteral("目次(&C)"));
    auto* btnSearch = new QPushButton(QStringLiteral("検索(&S)"));
    auto* btnBack = new QPushButton(QStringLiteral("戻る(&B)"));
    auto* btnClose = new QPushButton(QStringLiteral("閉じる"));
    top->addWidget(btnContents);
    top->addWidget(btnSearch);
    top->addWidget(btnBack);
    top->addStretch();
    top->addWidget(btnClose);

    tabs_ = new QTabWidget;
    contents_ = new QListWidget;
    for (const HelpTopic& t : help_topics()) {
      auto* item = new QListWidgetItem(t.title, contents_);
      // Rows carry the topic id, which show_topic looks up, so titles need not be unique.
      item->setData(Qt::UserRole, t.id);
    }
    tabs_->addTab(contents_, QStringLiteral("目次"));

    auto* keyPage = new QWidget;
    auto* kl = new QVBoxLayout(keyPage);
    auto* prompt = new QLabel(QStringLiteral("調べたい語を入力してください(&W)"));
    kl->addWidget(prompt);
    key_ = new QLineEdit;
    prompt->setBuddy(key_);
    key_->setObjectName(QStringLiteral("txtKEY"));
    kl->addWidget(key_);
    keywords_ = new QListWidget;
    keywords_->setObjectName(QStringLiteral("lstKEY"));
    kl->addWidget(keywords_, 1);
    auto* btnShow = new QPushButton(QStringLiteral("表示(&D)"));
    kl->addWidget(btnShow);
    tabs_->addTab(keyPage, QStringLiteral("キーワード"));

    browser_ = new QTextBrowser;
    // The browser must not try to load "topic:" addresses itself; clicks arrive through
    // anchorClicked instead.
    browser_->setOpenLinks(false);
    browser_->setFont(gothic_font(11));

    auto* body = new QHBoxLayout;
    body->addWidget(tabs_, 2);
    body->addWidget(browser_, 5);
    auto* main = new QVBoxLayout(this);
    main->addLayout(top);
    main->addLayout(body, 1);

    fill_keywords();
    connect(key_, &QLineEdit::textChanged, this, [this] { filter_keywords(); });
    connect(key_, &QLineEdit::returnPressed, this, [this] { show_keyword(); });
    connect(btnShow, &QPushButton::clicked, this, [this] { show_keyword(); });
    connect(keywords_, &QListWidget::itemDoubleClicked, this, [this] { show_keyword(); });
    // Listens to clicks, not to row changes, because show_topic sets the current row itself and
    // would otherwise be called again.
    connect(contents_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* it) { show_topic(it->data(Qt::UserRole).toString()); });
    connect(browser_, &QTextBrowser::anchorClicked, this, [this](const QUrl& u) {
      if (u.scheme() == QStringLiteral("topic")) show_topic(u.path());
    });
    connect(btnContents, &QPushButton::clicked, this, [this] { contents(); });
    connect(btnSearch, &QPushButton::clicked, this, [this] { search(QString()); });
    connect(btnBack, &QPushButton::clicked, this, [this] {
      // The last entry is the topic on display. From a, b, c this drops c and takes b out, and
      // show_topic appends b again, leaving a, b. With a single entry there is nothing to go back
      // to.
      if (history_.size() > 1) {
        history_.removeLast();
        show_topic(history_.takeLast());
      }
    });
    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
  }

  void contents() {
    tabs_->setCurrentIndex(0);
    if (!help_topics().empty()) show_topic(help_topics().front().id);
    bring_up();
    contents_->setFocus();
  }

  void search(const QString& key) {
    // A new window gets the first topic, so that the right side is not blank beside the search
    // tab.
    if (history_.isEmpty() && !help_topics().empty()) show_topic(help_topics().front().id);
    tabs_->setCurrentIndex(1);
    key_->setText(key);
    // setText signals only a changed text, so when the key is the same as before this call resets
    // the highlight.
    filter_keywords();
    bring_up();
    key_->setFocus();
    key_->selectAll();
  }

  // An id without a topic changes nothing: page, history and window stay as they are.
  void show_topic(const QString& id) {
    for (const HelpTopic& t : help_topics()) {
      if (t.id != id) continue;
      browser_->setHtml(t.html);
      // Showing the same topic twice in a row adds one entry, so Back does not seem to stand
      // still.
      if (history_.isEmpty() || history_.last() != id) history_.append(id);
      for (int i = 0; i < contents_->count(); ++i)
        if (contents_->item(i)->data(Qt::UserRole).toString() == id) contents_->setCurrentRow(i);
      bring_up();
      return;
    }
  }

 private:
  void bring_up() {
    show();
    raise();
    activateWindow();
  }

  void fill_keywords() {
    struct Entry {
      QString key, id, title;
    };
    std::vector<Entry> entries;
    for (const HelpTopic& t : help_topics())
      for (const QString& k : t.keywords) entries.push_back({k, t.id, t.title});
    // Sorting puts equal keywords side by side, which the neighbour test below needs; being
    // stable, it keeps their topics in help text order.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      // A keyword of several topics names the topic of each of its lines.
      const bool shared = (i > 0 && entries[i - 1].key == e.key) ||
                          (i + 1 < entries.size() && entries[i + 1].key == e.key);
      auto* item = new QListWidgetItem(shared ? e.key + QStringLiteral("（") + e.title + QStringLiteral("）") : e.key,
                                       keywords_);
      item->setData(Qt::UserRole, e.id);
    }
  }

  // The list keeps only keywords that hold what is typed; the first match
  // is highlighted so that Enter shows it.
  void filter_keywords() {
    const QString k = key_->text().trimmed();
    int first = -1;
    for (int i = 0; i < keywords_->count(); ++i) {
      QListWidgetItem* it = keywords_->item(i);
      // Matches the row's whole text, so for a shared keyword the topic title in brackets counts
      // too.
      const bool hit = k.isEmpty() || it->text().contains(k, Qt::CaseInsensitive);
      it->setHidden(!hit);
      if (hit && first < 0 && !k.isEmpty()) first = i;
    }
    // With an empty box or no match no row is current, and show_keyword then does nothing.
    if (first >= 0) keywords_->setCurrentRow(first);
    else keywords_->setCurrentRow(-1);
  }

  void show_keyword() {
    QListWidgetItem* it = keywords_->currentItem();
    if (it && !it->isHidden()) show_topic(it->data(Qt::UserRole).toString());
  }

  QTabWidget* tabs_;
  QListWidget* contents_;
  QLineEdit* key_;
  QListWidget* keywords_;
  QTextBrowser* browser_;
  // Ids of the topics visited, oldest first, with the one on display last.
  QStringList history_;
};

QPointer<HelpWindow>& window_ptr() {
  static QPointer<HelpWindow> w;
  return w;
}

// The owner counts only when a window is created; an open window keeps the one it has.
HelpWindow* open_window(QWidget* owner) {
  if (!window_ptr()) window_ptr() = new HelpWindow(owner);
  return window_ptr();
}

}  // namespace

void set_help_file(const std::string& path_cp932) { help_file_name() = path_cp932; }
const std::string& help_file() { return help_file_name(); }

QWidget* help_window() { return window_ptr(); }

void HELP(QWidget* owner, HelpCommand command, const QString& key) {
  switch (command) {
    case HelpCommand::Quit:
      if (window_ptr()) {
        window_ptr()->close();
        // close() leaves the deletion to the event loop, which may be about to end. Deleting here
        // makes help_window() return null at once.
        delete window_ptr();
      }
      return;
    case HelpCommand::Contents: open_window(owner)->contents(); return;
    case HelpCommand::PartialKey: open_window(owner)->search(key); return;
    case HelpCommand::HelpOnHelp: open_window(owner)->show_topic(QStringLiteral("usehelp")); return;
  }
}


bool quitting() { return quit_flag; }
void clear_quitting() { quit_flag = false; }

void QUIT_APP(Services& services) {
  // Raised before any window closes, so that code run by the closing already sees quitting() as
  // true. It stays set until clear_quitting.
  quit_flag = true;
  HELP(nullptr, HelpCommand::Quit);
  if (services.stand_ins.quit) {
    services.stand_ins.quit();
    return;
  }
  // End at once: no window is closed one by one (no close handler asks
  // anything); every event loop, modal ones included, returns.
  for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
  QCoreApplication::exit(0);
}

}  // namespace qovrim::ui
