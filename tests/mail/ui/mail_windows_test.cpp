// The mail windows driven offscreen: frmMAIL (owners, options, folder, the
// organizing run and its deletion question), frmMTOL (every button, save)
// and frmEDIT (limits, checks, EDITED). With QOVRIM_SCREENSHOTS set, each
// window is also saved as a picture into that folder.
#include <QApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "fs/fs.h"
#include "mail/convert.h"
#include "mail/mail_rules.h"
#include "mail/mail_store.h"
#include "mail/organize.h"
// The window tests are one file each: the mail fixtures come in with it.
#include "mail/support/mail_fixture.cpp"
#include "mail/support/mail_fixture.h"
#include "mail/ui/frmEDIT.h"
#include "mail/ui/frmMAIL.h"
#include "mail/ui/frmMTOL.h"
#include "shell/ui/pickers.h"
#include "shell/ui/qt_text.h"
#include "support/services_fixture.h"
#include "support/testing.h"
#include "text/cp932.h"

using namespace qovrim;
using qovrim::test::received_text;
using qovrim::test::sent_text;
using qovrim::test::StoreMail;

namespace {

// Two received mails with different senders and dates, and a sent one between them. The first body
// ends in a line without CR LF, which the editor test relies on.
std::vector<StoreMail> owner_mails() {
  return {
      {0, received_text("やまだ", "ABC12345", "96/06/15", "返事", "一行目\r\n二行目\r\n書きかけ")},
      {1, sent_text("すずき", "01/23", "ごあいさつ")},
      {0, received_text("たなか", "XYZ00001", "96/06/16", "はじめまして")},
  };
}

// Does nothing unless the variable is set, so the tests must not depend on it for showing a
// window. When it does run, the window stays shown and events are processed for at least 200 ms.
void screenshot(QWidget* w, const char* name) {
  QByteArray dir = qgetenv("QOVRIM_SCREENSHOTS");
  if (dir.isEmpty()) return;
  w->show();
  QApplication::processEvents();
  QTest::qWait(200);
  w->grab().save(QString::fromUtf8(dir) + "/" + name);
}

// Runs `act` on the modal window of this type once one is open (the window
// may let events run before its exec() starts).
template <class Window>
void on_modal(std::function<void(Window*)> act) {
  // Call this before the action that opens the window: exec() blocks the caller, and only a timer
  // already running can reach the window from inside its event loop.
  auto* timer = new QTimer;
  // Held through a shared pointer because the callback captures by copy and is not mutable, yet
  // must count across ticks.
  auto tries = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, tries, act] {
    auto* w = dynamic_cast<Window*>(QApplication::activeModalWidget());
    if (!w) {
      // 500 ticks of 10 ms give the window about five seconds. QFAIL returns from this callback
      // only, not from the test that called on_modal.
      if (++*tries > 500) {
        timer->stop();
        timer->deleteLater();
        QFAIL("no modal window opened");
      }
      return;
    }
    // Stopped before act runs, since act may process events itself (a screenshot waits 200 ms) and
    // another tick would start it a second time. deleteLater is used because the timer's own
    // signal is still being delivered.
    timer->stop();
    timer->deleteLater();
    act(w);
  });
  timer->start(10);
}

// Commits the text as an input method would, in one piece, so the box's own limit is applied to
// the whole string. setText would not send this event.
void type_japanese(QLineEdit* box, const QString& text) {
  QInputMethodEvent e;
  e.setCommitString(text);
  QApplication::sendEvent(box, &e);
}

}  // namespace

// Each test builds its own Env before its windows, so stores, answers and shared state do not
// carry over, and the windows are destroyed before the state and services they refer to.
class MailWindowsTest : public QObject {
  Q_OBJECT

 private:
  struct Env : test::ServicesFixture {
    test::TempDir logdir;
    test::TempDir out;
    // LOGDIR has to be set before a window is made, because frmMAIL looks for the mail folder in
    // its constructor.
    Env() { state.LOGDIR = logdir.path(); }
  };

