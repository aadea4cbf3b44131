// The main window driven through whole cycles on a generated sample log
// folder, with scripted answers and scripted pickers.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

#include "fs/fs.h"
#include "sample/sample.h"
#include "settings/profile.h"
#include "shell/dialogs.h"
#include "shell/instance_lock.h"
#include "shell/services.h"
#include "shell/shared_state.h"
#include "engine/ui/frmRIREKI.h"
#include "shell/ui/help.h"
#include "app/ui/frmQOVRIM.h"
#include "app/ui/start_up.h"
#include "app/ui/window_progress.h"
#include "shell/ui/pickers.h"
#include "support/testing.h"
#include "text/cp932.h"

using namespace qovrim;
using namespace qovrim::ui;

namespace {

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

// Scripted answers, with a look at the window at the moment each question
// is asked.
class ProbingDialogs : public ScriptedDialogs {
 public:
  std::function<void(std::string_view)> on_ask;
  Answer ask(std::string_view text, Buttons b, Icon i, std::string_view title = {}) override {
    if (on_ask) on_ask(text);
    return ScriptedDialogs::ask(text, b, i, title);
  }
};

// One start of the program on a log folder: shared state, services and the
// main window, as the window program makes them.
struct Program {
  SharedState state;
  ProbingDialogs dialogs;
  FixedClock clock{"1996-06-15", "21:00:00"};
  FixedTerminalProbe terminal{false};
  WindowProgress progress;
  Services services{dialogs, clock, terminal, progress};
  std::unique_ptr<frmQOVRIM> w;
  int quits = 0;

  explicit Program(const std::string& logdir) {
    dialogs.set_fallback(Answer::Cancel);
    state.LOGDIR = logdir;
    services.stand_ins.quit = [this] { ++quits; };
    clear_quitting();
    w = std::make_unique<frmQOVRIM>(state, services);
    w->show();
  }
  std::string status() const { return progress.text(); }
  void select_page(int index) {
    w->cmbFORUM->setCurrentIndex(index);
    emit w->cmbFORUM->activated(index);
  }
  const FORUMPAGE& page(int k) const { return state.PAGES[static_cast<std::size_t>(k)]; }
};

std::string path_in(const std::string& folder, const char* utf8_rel) {
  // "A/B" relative names, UTF-8 literal to CP932 parts.
  std::string out = folder;
  QString rel = QString::fromUtf8(utf8_rel);
  for (const QString& part : rel.split(QLatin1Char('/'))) {
    QByteArray b = part.toUtf8();
    out = fs::join(out, sj::sjis(std::string_view(b.constData(), static_cast<std::size_t>(b.size()))));
  }
  return out;
}

void type_japanese(QLineEdit* box, const QString& text) {
  box->setFocus();
  box->clear();
  QInputMethodEvent ev;
  ev.setCommitString(text);
  QApplication::sendEvent(box, &ev);
}

// The sample log folder in dir/LOG (a folder beside it is no forum).
std::string sample_tree(const test::TempDir& dir) {
  sample::SampleOptions o;
  const std::string root = fs::join(dir.path(), "LOG");
  if (const fs::Error e = sample::write_sample_tree(root, o)) qFatal("sample tree: %s", e.message.c_str());
  return root;
}

bool buttons_enabled(const frmQOVRIM& w) {
  for (QPushButton* b : {w.cmdLOGMNG, w.cmdDIR, w.cmdGO, w.cmdLOGVIEW, w.cmdEND, w.cmdFRONT, w.cmdBACK})
    if (!b->isEnabled()) return false;
  return true;
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // The archiver's lock of this program alone: other programs running
    // archivers on the machine do not make the organizing run find it busy.
    static test::TempDir lock_dir("qovrim-lock-");
    qputenv("QOVRIM_LHA_LOCK", QByteArray::fromStdString(fs::join(lock_dir.path(), "lha.lock")));
  }

