// The history window, the version dialog and the help window.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <set>

#include "engine/history.h"
#include "fs/fs.h"
#include "shell/dialogs.h"
#include "shell/services.h"
#include "shell/shared_state.h"
#include "engine/ui/frmRIREKI.h"
#include "shell/ui/frmVERSION.h"
#include "shell/ui/help.h"
#include "shell/ui/options.h"
#include "support/services_fixture.h"
#include "support/testing.h"
#include "text/cp932.h"

using namespace qovrim;
using namespace qovrim::ui;

namespace {

// Gives a test its state, services and scripted dialogs with the date and time set to the same
// moment as the last history header, 21:00:00 on 1996-06-15.
struct Env : test::ServicesFixture {
  Env() : ServicesFixture("1996-06-15", "21:00:00") {}
};

// Returns the row texts in row order, so a single QCOMPARE against a QStringList checks the count,
// the order and the wording together.
QStringList items(const QListWidget* l) {
  QStringList out;
  for (int i = 0; i < l->count(); ++i) out << l->item(i)->text();
  return out;
}

// History lines are CP932 bytes while the list widgets hold Unicode. The expected text is
// therefore decoded through UTF-8 first; without that the line holding 料理 could not match.
QString q(const std::string& cp932) { return QString::fromStdString(sj::to_utf8(cp932).text); }

}  // namespace

class ShellWindowsTest : public QObject {
  Q_OBJECT

 private slots:
  // The log covers the shapes a run can take: h1 with two lines, h2 with a body line that has a
  // header's length, h3 with nothing under it, and h4 closed by the end of the file rather than by
  // another header.
  void history_window() {
    test::TempDir dir;
    const std::string h1 = engine::history_header("1996-06-01", "10:00:00");
    const std::string h2 = engine::history_header("1996-06-08", "11:30:00");
    const std::string h3 = engine::history_header("1996-06-09", "12:00:00");
    const std::string h4 = engine::history_header("1996-06-15", "21:00:00");
    const std::string a1 = engine::history_line("FCOOK", "ROOM01.TXT", 9474, "/LOGSAVE/FCOOK.LZH");
    const std::string a2 = engine::history_line(sj::sjis("料理"), "ROOM02.TXT", 123456, "/L/FCOOK9606.LZH");
    const std::string twenty = "ABCDEFGHIJKLMNOPQRST";  // 20 characters, no date: a body line
    const std::string b2 = engine::history_line("FGAME", "ROOM11.TXT", 100, "/LOGSAVE/GAME.LZH");
    const std::string d1 = engine::history_line("HP", "HPT00123.TXT", 5, "/HP/HP.LZH");
    std::string text;
    // The first line stands before any header and so belongs to no run. It must appear in neither
    // list: List1 has exactly four rows, and row 0 shows only a1 and a2.
    for (const std::string& l : {std::string("a line before any run"), h1, a1, a2, h2, twenty, b2, h3, h4, d1})
      text += l + "\r\n";
    // The file has to exist before frmRIREKI is built, because a missing history is already
    // reported during construction.
    dir.write("QOVRIM.LOG", text);

    Env e;
    e.state.LOGDIR = dir.path();
    QWidget owner;
    owner.setGeometry(100, 100, 489, 362);
    owner.show();
    frmRIREKI w(e.state, e.services, &owner);
    w.show();
    QCOMPARE(w.windowTitle(), QString::fromUtf8("ログ整理履歴"));
    // Runs are listed in file order, oldest first, each header indented by three spaces.
    QCOMPARE(items(w.List1), (QStringList{q("   " + h1), q("   " + h2), q("   " + h3), q("   " + h4)}));
    // The handler takes the row directly. Going from row 1 back to row 0 also shows that List2 is
    // emptied before each fill, or the lines of h2 would still be there.
    w.List1_Click(1);
    QCOMPARE(items(w.List2), (QStringList{q(twenty), q(b2)}));
    w.List1_Click(0);
    QCOMPARE(items(w.List2), (QStringList{q(a1), q(a2)}));
    w.List1_Click(2);  // a run that archived nothing
    QCOMPARE(items(w.List2), QStringList{});
    w.List1_Click(3);  // the last run runs to the end of the file
    QCOMPARE(items(w.List2), QStringList{q(d1)});
    // Moving the selection with the keys shows the run as a click does.
    w.List1->setFocus();
    // Home lands on row 0 and Down on row 1, so the lines of h1 and then h2 are expected. List2
    // still shows d1 at this point, which means only the key press can have changed it.
    QTest::keyClick(w.List1, Qt::Key_Home);
    QCOMPARE(items(w.List2), (QStringList{q(a1), q(a2)}));
    QTest::keyClick(w.List1, Qt::Key_Down);
    QCOMPARE(items(w.List2), (QStringList{q(twenty), q(b2)}));
    QVERIFY(e.dialogs.asked().empty());

    // The wide switch: the screen's width from its left edge, and back.
    const QPoint at = w.pos();
    // Position and width are noted before the first switch, because the second one must bring back
    // exactly these values.
    const int width = w.width();
    QCOMPARE(w.cmdRESIZE->text(), QStringLiteral("<<  >>"));
    w.cmdRESIZE_Click();
    QCOMPARE(w.cmdRESIZE->text(), QStringLiteral(">>  <<"));
    QCOMPARE(w.frameGeometry().left(), w.screen()->geometry().left());
    QCOMPARE(w.frameGeometry().width(), w.screen()->geometry().width());
    // The list follows the window's inner width with 16 pixels to spare in both states: an inner
    // width of 800 gives a list of 784. The screen comparison above uses the frame instead, which
    // includes any border.
    QCOMPARE(w.List2->width(), w.width() - 16);
    QCOMPARE(w.pos().y(), at.y());
    w.cmdRESIZE_Click();
    QCOMPARE(w.cmdRESIZE->text(), QStringLiteral("<<  >>"));
    QCOMPARE(w.pos(), at);
    QCOMPARE(w.width(), width);
    QCOMPARE(w.List2->width(), width - 16);
  }