 private slots:
  void mailWindowOffersThreeOwnersAndOrganizes() {
    Env env;
    test::write_store(env.logdir, "AAA00001", owner_mails());
    test::write_store(env.logdir, "BBB00002", {owner_mails()[1]});
    // An index of only the 14-byte header, all zero, so COUNT is 0. There is no text file beside
    // it, and the owner is still listed. DDD00004 below is a fourth owner for a window that offers
    // three.
    env.logdir.write("MAIL/CCC00003.MIX", std::string(14, '\0'));
    test::write_store(env.logdir, "DDD00004", owner_mails());
    ui::frmMAIL w(env.state, env.services, nullptr);
    QCOMPARE(w.optID[0]->text(), QStringLiteral("AAA00001"));
    QCOMPARE(w.optID[2]->text(), QStringLiteral("CCC00003"));
    QVERIFY(!w.optID[0]->isHidden() && !w.optID[2]->isHidden());
    QCOMPARE(w.lblMCNT[0]->text(), QStringLiteral("3"));
    QCOMPARE(w.lblMCNT[1]->text(), QStringLiteral("1"));
    QCOMPARE(w.lblMCNT[2]->text(), QStringLiteral("0"));
    QVERIFY(w.optID[0]->isChecked() && w.optIDBETU[0]->isChecked() && w.optSMAIL[0]->isChecked());

    // Refusals before anything runs.
    QTest::mouseClick(w.cmdGO, Qt::LeftButton);
    QCOMPARE(w.lblMSG->text(), ui::qu(mail::NO_FOLDER_MESSAGE));
    // No folder has been chosen yet, so getting the no-mail message here shows that an empty store
    // is noticed before a missing folder.
    w.optID[2]->setChecked(true);
    QTest::mouseClick(w.cmdGO, Qt::LeftButton);
    QCOMPARE(w.lblMSG->text(), ui::qu(mail::NO_MAIL_MESSAGE));
    // The folder is still unset here too: the question about the running terminal comes up before
    // the folder is missed. It is switched off again so that the later run can start.
    env.terminal.set(true);
    w.optID[0]->setChecked(true);
    QTest::mouseClick(w.cmdGO, Qt::LeftButton);
    QVERIFY(env.dialogs.was_asked(TERMINAL_RUNNING_MESSAGE));
    env.terminal.set(false);

    // The organizing folder: a cancelled picker keeps the folder shown.
    std::string out = env.out.path();
    env.services.stand_ins.pick_directory = [out](SharedState& s) { s.PICKDIR = out; };
    QTest::mouseClick(w.cmdMAILDIR, Qt::LeftButton);
    // Cancelling is played by an empty PICKDIR; the label must still show the folder from the
    // first click.
    env.services.stand_ins.pick_directory = [](SharedState& s) { s.PICKDIR.clear(); };
    QTest::mouseClick(w.cmdMAILDIR, Qt::LeftButton);
    QCOMPARE(w.lblMAILDIR->text(), ui::qs(out));
    screenshot(&w, "mail-frmMAIL.png");

    // All together, sent mail kept apart; Yes deletes the store.
    w.optIDBETU[1]->setChecked(true);
    // Queued before the click, because the whole run and its question happen inside mouseClick.
    env.dialogs.answer(Answer::Yes);
    QTest::mouseClick(w.cmdGO, Qt::LeftButton);
    QCOMPARE(w.result(), int(QDialog::Accepted));
    // Both senders share RMAIL.LZH. Member names come from the mail's date, 96/06/15 giving
    // 960615-1.TXT; a sent text holds no year, so 01/23 gives 0123-1.TXT.
    QCOMPARE(test::member_names(env.out.file("RMAIL.LZH")),
             (std::vector<std::string>{"960615-1.TXT", "960616-1.TXT"}));
    QCOMPARE(test::member_names(env.out.file("SMAIL.LZH")), (std::vector<std::string>{"0123-1.TXT"}));
    QVERIFY(!env.logdir.has("MAIL/AAA00001.MIX") && !env.logdir.has("MAIL/AAA00001.TXT"));
    // The deleted owner's place is blanked, and BBB00002 does not move up into it.
    QCOMPARE(w.optID[0]->text(), QString());
    QCOMPARE(w.lblMCNT[0]->text(), QStringLiteral("0"));
    QCOMPARE(w.lblMSG->text(), ui::qu(mail::ORGANIZE_DONE_MESSAGE));
  }