  void empty_table_state_at_start() {
    test::TempDir dir;
    Program p(dir.path());
    frmQOVRIM& w = *p.w;
    QCOMPARE(w.windowTitle(), u("ロ　グ　整　理"));
    QCOMPARE(w.centralWidget()->size(), QSize(489, 342));
    QCOMPARE(w.minimumSize(), w.maximumSize());
    // Placed a third of the free space from the screen's top left (give or
    // take the frame, which the window learns only once it is shown).
    const QRect screen = w.screen()->availableGeometry();
    const QRect frame = w.frameGeometry();
    QVERIFY(qAbs(frame.left() - screen.left() - (screen.width() - frame.width()) / 3) <= 3);
    QVERIFY(qAbs(frame.top() - screen.top() - (screen.height() - frame.height()) / 3) <= 3);
    QVERIFY(!w.cmdDIR->isEnabled() && !w.cmdGO->isEnabled() && !w.cmdFRONT->isEnabled() &&
            !w.cmdBACK->isEnabled() && !w.mnuDEL_MES->isEnabled());
    QVERIFY(w.cmdLOGMNG->isEnabled() && w.cmdLOGVIEW->isEnabled() && w.cmdEND->isEnabled());
    QVERIFY(w.mnuDEL_UP->isEnabled() && w.mnuDEL_NAMA->isEnabled() && w.mnuRIREKI->isEnabled());
    QVERIFY(w.cmbFORUM->isHidden() && w.lblCOPYDIR->isHidden());
    for (int i = 0; i < frmQOVRIM::ROWS; ++i)
      QVERIFY(w.lblRNAME[i]->isHidden() && w.chkHOZON[i]->isHidden() && w.txtCFILE[i]->isHidden());
    QCOMPARE(w.focusWidget(), static_cast<QWidget*>(w.cmdLOGMNG));
    // No settings file: both options on, and the file is not created.
    QVERIFY(w.mnuKAKUNIN->isChecked() && w.mnuFNAME_IN->isChecked());
    QVERIFY(!fs::exists(p.state.ini_path()));
    QCOMPARE(QString::fromStdString(help_file()), QString::fromStdString(fs::join(dir.path(), "QOVRIM.HLP")));
    QCOMPARE(p.state.CURPAGE, 1);
    QCOMPARE(p.state.SURVEYED, 0);
    // Exit before any survey: no question, the program ends.
    w.cmdEND->click();
    QCOMPARE(p.quits, 1);
    QVERIFY(p.dialogs.asked().empty());
  }

  // The first steps of a start: a second instance is refused with its
  // message before anything else; then LOGDIR from the argument or the
  // current folder.
  void start_up_refuses_a_second_instance() {
    test::TempDir dir;
    const std::string lock_name = "qovrim-test-" + std::to_string(QCoreApplication::applicationPid());
    // A folder name the start refuses by itself.
    const QString bad_name = QString::fromStdString(dir.path()) + QString::fromUtf8("/\xF0\x9F\x98\x80");
    InstanceLock running(lock_name);
    QVERIFY(running.acquire());
    {
      InstanceLock second(lock_name);
      ScriptedDialogs dialogs;
      SharedState state;
      // Even with a folder name that would be refused: the instance comes first.
      QVERIFY(!START_PROGRAM(dialogs, second, bad_name, state));
      QCOMPARE(dialogs.asked().size(), std::size_t{1});
      QCOMPARE(dialogs.asked()[0].text, std::string(SECOND_INSTANCE_MESSAGE));
      QCOMPARE(dialogs.asked()[0].icon, Icon::Exclamation);
      QCOMPARE(dialogs.asked()[0].buttons, Buttons::Ok);
      QCOMPARE(state.LOGDIR, std::string());  // nothing else happened
    }
    running.release();

    struct Case {
      QString arg;
      bool go_on;
      std::string logdir;
      const char* message;  // the start of the refusal, when there is one
    };
    const std::string here = fs::current_folder();
    for (const Case& c : {Case{QString::fromStdString(dir.path()), true, dir.path(), nullptr},
                          Case{QString::fromStdString(dir.path() + "/"), true, dir.path(), nullptr},
                          Case{QString(), true, here, nullptr}, Case{QStringLiteral("/"), true, "/", nullptr},
                          Case{QString::fromStdString(dir.file("GONE")), false, "", "ログフォルダがありません"},
                          Case{bad_name, false, "", "フォルダ名に Shift-JIS で表せない文字があります"}}) {
      InstanceLock lock(lock_name);
      ScriptedDialogs dialogs;
      SharedState state;
      QCOMPARE(START_PROGRAM(dialogs, lock, c.arg, state), c.go_on);
      QCOMPARE(state.LOGDIR, c.logdir);
      QCOMPARE(dialogs.asked().size(), std::size_t{c.message ? 1u : 0u});
      if (c.message) QVERIFY(dialogs.asked()[0].text.rfind(c.message, 0) == 0);
    }
  }

