// The exports from the windows: the main window's site item writes the
// archived logs into QOVRIM-SITE in the folder chosen; the mail window's
// mbox button writes the chosen owner's mail, and replaces a file only
// after asking.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include "app/ui/frmQOVRIM.h"
#include "app/ui/window_progress.h"
#include "export/ui/frmEXPORT.h"
#include "export/export_fixtures.h"
#include "mail/ui/frmMAIL.h"
#include "viewer/ui/frmLOGLIST.h"
#include "shell/ui/pickers.h"
#include "support/testing.h"

using namespace qovrim;
using namespace qovrim::ui;

class ExportWindowsTest : public QObject {
  Q_OBJECT
 private slots:
  void main_window_writes_the_site() {
    test::TempDir dir;
    dir.write("FCOOK/R01_9606.LOG", test::small_log());
    std::string out;
    QCOMPARE(test::run("cd " + dir.file("FCOOK") + " && jlha a FCOOK.LZH R01_9606.LOG >/dev/null 2>&1", &out), 0);
    // A history line in the fixed columns of the log history, with the archive's full path at its
    // end.
    std::string line = "FCOOK       ROOM01.TXT      1,234   " + dir.file("FCOOK/FCOOK.LZH");
    dir.write("QOVRIM.LOG", "2026-06-30  21:00:00\r\n" + line + "\r\n");
    test::TempDir target;

    SharedState state;
    ScriptedDialogs dialogs;
    dialogs.set_fallback(Answer::Ok);
    FixedClock clock{"1996-06-15", "21:00:00"};
    FixedTerminalProbe terminal{false};
    WindowProgress progress;
    Services services{dialogs, clock, terminal, progress};
    state.LOGDIR = dir.path();
    frmQOVRIM w(state, services);
    w.show();
    // Stands in for the folder picker by setting PICKDIR, which the window reads afterwards. It
    // must be in place before the menu item is triggered.
    services.stand_ins.pick_directory = [&](SharedState& s) { s.PICKDIR = target.path(); };
    w.mnuSITE->trigger();
    QVERIFY(target.has("QOVRIM-SITE/index.html"));
    QVERIFY(progress.text().find("1 ログ") != std::string::npos);
    QVERIFY(w.cmdLOGMNG->isEnabled());  // the buttons are back after the run
    // Cancelled picker: nothing happens.
    services.stand_ins.pick_directory = [&](SharedState& s) { s.PICKDIR.clear(); };
    w.mnuSITE->trigger();
    // Covers both runs, as the same dialogs object served them: neither writing the site nor
    // cancelling asks anything.
    QVERIFY(dialogs.asked().empty());
  }

  void viewer_file_menu_offers_the_export() {
    test::TempDir dir;
    SharedState state;
    ScriptedDialogs dialogs;
    FixedClock clock{"1996-06-15", "21:00:00"};
    FixedTerminalProbe terminal{false};
    Services services{dialogs, clock, terminal};
    state.LOGDIR = dir.path();
    state.VIEWFILE = dir.write("ROOM01.TXT", test::small_log());
    state.LOGKIND = 0;
    state.ACTIVATED = 0;
    frmLOGLIST v(state, services);
    v.show();
    // The list may fill only once events are handled, so this keeps trying until the five messages
    // are there.
    QTRY_COMPARE(v.lstRES->count(), 5);
    QMenu* file = v.menu->actions().first()->menu();
    QVERIFY(file);
    auto actions = file->actions();
    QCOMPARE(actions.indexOf(v.mnuEXPORT), actions.indexOf(v.mnuHOZON) + 1);
    QCOMPARE(v.mnuEXPORT->text(), QStringLiteral("書き出し…"));
    QVERIFY(v.mnuEXPORT->isEnabled());
    QByteArray shots = qgetenv("QOVRIM_SCREENSHOTS");
    if (!shots.isEmpty()) {
      v.resize(640, 420);
      v.lstRES->setCurrentRow(1);
      file->popup(v.mapToGlobal(QPoint(0, v.menu->height())));
      QTest::qWait(300);
      QPixmap shot = v.grab();
      QPainter p(&shot);
      // The open menu is a window of its own and is missing from the grab of v, so it is painted
      // in just below the menu bar. The painter must end before the picture is saved.
      p.drawPixmap(0, v.menu->height(), file->grab());
      p.end();
      shot.save(QString::fromUtf8(shots) + "/export-viewer-menu.png");
      file->hide();
    }
  }

