// The search window over a hand-made log folder: the background update,
// a search typed and entered, and hits opened in the viewer at their
// message with the hit's line selected, a member taken out of its archive
// and cleaned up after. With QOVRIM_SCREENSHOTS set, the window with its
// hits is also saved as a picture into that folder.

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

#include "fs/fs.h"
#include "search/search_fixture.h"
#include "search/ui/frmFIND.h"
#include "shell/dialogs.h"
#include "shell/ui/qt_text.h"
#include "text/cp932.h"
#include "viewer/ui/frmLOGLIST.h"

using namespace qovrim;
using qovrim::ui::qu;

class FindWindowTest : public QObject {
  Q_OBJECT
 private slots:
  void search_and_open_hits_in_the_viewer();
  void dates_the_calendar_lacks_are_refused();
};

namespace {

struct Shown {
  QString first, selected, title;
  bool seen = false;
};

// Runs `open` and, once the viewer it opens has shown its message, records
// the message's first line, the selected line and the title, and closes it.
Shown through_viewer(const std::function<void()>& open) {
  Shown s;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* v = qobject_cast<ui::frmLOGLIST*>(QApplication::activeModalWidget());
    if (!v || v->lstLOG->count() == 0 || v->lstLOG->selectedItems().isEmpty()) return;
    s.first = v->lstLOG->item(0)->text();
    s.selected = v->lstLOG->selectedItems().first()->text();
    s.title = v->windowTitle();
    s.seen = true;
    v->close();
  });
  poll.start();
  open();
  return s;
}

// The hand-made log folder, a work folder and the services a window gets.
struct Setting {
  Setting() {
    dialogs.set_fallback(Answer::Ok);
    state.LOGDIR = folder.logdir();
    state.WORKDIR = work.path() + "/";
  }
  test::LogFolder folder;
  test::TempDir work{"qovrim-search-work-"};
  ScriptedDialogs dialogs;
  FixedClock clock{"1996-06-20", "12:00:00"};
  FixedTerminalProbe probe{false};
  Services services{dialogs, clock, probe};
  SharedState state;
};

}  // namespace

void FindWindowTest::search_and_open_hits_in_the_viewer() {
  Setting t;
  ui::frmFIND w(t.state, t.services, nullptr, t.work.file("index.sqlite"));
  w.show();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  w.wait_for_update();
  QTRY_VERIFY(!w.cmdSTOP->isEnabled());

  // A word wrapped over a line end, typed as full-width text, Enter.
  w.txtWORDS->setFocus();
  w.txtWORDS->setText(qu("京都"));
  QTest::keyClick(w.txtWORDS, Qt::Key_Return);
  QCOMPARE(w.lstHITS->topLevelItemCount(), 1);
  QCOMPARE(w.lstHITS->topLevelItem(0)->text(2), QStringLiteral("00002"));
  QVERIFY(w.lblMSG->text().startsWith(qu("1 件")));

  if (QByteArray shots = qgetenv("QOVRIM_SCREENSHOTS"); !shots.isEmpty()) {
    w.txtWORDS->setText(qu("話"));
    w.cmdFIND_click();
    QTest::qWait(200);
    w.grab().save(QString::fromUtf8(shots) + "/search-window.png");
    w.txtWORDS->setText(qu("京都"));
    w.cmdFIND_click();
  }

  Shown live = through_viewer([&] {
    w.lstHITS->setFocus();
    w.lstHITS->setCurrentItem(w.lstHITS->topLevelItem(0));
    QTest::keyClick(w.lstHITS, Qt::Key_Return);
  });
  QVERIFY(live.seen);
  QVERIFY2(live.first.startsWith(qu("00002/00003 XYZ05678")), qPrintable(live.first));
  QCOMPARE(live.selected, qu("京都へ行きました。abc def"));

  // A hit in an archive member: taken out, shown, and cleaned up after.
  w.txtWORDS->setText(qu("大阪"));
  w.chkTITLE->setChecked(true);
  w.cmdFIND_click();
  QCOMPARE(w.lstHITS->topLevelItemCount(), 1);
  Shown member = through_viewer([&] { w.open_hit(0); });
  QVERIFY(member.seen);
  QVERIFY2(member.first.startsWith(qu("00001/00001 QQQ00001")), qPrintable(member.first));
  QVERIFY2(member.title.contains(QStringLiteral("ROOM02.TXT")), qPrintable(member.title));
  QCOMPARE(fs::list(t.work.path(), "QOVRIM-VIEW-*", fs::EntryKind::Folders).names.size(), std::size_t{0});
  // The viewer's inputs are as they were.
  QVERIFY(t.state.VIEWFILE.empty());
}

// A range's date is a day of the calendar written YYYY-MM-DD, or the
// search is refused with the reason in the status line (never compared as
// text, which would find messages by accident).
void FindWindowTest::dates_the_calendar_lacks_are_refused() {
  Setting t;
  ui::frmFIND w(t.state, t.services, nullptr, t.work.file("index.sqlite"));
  w.show();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  w.wait_for_update();
  QTRY_VERIFY(!w.cmdSTOP->isEnabled());
  w.txtWORDS->setText(qu("話"));
  struct Case {
    const char *since, *until;
    bool refused;
  } cases[] = {
      {"1999-13-01", "", true},  {"", "1996-02-30", true}, {"1995-02-29", "", true},
      {"96/06/01", "", true},    {"1996-02-29", "", false}, {"", "1996-12-31", false},
  };
  for (const Case& c : cases) {
    w.txtSINCE->setText(QString::fromLatin1(c.since));
    w.txtUNTIL->setText(QString::fromLatin1(c.until));
    w.cmdFIND_click();
    const QString why = qu("期間の日付が正しくありません");
    QVERIFY2(w.lblMSG->text().startsWith(why) == c.refused, qPrintable(w.lblMSG->text()));
    QCOMPARE(w.lstHITS->topLevelItemCount() == 0, c.refused);
  }
}

QTEST_MAIN(FindWindowTest)
#include "find_window_test.moc"