  // Survey, paging with the page check, marks and names, the save folder,
  // the organizing run, exit with Yes; the next start takes the table over.
  void whole_cycle() {
    test::TempDir dir;
    const std::string root = sample_tree(dir);
    const std::string logsave = fs::join(dir.path(), "LOGSAVE");
    QVERIFY(!fs::make_folder(logsave));
    {
      Program p(root);
      frmQOVRIM& w = *p.w;

      // The manual-name option off ("0"), the confirmation off and on again ("-1").
      w.mnuFNAME_IN->trigger();
      w.mnuKAKUNIN->trigger();
      w.mnuKAKUNIN->trigger();
      QVERIFY(!w.mnuFNAME_IN->isChecked() && w.mnuKAKUNIN->isChecked());
      QCOMPARE(settings::read_text("User", "Name", "", p.state.ini_path()), std::string("0"));
      QCOMPARE(settings::read_text("User", "Information", "", p.state.ini_path()), std::string("-1"));

      w.cmdLOGMNG->click();
      QCOMPARE(p.status(), std::string("ログ調査終了しました"));
      QVERIFY(buttons_enabled(w) && w.mnuDEL_MES->isEnabled());
      QStringList combo;
      for (int i = 0; i < w.cmbFORUM->count(); ++i) combo << w.cmbFORUM->itemText(i);
      QCOMPARE(combo, (QStringList{"FCOOK", "FGAME", "FGAME", "FGAME", "FPCUG", "FTRAVEL", "HP", "PATIO"}));
      QCOMPARE(w.cmbFORUM->currentIndex(), 0);
      QCOMPARE(w.lblRNAME[0]->text(), u("ROOM01"));
      QVERIFY(w.List1->count() > 0);

      // Paging ends: nothing before the first page.
      w.cmdFRONT->click();
      QCOMPARE(p.state.CURPAGE, 1);

      // FCOOK: the first log gets its own monthly archive name.
      w.txtCFILE[0]->setText("COOK%T");

      // FGAME, first page: ROOM01 unmarked, ROOM02 under a Japanese name.
      p.select_page(1);
      QCOMPARE(p.state.CURPAGE, 2);
      QCOMPARE(p.page(1).CFILE[1].substr(0, 6), std::string("COOK%T"));  // kept on leaving
      QTest::mouseClick(w.chkHOZON[0], Qt::LeftButton);
      QVERIFY(!w.chkHOZON[0]->isChecked());
      QCOMPARE(w.txtCFILE[0]->text(), QString());
      QCOMPARE(p.page(2).HOZON[1], 0);
      QTest::mouseClick(w.chkHOZON[1], Qt::LeftButton);  // unmark...
      w.txtCFILE[1]->setText("XYZ");
      QTest::mouseClick(w.chkHOZON[1], Qt::LeftButton);  // ...and mark again: the forum name comes back
      QCOMPARE(w.txtCFILE[1]->text(), u("FGAME"));
      QCOMPARE(w.focusWidget(), static_cast<QWidget*>(w.txtCFILE[1]));
      QCOMPARE(p.status(), std::string("ファイル名を入力してください"));
      type_japanese(w.txtCFILE[1], u("ゲーム"));
      QCOMPARE(w.txtCFILE[1]->text(), u("ゲーム"));
      // A character CP932 cannot hold is refused where it is typed.
      QInputMethodEvent emoji;
      emoji.setCommitString(u("\xF0\x9F\x98\x80"));
      QApplication::sendEvent(w.txtCFILE[1], &emoji);
      QCOMPARE(w.txtCFILE[1]->text(), u("ゲーム"));

      // FGAME, second page: names refused by the page check keep the page.
      w.cmdBACK->click();
      QCOMPARE(p.state.CURPAGE, 3);
      QCOMPARE(w.lblRNAME[0]->text(), u("ROOM11"));
      struct Refusal {
        const char* name;
        const char* message;
      };
      for (const Refusal& r : {Refusal{"", "ファイル名を入力してください"},
                               Refusal{"ABCDE%T", "ファイル名をチェックしてください"}}) {
        w.txtCFILE[2]->setText(r.name);
        w.cmdBACK->click();
        QCOMPARE(p.state.CURPAGE, 3);
        QCOMPARE(p.status(), std::string(r.message));
        QCOMPARE(w.focusWidget(), static_cast<QWidget*>(w.txtCFILE[2]));
        p.select_page(0);  // the forum list is checked the same way
        QCOMPARE(p.state.CURPAGE, 3);
        QCOMPARE(w.cmbFORUM->currentIndex(), 2);
        QCOMPARE(w.lblRNAME[0]->text(), u("ROOM11"));
      }
      w.txtCFILE[2]->setText("GAME%T");
      w.cmdBACK->click();
      QCOMPARE(p.state.CURPAGE, 4);
      QCOMPARE(w.cmbFORUM->currentIndex(), 3);
      QCOMPARE(w.lblRNAME[0]->text(), u("ROOM21"));
      QVERIFY(w.lblRNAME[5]->isHidden());  // five logs on the last page
      w.cmdFRONT->click();
      QCOMPARE(p.state.CURPAGE, 3);
      QCOMPARE(w.txtCFILE[2]->text(), u("GAME%T"));

      // The save folder: cancelled changes nothing; chosen, it is set on
      // all three pages of the forum.
      const std::string before = p.page(3).COPYDIR;
      p.services.stand_ins.pick_directory = [&](SharedState& s) {
        QCOMPARE(s.PICKDIR, root);  // the picker starts in LOGDIR
        s.PICKDIR.clear();
      };
      w.cmdDIR->click();
      QCOMPARE(p.page(3).COPYDIR, before);
      p.services.stand_ins.pick_directory = [&](SharedState& s) { s.PICKDIR = logsave; };
      w.cmdDIR->click();
      for (int k : {2, 3, 4}) QCOMPARE(sj::rtrim(p.page(k).COPYDIR), logsave);
      QCOMPARE(sj::rtrim(p.page(1).COPYDIR), fs::join(root, "FCOOK"));
      QCOMPARE(w.lblCOPYDIR->toolTip(), QString::fromStdString(logsave));  // the whole folder

      // Last page of the table: the next-page button does nothing.
      p.select_page(7);
      QCOMPARE(p.state.CURPAGE, 8);
      w.cmdBACK->click();
      QCOMPARE(p.state.CURPAGE, 8);
      p.select_page(2);

      // The organizing run: OK, keep FCOOK's ROOM01 (No), delete the rest.
      // While it runs, nothing that the busy state disables starts.
      bool probed = false;
      p.dialogs.on_ask = [&](std::string_view text) {
        if (text.find("ログ整理を開始します") == std::string_view::npos) return;
        probed = true;
        QVERIFY(w.running());
        for (QPushButton* b : {w.cmdLOGMNG, w.cmdDIR, w.cmdGO, w.cmdLOGVIEW, w.cmdEND, w.cmdFRONT, w.cmdBACK})
          QVERIFY(!b->isEnabled());
        QVERIFY(!w.mnuDEL_NAMA->isEnabled() && !w.mnuDEL_UP->isEnabled() && !w.mnuDEL_MES->isEnabled());
        w.mnuDEL_NAMA_Click();  // refused in the middle of a run
        w.mnuDEL_UP_Click();
        w.cmdGO_Click();
      };
      p.dialogs.answer(Answer::Ok).answer(Answer::No);
      p.dialogs.set_fallback(Answer::Yes);
      const std::size_t asked_before = p.dialogs.asked().size();
      w.cmdGO->click();
      p.dialogs.on_ask = nullptr;
      QVERIFY(probed);
      QVERIFY(p.dialogs.asked()[asked_before].text.rfind("ログ整理を開始します、いいですか？", 0) == 0);
      QVERIFY2(p.dialogs.asked()[asked_before + 1].text.rfind("削除しますか？", 0) == 0,
               p.dialogs.asked()[asked_before + 1].text.c_str());
      QCOMPARE(p.status(), std::string("ログ整理終了しました"));
      QVERIFY(buttons_enabled(w));
      QVERIFY(QApplication::overrideCursor() == nullptr);
      // The commands refused in the middle of the run asked nothing.
      QVERIFY(!p.dialogs.was_asked("生ログを削除します"));
      QVERIFY(!p.dialogs.was_asked("UPLOADファイルを削除します"));
      QCOMPARE(std::count_if(p.dialogs.asked().begin(), p.dialogs.asked().end(),
                             [](const ScriptedDialogs::Asked& a) { return a.text.find("ログ整理を開始します") == 0; }),
               std::ptrdiff_t{1});

      QVERIFY(fs::exists(path_in(root, "FCOOK/ROOM01.TXT")));   // answered No
      QVERIFY(fs::exists(path_in(root, "FCOOK/COOK9606.LZH")));
      QVERIFY(!fs::exists(path_in(root, "FCOOK/ROOM02.TXT")));
      QVERIFY(fs::exists(path_in(root, "FGAME/ROOM01.TXT")));   // not marked
      QVERIFY(!fs::exists(path_in(root, "FGAME/ROOM02.TXT")));
      QVERIFY(fs::exists(path_in(dir.path(), "LOGSAVE/ゲーム.LZH")));
      QVERIFY(fs::exists(path_in(dir.path(), "LOGSAVE/FGAME.LZH")));
      QVERIFY(fs::exists(path_in(dir.path(), "LOGSAVE/GAME9606.LZH")));
      auto history = fs::read_all(p.state.history_path());
      QVERIFY(history.ok());
      QVERIFY(history->rfind("1996-06-15  21:00:00\r\n", 0) == 0);

      // The history menu now opens the history window on the run.
      QStringList runs;
      QTimer::singleShot(0, [&] {
        auto* h = dynamic_cast<frmRIREKI*>(QApplication::activeModalWidget());
        QVERIFY(h);
        for (int i = 0; i < h->List1->count(); ++i) runs << h->List1->item(i)->text();
        h->cmdEXIT->click();
      });
      w.mnuRIREKI->trigger();
      QCOMPARE(runs, QStringList{QStringLiteral("   1996-06-15  21:00:00")});

      // Exit with Yes: the table is saved and the program ends.
      p.dialogs.set_fallback(Answer::Cancel);
      p.dialogs.answer(Answer::Yes);
      w.cmdEND->click();
      QVERIFY(p.dialogs.was_asked("ディレクトリ情報をセーブしますか？"));
      QCOMPARE(p.quits, 1);
      QVERIFY(fs::exists(p.state.table_path()));
    }
    {
      // The next start: options as left, the saved table taken over.
      Program p(root);
      frmQOVRIM& w = *p.w;
      QVERIFY(w.mnuKAKUNIN->isChecked());
      QVERIFY(!w.mnuFNAME_IN->isChecked());
      QVERIFY(!p.state.FNAME_IN && p.state.KAKUNIN);
      w.cmdLOGMNG->click();
      QCOMPARE(w.cmbFORUM->itemText(0), u("FCOOK"));
      QCOMPARE(w.lblRNAME[0]->text(), u("ROOM01"));
      QVERIFY(w.chkHOZON[0]->isChecked());
      QCOMPARE(w.txtCFILE[0]->text(), u("COOK%T"));
      p.select_page(1);
      QCOMPARE(w.cmbFORUM->currentText(), u("FGAME"));
      QCOMPARE(w.lblRNAME[0]->text(), u("ROOM01"));
      QVERIFY(!w.chkHOZON[0]->isChecked());
      QVERIFY(w.lblRNAME[1]->isHidden());  // the archived logs are gone
      QCOMPARE(w.lblCOPYDIR->toolTip(), QString::fromStdString(logsave));  // the whole folder
    }
  }