  void viewer_export_writes_the_thread_chosen() {
    test::TempDir dir;
    std::string log = dir.write("ROOM01.TXT", test::small_log());
    SharedState state;
    state.LOGNAME = "R01_9606.LOG";
    ScriptedDialogs dialogs;
    dialogs.set_fallback(Answer::Ok);
    FixedClock clock{"1996-06-15", "21:00:00"};
    FixedTerminalProbe terminal{false};
    Services services{dialogs, clock, terminal};
    std::string offered;
    services.stand_ins.pick_file = [&](SharedState& s) {
      offered = s.OUTNAME;
      s.OUTFILE = dir.file("thread.txt");
    };
    // Must be queued before the export starts: the dialog is modal and blocks the call below, and
    // its own event loop is what runs this function. Without the click on OK the call would not
    // return.
    QTimer::singleShot(0, [] {
      auto* d = qobject_cast<frmEXPORT*>(QApplication::activeModalWidget());
      QVERIFY(d);
      d->optTEXT->setChecked(true);
      d->optTHREAD->setChecked(true);
      d->chkTREE->setChecked(false);
      d->cmdOK->click();
    });
    // The last two arguments are the message shown, 00003, and the number that stands for its
    // page, 00001. The thread scope works from the first.
    export_log_interactively(state, services, nullptr, log, 0, "ROOM01", "00003", "00001");
    // The name offered is that of the log, with the ending of the format chosen in the dialog:
    // R01_9606.LOG becomes R01_9606.txt.
    QCOMPARE(offered, std::string("R01_9606.txt"));
    std::string text = dir.read("thread.txt");
    // The thread of message 3: 1, 2, 3 and 5 in file order, not 4.
    QVERIFY(text.rfind("00001/00005", 0) == 0);
    QVERIFY(text.find("00005/00005") != std::string::npos);
    QVERIFY(text.find("00004/00005") == std::string::npos);
    QVERIFY(dialogs.asked().back().text.find("4 件を書き出しました") != std::string::npos);
  }

  void mail_window_writes_mbox_and_asks_before_replacing() {
    test::TempDir dir;
    test::write_store(dir, "ABC01234",
                      {{0, test::S("ＳＡＴＯＲＵ           05/04(土) 件名\r\n差出人 : RAK05012   発信日時 : 96/05/04 20:46\r\n")}});
    SharedState state;
    ScriptedDialogs dialogs;
    FixedClock clock{"1996-06-15", "21:00:00"};
    FixedTerminalProbe terminal{false};
    Services services{dialogs, clock, terminal};
    state.LOGDIR = dir.path();
    frmMAIL w(state, services, nullptr);
    std::string offered;
    services.stand_ins.pick_file = [&](SharedState& s) {
      offered = s.OUTNAME;
      s.OUTFILE = dir.file("out.mbox");
    };
    w.cmdMBOX->click();
    QCOMPARE(offered, std::string("ABC01234.mbox"));
    std::string mbox = dir.read("out.mbox");
    // The file must open with the envelope line, whose sender comes from the 差出人 line of the mail.
    QVERIFY(mbox.rfind("From RAK05012@", 0) == 0);
    QVERIFY(w.lblMSG->text().contains(QStringLiteral("1 通")));

    // The file is there now: No keeps it.
    dir.write("out.mbox", "keep");
    // The answer has to be ready before the click, since the question is asked while the click is
    // being handled.
    dialogs.answer(Answer::No);
    w.cmdMBOX->click();
    QCOMPARE(dir.read("out.mbox"), std::string("keep"));
    QVERIFY(dialogs.asked().back().text.find("置き換えますか") != std::string::npos);
  }
};

// Supplies main with a QApplication, which widgets need. The moc output comes after it because the
// Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_MAIN(ExportWindowsTest)
#include "export_windows_test.moc"
