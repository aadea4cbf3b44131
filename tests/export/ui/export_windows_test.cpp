// The exports from the windows: the main window's site item writes the
// archived logs into QOVRIM-SITE in the folder chosen; the mail window's
// mbox button writes the chosen owner's mail, and replaces a file only
// after asking.
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/ui/frmQOVRIM.h"
#include "app/ui/window_progress.h"
#include "export/export_fixtures.h"
#include "mail/ui/frmMAIL.h"
#include "shell/ui/pickers.h"
#include "support/testing.h"

using namespace qovrim;
using namespace qovrim::ui;

class ExportWindowsTest : public QObject {
  Q_OBJECT
 private slots:
  void cleanup() {
    set_directory_picker_hook({});
    set_file_picker_hook({});
  }

  void main_window_writes_the_site() {
    test::TempDir dir;
    dir.write("FCOOK/R01_9606.LOG", test::small_log());
    std::string out;
    QCOMPARE(test::run("cd " + dir.file("FCOOK") + " && jlha a FCOOK.LZH R01_9606.LOG >/dev/null 2>&1", &out), 0);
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
    set_directory_picker_hook([&](SharedState& s) { s.PICKDIR = target.path(); });
    w.mnuSITE->trigger();
    QVERIFY(target.has("QOVRIM-SITE/index.html"));
    QVERIFY(progress.text().find("1 ログ") != std::string::npos);
    QVERIFY(w.cmdLOGMNG->isEnabled());  // the buttons are back after the run
    // Cancelled picker: nothing happens.
    set_directory_picker_hook([&](SharedState& s) { s.PICKDIR.clear(); });
    w.mnuSITE->trigger();
    QVERIFY(dialogs.asked().empty());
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
    set_file_picker_hook([&](SharedState& s) {
      offered = s.OUTNAME;
      s.OUTFILE = dir.file("out.mbox");
    });
    w.cmdMBOX->click();
    QCOMPARE(offered, std::string("ABC01234.mbox"));
    std::string mbox = dir.read("out.mbox");
    QVERIFY(mbox.rfind("From RAK05012@", 0) == 0);
    QVERIFY(w.lblMSG->text().contains(QStringLiteral("1 通")));

    // The file is there now: No keeps it.
    dir.write("out.mbox", "keep");
    dialogs.answer(Answer::No);
    w.cmdMBOX->click();
    QCOMPARE(dir.read("out.mbox"), std::string("keep"));
    QVERIFY(dialogs.asked().back().text.find("置き換えますか") != std::string::npos);
  }
};

QTEST_MAIN(ExportWindowsTest)
#include "export_windows_test.moc"