  // The exit question's other answers, and Yes with a page that fails its check.
  void exit_answers() {
    test::TempDir dir;
    const std::string root = sample_tree(dir);
    Program p(root);
    frmQOVRIM& w = *p.w;
    w.cmdLOGMNG->click();
    // Closing the window asks the same question.
    p.dialogs.answer(Answer::Cancel);
    const std::size_t n = p.dialogs.asked().size();
    w.close();
    QTest::qWait(20);
    QVERIFY(w.isVisible());
    QCOMPARE(p.dialogs.asked().size(), n + 1);
    QVERIFY(p.dialogs.asked().back().text == "ディレクトリ情報をセーブしますか？");
    p.dialogs.answer(Answer::Cancel);
    w.cmdEND->click();
    QCOMPARE(p.quits, 0);
    QVERIFY(w.isVisible());
    p.dialogs.answer(Answer::No);
    w.cmdEND->click();
    QCOMPARE(p.quits, 1);
    QVERIFY(!fs::exists(p.state.table_path()));
    // Yes while a marked row of the page shown has no name: nothing saved.
    w.txtCFILE[0]->setText("");
    p.dialogs.answer(Answer::Yes);
    w.cmdEND->click();
    QCOMPARE(p.quits, 2);
    QVERIFY(!fs::exists(p.state.table_path()));
  }