  // The two option keys as start-up reads them, and as a click writes them.
  void option_keys() {
    struct Case {
      const char* ini;  // QOVRIM.INI, or nullptr for none
      bool kakunin, fname_in;
    };
    // Expected values: no file leaves both options on; "-1" and "1" read as on, "0" as off;
    // section and key names match in any letter case; an empty or non-numeric value keeps the
    // default of on; and a Name under [Font] is not taken for the one under [User].
    for (const Case& c : {Case{nullptr, true, true}, Case{"[User]\r\nInformation=0\r\nName=-1\r\n", false, true},
                          Case{"[user]\r\ninformation=1\r\nNAME=0\r\n", true, false},
                          Case{"[User]\r\nInformation=\r\nName=x\r\n", true, true},
                          Case{"[Font]\r\nName=0\r\n", true, true}}) {
      test::TempDir dir;
      if (c.ini) dir.write("QOVRIM.INI", c.ini);
      SharedState s;
      s.LOGDIR = dir.path();
      READ_OPTIONS(s);
      QCOMPARE(s.KAKUNIN, c.kakunin);
      QCOMPARE(s.FNAME_IN, c.fname_in);
      // Reading alone must not create the file; only a flip writes it.
      QCOMPARE(dir.has("QOVRIM.INI"), c.ini != nullptr);
      // A click flips the option and writes "-1" or "0" at once.
      QCOMPARE(FLIP_OPTION(s, Option::Kakunin), !c.kakunin);
      QCOMPARE(FLIP_OPTION(s, Option::FnameIn), !c.fname_in);
      // A fresh state has nothing but the file to go by, so this shows that the flips reached the
      // disk and not just the variables of s.
      SharedState again;
      again.LOGDIR = dir.path();
      READ_OPTIONS(again);
      QCOMPARE(again.KAKUNIN, !c.kakunin);
      QCOMPARE(again.FNAME_IN, !c.fname_in);
      const std::string ini = dir.read("QOVRIM.INI");
      // The search is case-sensitive, so the key must be written as "Information" even where the
      // file began with "information=1". That case starts on, is flipped off, and must contain
      // "Information=0".
      QVERIFY(ini.find(c.kakunin ? "Information=0" : "Information=-1") != std::string::npos);
    }
  }

  void history_window_without_a_file() {
    test::TempDir dir;
    Env e;
    e.state.LOGDIR = dir.path();
    // The window is never shown here, so the single message must come from the constructor.
    frmRIREKI w(e.state, e.services, nullptr);
    QCOMPARE(w.List1->count(), 0);
    QCOMPARE(e.dialogs.texts(), std::vector<std::string>{"履歴はありません"});
  }

  void version_dialog_opens_over_the_main_window() {
    QWidget owner;
    owner.resize(489, 362);
    owner.show();
    // Two owner positions tell following the owner apart from a fixed place on the screen. One
    // pixel of slack is allowed because QRect::center() rounds to whole pixels when a width or
    // height is even.
    for (QPoint p : {QPoint(0, 0), QPoint(200, 150)}) {
      owner.move(p);
      frmVERSION v(&owner);
      v.show();
      QCOMPARE(v.Label1->text(), QString::fromUtf8("QOVRIM　NifTerm用ログ整理ツール"));
      QCOMPARE(v.Label4->text(), QStringLiteral("Ver 2.3"));
      QCOMPARE(v.cmdEXIT->text(), QStringLiteral("O K"));
      QVERIFY(!v.Image1->pixmap().isNull());
      QVERIFY(qAbs(v.frameGeometry().center().x() - owner.frameGeometry().center().x()) <= 1);
      QVERIFY(qAbs(v.frameGeometry().center().y() - owner.frameGeometry().center().y()) <= 1);
      v.cmdEXIT->click();
      QVERIFY(!v.isVisible());
    }
  }