  void escStopsARunAndTheWindowStays() {
    // Esc in the middle of a run stops it at its next safe point: nothing
    // half done, the store kept, the window open with the message.
    Env env;
    test::write_store(env.logdir, "AAA00001", owner_mails());
    ui::frmMAIL w(env.state, env.services, nullptr);
    std::string out = env.out.path();
    env.services.stand_ins.pick_directory = [out](SharedState& s) { s.PICKDIR = out; };
    QTest::mouseClick(w.cmdMAILDIR, Qt::LeftButton);
    w.show();
    QVERIFY(!w.cmdSTOP->isEnabled());
    bool seen_running = false;
    // Set up before the click, which does not return until the run ends. The callback fires when
    // the run lets events through, and its references stay valid because the locals outlive the
    // click.
    QTimer::singleShot(0, &w, [&] {
      seen_running = w.cmdSTOP->isEnabled() && !w.cmdGO->isEnabled();
      screenshot(&w, "mail-frmMAIL-running.png");
      QTest::keyClick(&w, Qt::Key_Escape);
    });
    QTest::mouseClick(w.cmdGO, Qt::LeftButton);
    // Fails if the callback ran outside the run, where the stop button is disabled; without it the
    // Esc checks below would prove nothing.
    QVERIFY(seen_running);
    QVERIFY(w.isVisible());
    // 0 means the dialog was not accepted, unlike the completed run in the test above.
    QCOMPARE(w.result(), 0);
    QCOMPARE(w.lblMSG->text(), ui::qu(std::string(mail::ORGANIZE_STOPPED_STATUS) + "（0 通を保存しました）"));
    // The store holds three mails and the stop comes before the first is saved, hence 0 of 3. The
    // deletion question must not follow, since the store is the only copy.
    QVERIFY(env.dialogs.was_asked("メール整理を中止しました。3 通のうち 0 通を保存しました"));
    QVERIFY(!env.dialogs.was_asked(mail::DELETE_STORE_QUESTION));
    QVERIFY(fs::list(out, "*", fs::EntryKind::Files).names.empty());
    QVERIFY(env.logdir.has("MAIL/AAA00001.MIX"));
    QVERIFY(w.cmdGO->isEnabled() && !w.cmdSTOP->isEnabled());
  }

  void mailWindowWithoutMailFolder() {
    Env env;
    ui::frmMAIL w(env.state, env.services, nullptr);
    // Env makes LOGDIR without a MAIL folder, and the message is already there once the
    // constructor returns.
    QVERIFY(env.dialogs.was_asked(mail::NO_MAIL_FOLDER_MESSAGE));
    QVERIFY(w.optID[0]->isHidden());
    // No on_modal is needed: without an owner the click must end in a message. If the conversion
    // did open, its exec() would block here.
    QTest::mouseClick(w.cmdMTOL, Qt::LeftButton);
    QCOMPARE(w.lblMSG->text(), ui::qu(mail::NO_MAIL_MESSAGE));
  }

  void mailWindowOpensTheConversion() {
    Env env;
    test::write_store(env.logdir, "AAA00001", owner_mails());
    ui::frmMAIL w(env.state, env.services, nullptr);
    // -1 tells a callback that never ran from a list with no rows.
    int rows = -1;
    on_modal<ui::frmMTOL>([&rows](ui::frmMTOL* m) {
      rows = m->lstTTL->count();
      QTest::mouseClick(m->cmdCANCEL, Qt::LeftButton);
    });
    QTest::mouseClick(w.cmdMTOL, Qt::LeftButton);
    QCOMPARE(rows, 3);
    // The main window passes the chosen owner to the conversion through MIXPATH in the shared
    // state. Leaving by cancel still ends with the done message.
    QCOMPARE(env.state.MIXPATH, mail::index_path(env.logdir.path(), "AAA00001"));
    QCOMPARE(w.lblMSG->text(), ui::qu(mail::CONVERT_DONE_MESSAGE));
  }