  void deletion_commands() {
    test::TempDir dir;
    const std::string root = sample_tree(dir);
    Program p(root);
    frmQOVRIM& w = *p.w;

    // Raw logs: the question lists 31 names and "など"; Cancel keeps them.
    p.dialogs.answer(Answer::Cancel);
    w.mnuDEL_NAMA->trigger();
    QVERIFY(p.dialogs.asked().back().text.rfind("生ログを削除します、準備いいですか？", 0) == 0);
    QVERIFY(p.dialogs.asked().back().text.find("など") != std::string::npos);
    QCOMPARE(p.dialogs.asked().back().buttons, Buttons::OkCancel);
    QVERIFY(fs::exists(path_in(root, "960601.LOG")));
    p.dialogs.answer(Answer::Ok);
    w.mnuDEL_NAMA->trigger();
    QVERIFY(!fs::exists(path_in(root, "960601.LOG")));
    QVERIFY(!fs::exists(path_in(root, "960703.LOG")));
    QVERIFY(fs::exists(path_in(root, "MEMO.LOG")));
    QCOMPARE(p.status(), std::string("生ログ削除を終了しました"));

    // UPLOAD files.
    QVERIFY(!fs::list(path_in(root, "UPLOAD"), "*.STX", fs::EntryKind::Files).names.empty());
    p.dialogs.answer(Answer::Ok);
    w.mnuDEL_UP->trigger();
    QVERIFY(p.dialogs.asked().back().text.rfind("UPLOADファイルを削除します、準備いいですか？", 0) == 0);
    QVERIFY(fs::list(path_in(root, "UPLOAD"), "*.STX", fs::EntryKind::Files).names.empty());
    QVERIFY(!fs::list(path_in(root, "UPLOAD"), "*", fs::EntryKind::Files).names.empty());
    QCOMPARE(p.status(), std::string("UPLOADファイル削除を終了しました"));
    // No UPLOAD folder: nothing is asked or shown.
    QVERIFY(!fs::remove_tree(path_in(root, "UPLOAD")));
    const std::size_t n = p.dialogs.asked().size();
    w.mnuDEL_UP->trigger();
    QCOMPARE(p.dialogs.asked().size(), n);
    QVERIFY(buttons_enabled(*p.w) || !p.w->cmdGO->isEnabled());

    // Logs by room: only after a survey; deletes the unmarked logs.
    QVERIFY(!w.mnuDEL_MES->isEnabled());
    w.cmdLOGMNG->click();
    QVERIFY(w.mnuDEL_MES->isEnabled());
    for (int i = 0; i < frmQOVRIM::ROWS; ++i)
      if (w.chkHOZON[i]->isVisible() && i != 1) QTest::mouseClick(w.chkHOZON[i], Qt::LeftButton);
    QVERIFY(w.chkHOZON[1]->isChecked() && !w.chkHOZON[0]->isChecked());
    p.dialogs.answer(Answer::Ok);
    w.mnuDEL_MES->trigger();
    QVERIFY(p.dialogs.asked().back().text.rfind("ログを削除します、準備いいですか？", 0) == 0);
    QCOMPARE(p.status(), std::string("ログ削除終了しました"));
    QVERIFY(!fs::exists(path_in(root, "FCOOK/ROOM01.TXT")));
    QVERIFY(!fs::exists(path_in(root, "FCOOK/ROOM01.IDX")));
    QVERIFY(fs::exists(path_in(root, "FCOOK/ROOM02.TXT")));
    QVERIFY(fs::exists(path_in(root, "FGAME/ROOM01.TXT")));  // marked on its own page
    QVERIFY(buttons_enabled(w));
    // A page that fails its check starts nothing.
    w.txtCFILE[1]->setText("");
    const std::size_t m = p.dialogs.asked().size();
    w.mnuDEL_MES->trigger();
    QCOMPARE(p.dialogs.asked().size(), m);
    QCOMPARE(p.status(), std::string("ファイル名を入力してください"));
    QCOMPARE(w.focusWidget(), static_cast<QWidget*>(w.txtCFILE[1]));
  }