  void help_requests_and_quit() {
    QWidget owner;
    owner.show();
    int quits = 0;
    Env e;
    // Counts the quit requests, so that the check after QUIT_APP can demand exactly one.
    e.services.stand_ins.quit = [&] { ++quits; };

    HELP(&owner, HelpCommand::PartialKey, QString());
    QWidget* h = help_window();
    QVERIFY(h && h->isVisible());
    auto* key = h->findChild<QLineEdit*>(QStringLiteral("txtKEY"));
    auto* keys = h->findChild<QListWidget*>(QStringLiteral("lstKEY"));
    QVERIFY(key && keys);
    QCOMPARE(key->text(), QString());
    QCOMPARE(h->focusWidget(), static_cast<QWidget*>(key));
    QCOMPARE(h->findChild<QTabWidget*>()->currentIndex(), 1);
    // Typing narrows the keyword list; Enter shows the first match.
    key->setText(QString::fromUtf8("履歴"));
    // Filtered keywords stay in the list as hidden rows, so count() remains the full total. At
    // least one visible row means something matched; fewer than the total means something was
    // filtered out.
    int shown = 0;
    for (int i = 0; i < keys->count(); ++i) shown += keys->item(i)->isHidden() ? 0 : 1;
    QVERIFY(shown >= 1 && shown < keys->count());
    QTest::keyClick(key, Qt::Key_Return);
    // This pointer is reused after the later HELP calls, which relies on the same window serving
    // every request.
    auto* browser = h->findChild<QTextBrowser*>();
    QVERIFY(browser->toPlainText().contains(QString::fromUtf8("ログ整理履歴")));

    HELP(&owner, HelpCommand::Contents);
    QCOMPARE(help_window(), h);  // one help window
    QCOMPARE(h->findChild<QTabWidget*>()->currentIndex(), 0);
    QVERIFY(browser->toPlainText().startsWith(QString::fromUtf8("目次")));
    HELP(&owner, HelpCommand::HelpOnHelp);
    QVERIFY(browser->toPlainText().startsWith(QString::fromUtf8("ヘルプの使い方")));
    // Searching again opens with an empty field.
    HELP(&owner, HelpCommand::PartialKey, QString());
    // The field still held 履歴 from the search above, so an empty text proves that the new request
    // cleared it.
    QCOMPARE(key->text(), QString());

    QUIT_APP(e.services);
    QCOMPARE(quits, 1);
    // The window is gone after quitting, so h and the child pointers taken from it are not touched
    // again.
    QVERIFY(help_window() == nullptr);
    QVERIFY(quitting());
  }

  // The shipped help text: contents first and linking every topic, every
  // link leading to a topic, keywords for each.
  void help_text_is_whole() {
    const auto& topics = help_topics();
    QVERIFY(topics.size() >= 10);
    QCOMPARE(topics.front().id, QStringLiteral("contents"));
    std::set<QString> ids;
    for (const HelpTopic& t : topics) ids.insert(t.id);
    // A set drops repeats, so equal sizes mean that no two topics share an id.
    QCOMPARE(ids.size(), topics.size());
    QVERIFY(ids.count(QStringLiteral("usehelp")));
    const QRegularExpression link(QStringLiteral("href=\"topic:([^\"]+)\""));
    std::set<QString> linked_from_contents;
    for (const HelpTopic& t : topics) {
      QVERIFY2(!t.keywords.isEmpty(), qPrintable(t.id));
      QVERIFY(!t.title.isEmpty());
      for (auto m = link.globalMatch(t.html); m.hasNext();) {
        const QString target = m.next().captured(1);
        QVERIFY2(ids.count(target), qPrintable(t.id + QStringLiteral(" -> ") + target));
        // Only links found in the first topic are collected, recognised by its address. The set
        // counts a repeated link once, so with ten topics the contents page needs nine different
        // targets.
        if (&t == &topics.front()) linked_from_contents.insert(target);
      }
    }
    QCOMPARE(linked_from_contents.size(), topics.size() - 1);
  }

  void help_text_markup() {
    // Topic a links to b before b is defined, yet the link must carry b's title, so titles can
    // only be filled in once the whole text is known. The keyword line "x; y ;" must give two
    // trimmed entries, with no empty one for the trailing semicolon.
    const auto t = parse_help_text(QString::fromUtf8(
        "# comment\n== a | タイトル\nkeywords: x; y ;\n本文<1>\n\n- 項目 [[b]]\n== b | 二つ目\n"));
    QCOMPARE(t.size(), std::size_t{2});
    QCOMPARE(t[0].keywords, (QStringList{"x", "y"}));
    QVERIFY(t[0].html.contains(QStringLiteral("&lt;1&gt;")));
    QVERIFY(t[0].html.contains(QString::fromUtf8("<li>項目 <a href=\"topic:b\">二つ目</a></li>")));
  }
};

// QTest runs the private slots in the order they are declared, so the slot that quits comes after
// those that open the other windows. The moc include below is needed because the Q_OBJECT class is
// defined in a source file.
QTEST_MAIN(ShellWindowsTest)
#include "shell_windows_test.moc"