  void conversionButtonsAndSave() {
    Env env;
    test::write_store(env.logdir, "AAA00001", owner_mails());
    // frmMTOL is opened directly here, so the test fills in the paths that frmMAIL would otherwise
    // set.
    env.state.MIXPATH = mail::index_path(env.logdir.path(), "AAA00001");
    env.state.TXTPATH = mail::text_path(env.logdir.path(), "AAA00001");
    ui::frmMTOL m(env.state, env.services, nullptr);
    m.show();
    QCOMPARE(m.lstTTL->count(), 3);
    auto text = [&m](int row) { return m.lstTTL->item(row)->text(); };
    // The number kept with a row is the mail's place as loaded, counted from 1, and it moves with
    // the row. The second mail is 2 wherever it stands, so this tells a moved row from a redrawn
    // one.
    auto data = [&m](int row) { return m.lstTTL->item(row)->data(Qt::UserRole).toInt(); };
    QVERIFY(text(1).contains(QStringLiteral("TO：すずき")));

    // Nothing selected: every button does nothing.
    for (QPushButton* b : {m.cmdNEXT, m.cmdSITA, m.cmdUE, m.cmdMIGI, m.cmdHIDARI, m.cmdDELETE})
      QTest::mouseClick(b, Qt::LeftButton);
    QCOMPARE(m.lstTTL->count(), 3);

    m.lstTTL->setCurrentRow(0);
    QTest::mouseClick(m.cmdMIGI, Qt::LeftButton);  // the first row cannot be indented
    QVERIFY(!text(0).startsWith(QStringLiteral("    ")));
    QTest::mouseClick(m.cmdNEXT, Qt::LeftButton);
    QCOMPARE(m.lstTTL->currentRow(), 1);
    QTest::mouseClick(m.cmdMIGI, Qt::LeftButton);
    // Four blanks stand for one level. The sent text has only 01/23, so the year in front of it is
    // supplied during loading.
    QVERIFY(text(1).startsWith(QStringLiteral("    96/01/23")));
    QTest::mouseClick(m.cmdSITA, Qt::LeftButton);  // the indented row moves down, level kept
    QCOMPARE(m.lstTTL->currentRow(), 2);
    QCOMPARE(data(2), 2);
    QVERIFY(text(2).startsWith(QStringLiteral("    ")));
    QTest::mouseClick(m.cmdUE, Qt::LeftButton);
    QCOMPARE(m.lstTTL->currentRow(), 1);
    QCOMPARE(data(1), 2);
    QTest::mouseClick(m.cmdHIDARI, Qt::LeftButton);
    QVERIFY(!text(1).startsWith(QStringLiteral(" ")));
    // Indented again on purpose: the saved log below must show this mail as a comment on the
    // first.
    QTest::mouseClick(m.cmdMIGI, Qt::LeftButton);
    screenshot(&m, "mail-frmMTOL.png");
    // Removes the last mail, leaving one top-level mail and one indented under it for the save.
    m.lstTTL->setCurrentRow(2);
    QTest::mouseClick(m.cmdDELETE, Qt::LeftButton);
    QCOMPARE(m.lstTTL->count(), 2);
    QCOMPARE(m.lstTTL->currentRow(), -1);

    // Save: a cancelled picker writes nothing; then MAIL.TXT with the proposals.
    env.services.stand_ins.pick_file = [](SharedState& s) { QCOMPARE(s.FILEMODE, std::int16_t(1)); };
    QTest::mouseClick(m.cmdEXIT, Qt::LeftButton);
    QVERIFY(env.dialogs.asked().empty());
    QCOMPARE(env.state.FILEMODE, std::int16_t(0));
    std::string outfile = env.out.file("MAIL.TXT");
    env.services.stand_ins.pick_file = [outfile](SharedState& s) {
      QCOMPARE(s.OUTNAME, std::string("MAIL.TXT"));
      s.OUTFILE = outfile;
    };
    // Replies are used in the order the questions come. The blank one leaves numbering at 00001,
    // and the 5 appears as "(5)" in each message's second line.
    env.dialogs.reply("").reply("5");
    env.dialogs.answer(Answer::No);  // no archive
    QTest::mouseClick(m.cmdEXIT, Qt::LeftButton);
    auto lines = mail::text_lines(env.out.read("MAIL.TXT"));
    // Guards the fixed indexes below against a short or empty file.
    QVERIFY(lines.size() > 6);
    QCOMPARE(lines[0].substr(0, 12), std::string("00001/00001 "));
    // The time is written as 00:00, although the received text itself says 21:05.
    QCOMPARE(lines[1], std::string("(5)    96/06/15 00:00  "));
    // Starts after the two heading lines of the first message. rfind with position 0 tests only
    // the start of a line, so the number inside a body does not match.
    auto second = std::find_if(lines.begin() + 2, lines.end(),
                               [](const std::string& l) { return l.rfind("00002/00002 ", 0) == 0; });
    QVERIFY(second != lines.end());
    // The reference to 00001 comes from the row's indent, not from anything in the mail's text.
    QCOMPARE(*(second + 1), sj::sjis("(5)    96/01/23 00:00  00001へのコメント"));
    QVERIFY(m.isVisible());  // the window stays open after saving
  }