  // A log folder with more forum folders than the table takes: the limit
  // message, then the program ends and nothing is saved.
  void survey_limit_ends_the_program() {
    test::TempDir dir;
    for (int i = 0; i < 100; ++i) QVERIFY(!fs::make_folder(dir.file("F" + std::to_string(100 + i))));
    Program p(dir.path());
    p.w->cmdLOGMNG->click();
    QCOMPARE(p.dialogs.texts(), std::vector<std::string>{"フォーラム数が多すぎて処理できません"});
    QCOMPARE(p.quits, 1);
    QVERIFY(!fs::exists(p.state.table_path()));
  }

  void organizing_refused_while_the_terminal_runs() {
    test::TempDir dir;
    const std::string root = sample_tree(dir);
    Program p(root);
    p.w->cmdLOGMNG->click();
    p.terminal.set(true);
    p.w->cmdGO->click();
    QCOMPARE(p.dialogs.asked().size(), std::size_t{1});
    QCOMPARE(p.dialogs.asked()[0].text, std::string("NifTerm を終了してからログ整理して下さい"));
    QVERIFY(fs::exists(path_in(root, "FCOOK/ROOM01.TXT")));
    QVERIFY(!fs::exists(p.state.history_path()));
    QVERIFY(buttons_enabled(*p.w));
  }