  void editorChecksLimitsAndEdited() {
    Env env;
    test::write_store(env.logdir, "AAA00001", owner_mails());
    env.state.MIXPATH = mail::index_path(env.logdir.path(), "AAA00001");
    env.state.TXTPATH = mail::text_path(env.logdir.path(), "AAA00001");
    ui::frmMTOL m(env.state, env.services, nullptr);
    m.show();

    // Through 編集: a 7-character ID is refused, then the edit is confirmed.
    m.lstTTL->setCurrentRow(0);
    bool shot = false;
    on_modal<ui::frmEDIT>([&env, &shot](ui::frmEDIT* e) {
      if (!shot) {
        screenshot(e, "mail-frmEDIT.png");
        shot = true;
      }
      QCOMPARE(e->txtID->text(), QStringLiteral("ABC12345"));
      QCOMPARE(e->txtHAND->text(), QStringLiteral("やまだ"));
      // The heading line and the ID line come first, so the body begins at item 2: 2 + 2 finished
      // body lines = 4.
      QCOMPARE(e->lstLOG->count(), 4);  // the unfinished last line is not listed
      QCOMPARE(e->lstLOG->item(2)->text(), QStringLiteral("一行目"));
      e->txtID->clear();
      QTest::keyClicks(e->txtID, "ABCDEFGHIJ");
      QCOMPARE(e->txtID->text(), QStringLiteral("ABCDEFGH"));  // 8 bytes at most
      // Seven characters, one short, so the window must refuse and stay open. The next ID has a
      // blank inside but is eight long and passes.
      e->txtID->setText(QStringLiteral("ABC1234"));
      QTest::mouseClick(e->cmdEXIT, Qt::LeftButton);
      QVERIFY(env.dialogs.was_asked(mail::EDIT_NO_ID));
      QVERIFY(e->isVisible());
      e->txtID->setText(QStringLiteral("ABC 9999"));
      e->txtHAND->clear();
      type_japanese(e->txtHAND, QStringLiteral("さとう"));
      // The box already holds 6 bytes and this adds 12, more than the 16 a handle may take. The
      // whole commit is dropped, not cut to fit.
      type_japanese(e->txtHAND, QStringLiteral("さとうさとう"));  // 18 bytes: refused
      QCOMPARE(e->txtHAND->text(), QStringLiteral("さとう"));
      // The leading blanks must survive into the list row checked below.
      e->txtTITLE->setText(QStringLiteral("  新しい題"));
      QTest::mouseClick(e->cmdEXIT, Qt::LeftButton);
    });
    QTest::mouseClick(m.cmdEDIT, Qt::LeftButton);
    QVERIFY(m.log().data.EDITED);
    QVERIFY(m.lstTTL->item(0)->text().contains(QStringLiteral("ABC 9999 さとう")));
    QVERIFY(m.lstTTL->item(0)->text().contains(QStringLiteral("  新しい題")));
    QCOMPARE(m.lstTTL->currentRow(), 0);

    // Empty title and handle: refused in order; cancel leaves EDITED clear.
    m.lstTTL->setCurrentRow(1);
    on_modal<ui::frmEDIT>([&env](ui::frmEDIT* e) {
      // A handle of blanks alone is treated as empty.
      e->txtHAND->setText(QStringLiteral("   "));
      QTest::mouseClick(e->cmdEXIT, Qt::LeftButton);
      QVERIFY(env.dialogs.was_asked(mail::EDIT_NO_HANDLE));
      e->txtHAND->setText(QStringLiteral("h"));
      e->txtTITLE->setText(QString());
      QTest::mouseClick(e->cmdEXIT, Qt::LeftButton);
      QVERIFY(env.dialogs.was_asked(mail::EDIT_NO_TITLE));
      // The handle "h" typed above must not reach the list; the row still names the recipient
      // afterwards.
      QTest::mouseClick(e->cmdCANCEL, Qt::LeftButton);
    });
    m.lstTTL_DblClick();
    // The flag was set by the first edit, so a cancelled one has to clear it.
    QVERIFY(!m.log().data.EDITED);
    QCOMPARE(m.lstTTL->currentRow(), -1);  // a double click leaves no row selected
    QVERIFY(m.lstTTL->item(1)->text().contains(QStringLiteral("TO：すずき")));

    // The whole text of a box is selected when it gets the focus.
    m.lstTTL->setCurrentRow(0);
    on_modal<ui::frmEDIT>([](ui::frmEDIT* e) {
      // Focus events reach a box only in an active window, so this waits before setFocus.
      QVERIFY(QTest::qWaitForWindowActive(e));
      e->txtTITLE->setFocus();
      // Lets pending events run before the selection is read.
      QTest::qWait(50);
      QCOMPARE(e->txtTITLE->selectedText(), e->txtTITLE->text());
      QTest::mouseClick(e->cmdEXIT, Qt::LeftButton);  // unchanged, still EDITED
    });
    QTest::mouseClick(m.cmdEDIT, Qt::LeftButton);
    QVERIFY(m.log().data.EDITED);
  }
};

// Makes a main that creates the QApplication the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(MailWindowsTest)
#include "mail_windows_test.moc"