  // 中止 and Esc during the run: asked for at the confirmation, the run
  // stops at its first safe point, archives nothing, says so, and the
  // window comes back with the button hidden.
  void stop_button_and_escape_stop_the_run() {
    for (bool escape : {false, true}) {
      test::TempDir dir;
      const std::string root = sample_tree(dir);
      Program p(root);
      p.w->cmdLOGMNG->click();
      p.state.FNAME_IN = false;
      bool shown = false;
      p.dialogs.on_ask = [&](std::string_view text) {
        if (text.find("ログ整理を開始します") == std::string_view::npos) return;
        shown = p.w->cmdSTOP->isVisible() && p.w->cmdSTOP->isEnabled();
        if (escape) {
          QTest::keyClick(p.w.get(), Qt::Key_Escape);
        } else {
          p.w->cmdSTOP->click();
        }
      };
      p.dialogs.answer(Answer::Ok);
      p.w->cmdGO->click();
      p.dialogs.on_ask = nullptr;
      QVERIFY(shown);
      QVERIFY2(p.status().rfind("ログ整理を中止しました（0 / ", 0) == 0,
               (std::string(escape ? "Esc: " : "中止: ") + p.status()).c_str());
      QVERIFY(!p.w->cmdSTOP->isVisible());
      QVERIFY(!p.w->barRUN->isVisible());
      QVERIFY(buttons_enabled(*p.w));
      QVERIFY(fs::exists(path_in(root, "FCOOK/ROOM01.TXT")));
      QVERIFY(!fs::exists(path_in(root, "FCOOK/FCOOK.LZH")));
      // The next run is not stopped by the last one's request.
      p.dialogs.answer(Answer::Ok);
      p.dialogs.set_fallback(Answer::Yes);
      p.w->cmdGO->click();
      QCOMPARE(p.status(), std::string("ログ整理終了しました"));
      QVERIFY(fs::exists(path_in(root, "FCOOK/FCOOK.LZH")));
    }
  }

  void history_menu_and_browse() {
    test::TempDir dir;
    Program p(dir.path());
    // No QOVRIM.LOG: the message, no window.
    p.w->mnuRIREKI->trigger();
    QCOMPARE(p.dialogs.asked().back().text, std::string("履歴はありません"));
    QCOMPARE(p.dialogs.asked().back().icon, Icon::Exclamation);

    // Browsing before a survey starts in LOGDIR; cancelling the file picker
    // shows the main window again. The mail view sets LOGKIND 2 first.
    std::vector<std::string> starts;
    std::vector<int> kinds;
    p.services.stand_ins.pick_file = [&](SharedState& s) {
      QVERIFY(!p.w->isVisible());
      QCOMPARE(s.FILEMODE, 0);
      starts.push_back(s.ARCDIR);
      kinds.push_back(s.LOGKIND);
      s.FILERESULT = CANCELLED;
    };
    p.w->cmdLOGVIEW->click();
    p.w->mnuMAILVIEW->trigger();
    QCOMPARE(starts, (std::vector<std::string>{dir.path(), dir.path()}));
    QCOMPARE(kinds, (std::vector<int>{0, 2}));
    QVERIFY(p.w->isVisible());
  }

  void sizes_and_names_show_whole() {
    // A forum made by hand: logs of 419,430,400 and 1,234,567,890 bytes
    // (sparse), closed-room and long names, a save folder longer than its
    // label.
    test::TempDir dir;
    const std::string d = dir.path();
    dir.write("FBIG/ROOM01.TXT", "");
    dir.write("FBIG/ROOM02.TXT", "");
    std::filesystem::resize_file(d + "/FBIG/ROOM01.TXT", 419430400);
    std::filesystem::resize_file(d + "/FBIG/ROOM02.TXT", 1234567890);
    dir.write("FBIG/ROOM03.TXT", "x");
    dir.write("FBIG/OR000123.TXT", "x");
    dir.write("HP/" + sj::sjis("ホーム会議室01.TXT"), "x");
    const std::string save = d + "/" + std::string(60, 'S');
    QVERIFY(!fs::make_folder(save));
    Program p(d);
    frmQOVRIM& w = *p.w;
    w.cmdLOGMNG->click();
    p.services.stand_ins.pick_directory = [&](SharedState& s) { s.PICKDIR = save; };
    w.cmdDIR->click();

    auto fits = [](QLabel* l) { return QFontMetrics(l->font()).horizontalAdvance(l->text()) <= l->contentsRect().width(); };
    const QString sizes[] = {u("419,430,400"), u("1,234,567,890"), u("1")};
    for (int i = 0; i < 3; ++i) {
      QCOMPARE(w.lblRLEN[i]->text(), sizes[i]);
      QVERIFY2(fits(w.lblRLEN[i]), qPrintable(sizes[i]));
    }
    // A name wider than its label ends in "…" and shows whole in its tooltip.
    auto fits_with_tooltip = [&](QLabel* l, const QString& whole) {
      QVERIFY2(fits(l), qPrintable(l->text()));
      QCOMPARE(l->toolTip(), whole);
    };
    const QChar ellipsis(0x2026);
    fits_with_tooltip(w.lblRNAME[3], u("OR000123.TXT"));  // 12 characters at 12 points do not fit
    QVERIFY2(w.lblRNAME[3]->text().endsWith(ellipsis), qPrintable(w.lblRNAME[3]->text()));
    fits_with_tooltip(w.lblCOPYDIR, QString::fromStdString(save));  // a folder is cut in its middle
    QVERIFY2(w.lblCOPYDIR->text().contains(ellipsis), qPrintable(w.lblCOPYDIR->text()));
    fits_with_tooltip(w.lblRNAME[0], u("ROOM01.TXT"));  // a room shows as ROOM and its number
    QCOMPARE(w.lblRNAME[0]->text(), u("ROOM01"));
    p.select_page(1);  // HP
    fits_with_tooltip(w.lblRNAME[0], u("ホーム会議室01.TXT"));
    QVERIFY2(w.lblRNAME[0]->text().endsWith(ellipsis), qPrintable(w.lblRNAME[0]->text()));
  }

  void archive_name_boxes_count_characters() {
    test::TempDir dir;
    for (int r = 10; r <= 20; ++r) dir.write(sj::sjis("日本語の長い名前です/ROOM") + std::to_string(r) + ".TXT", "x");
    Program p(dir.path());
    frmQOVRIM& w = *p.w;
    w.cmdLOGMNG->click();
    QCOMPARE(w.txtCFILE[0]->text(), u("日本語の長い名前"));  // the forum name's first 8 characters
    // Ten characters are refused whole, never cut; seven are taken and kept
    // through a page change.
    type_japanese(w.txtCFILE[0], u("雑談フォーラム"));
    QCOMPARE(w.txtCFILE[0]->text(), u("雑談フォーラム"));
    type_japanese(w.txtCFILE[1], u("日本語の長い名前です"));
    QCOMPARE(w.txtCFILE[1]->text(), QString());
    QCOMPARE(p.status(), std::string("ファイル名は8文字までです"));
    w.txtCFILE[1]->setText(u("AB"));
    w.txtCFILE[1]->setCursorPosition(1);
    QTest::keyClicks(w.txtCFILE[1], u(";"));
    QCOMPARE(w.txtCFILE[1]->text(), u("AB"));
    w.cmdBACK->click();
    QCOMPARE(p.state.CURPAGE, 2);
    w.cmdFRONT->click();
    QCOMPARE(w.txtCFILE[0]->text(), u("雑談フォーラム"));
    // A save folder the saved table cannot hold is refused where it is
    // chosen; the page keeps its folder.
    const QString before = w.lblCOPYDIR->toolTip();
    const std::string bad = fs::join(dir.path(), "SAVE;OLD");
    QVERIFY(!fs::make_folder(bad));
    p.services.stand_ins.pick_directory = [&](SharedState& s) { s.PICKDIR = bad; };
    w.cmdDIR->click();
    QCOMPARE(w.lblCOPYDIR->toolTip(), before);
    QVERIFY(p.dialogs.texts().back().rfind("このフォルダは保存ディレクトリにできません", 0) == 0);
  }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
