// The browse loop end to end, offscreen: an archive made by the archiver,
// its contents window, extraction into a folder, the viewer with its tree,
// titles, search, copy, save and font, and the extracted copy removed.

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "engine/ui/browse.h"
#include "engine/ui/frmLOGFILE.h"
#include "fs/fs.h"
#include "lzh/api/busy_lock.h"
#include "lzh/api/lha_api.h"
#include "settings/profile.h"
#include "shell/dialogs.h"
#include "shell/ui/pickers.h"
#include "shell/ui/qt_text.h"
#include "support/services_fixture.h"
#include "support/testing.h"
#include "text/cp932.h"
#include "viewer/log_fixture.h"
#include "viewer/ui/frmFONT.h"
#include "viewer/ui/frmLOGLIST.h"
#include "viewer/ui/frmSEARCH.h"

using namespace qovrim;
using qovrim::ui::qu;

namespace {

// Is a window at work, in the middle of a handler, with the hourglass on?
// The viewer lets pending events run once while it reads a page; a check
// run from there would wait for lists that the read below it has yet to
// fill.
bool window_at_work() {
  const QCursor* c = QApplication::overrideCursor();
  return c && c->shape() == Qt::WaitCursor;
}

// Runs `act` once a modal window of type T is in front and not at work.
// When a check in it failed, the window is closed, so that a failing test
// ends instead of leaving a modal window waiting.
template <class T>
void when_modal(std::function<void(T*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (window_at_work()) return;
    if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      QPointer<T> guard(w);
      act(w);
      if (QTest::currentTestFailed() && guard && guard->isVisible()) static_cast<QDialog*>(guard.data())->reject();
    }
  });
  timer->start();
}

// With QOVRIM_SHOT_DIR set (scripts/screenshots/viewer.sh), the windows
// are saved as pictures on the way.
void shot(QWidget* w, const char* name) {
  QByteArray dir = qgetenv("QOVRIM_SHOT_DIR");
  if (dir.isEmpty()) return;
  QTest::qWait(200);
  w->grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QLatin1String(name));
}

std::string sjis_row(QListWidget* l, int r) { return ui::to_sjis(l->item(r)->text()).value_or("?"); }

// What the contents window is opened with: the shared state naming the
// archive, scripted dialogs and fixed services.
struct ContentsWindowEnv : test::ServicesFixture {
  ContentsWindowEnv(const std::string& logdir, const std::string& archive) {
    state.LOGDIR = logdir;
    state.ARCFILE = archive;
  }
};

}  // namespace

class BrowseTest : public QObject {
  Q_OBJECT
 private slots:
  void archive_is_listed_viewed_and_cleaned_up();
  void listing_keeps_only_log_members();
  void an_archive_of_many_logs_is_listed_whole();
  void japanese_names_keep_the_columns_in_line();
  void a_busy_archiver_is_reported();
  void view_without_a_choice_and_the_close_keys();
  void extracting_over_a_file_asks_first();
};

namespace {

// A contents window's surroundings for an archive in a test folder.
struct Env : ContentsWindowEnv {
  Env(const test::TempDir& dir, const std::string& archive) : ContentsWindowEnv(dir.path(), archive) {}
};

// An archive of one log, made by the archiver, in `dir`.
std::string one_log_archive(const test::TempDir& dir) {
  qputenv("QOVRIM_LHA_LOCK", QByteArray::fromStdString(dir.file("lha.lock")));
  const std::string archive = dir.file("Fone.lzh");
  std::string buf(80, ' ');
  if (lzh::LHA("a " + archive + " " + dir.write("R01_0614.LOG", "x\r\n"), buf, 80) != 0) return {};
  return archive;
}

}  // namespace

void BrowseTest::view_without_a_choice_and_the_close_keys() {
  test::TempDir dir;
  Env env(dir, one_log_archive(dir));
  QVERIFY(!env.state.ARCFILE.empty());
  for (bool ctrl_w : {true, false}) {
    ui::frmLOGFILE w(env.state, env.services);
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QCOMPARE(w.List1->count(), 1);
    w.List1->clearSelection();
    w.cmdGO->click();
    QCOMPARE(w.lblMSG->text(), qu("閲覧するログを選んでください"));
    QVERIFY(w.isVisible());
    env.state.VIEWRESULT = 0;
    if (ctrl_w)
      QTest::keyClick(&w, Qt::Key_W, Qt::ControlModifier);
    else
      QTest::keyClick(&w, Qt::Key_Escape);
    QVERIFY(!w.isVisible());
    QCOMPARE(env.state.VIEWRESULT, CANCELLED);
  }
}

void BrowseTest::japanese_names_keep_the_columns_in_line() {
  // Listing lines as the archiver writes them: the name column padded to
  // twelve characters, so a double-byte name is wider on screen.
  auto line = [](const std::string& shown, std::size_t chars, const std::string& size, std::string full = {}) {
    if (full.empty()) full = shown;
    return "  " + sj::sjis(shown) + std::string(12 - chars, ' ') + " " + std::string(13 - size.size(), ' ') + size +
           "  45.0% -lh5- 1996-06-14  21:05 1A2B " + sj::sjis(full) + "\n";
  };
  const std::string listing = line("R01_0614.LOG", 12, "1234") + line("日本語ログ.LOG", 9, "56") +
                              line("ﾛｸﾞ.TXT", 7, "789012") +
                              line("長い名前の会議室です.L", 12, "3", "長い名前の会議室です.LOG");
  auto e = ui::log_entries(listing);
  QCOMPARE(e.size(), std::size_t{4});
  // The list's font gives a double-byte character two columns and every
  // other one column: a CP932 text's columns are its bytes.
  const std::size_t widest = 10 * 2 + 2;  // the last name's columns
  const std::size_t size_end = 2 + widest + 14;
  for (const auto& entry : e) {
    QCOMPARE(entry.name_width, widest);
    QCOMPARE(entry.text.find("1996-06-14"), size_end + 2);
    QVERIFY(entry.text[size_end - 1] != ' ');  // every size ends in the same column
    QCOMPARE(entry.text[size_end], ' ');
  }
  QCOMPARE(e[2].text.substr(0, 2 + widest), "  " + sj::sjis("ﾛｸﾞ.TXT") + std::string(widest - 7, ' '));
  QCOMPARE(e[3].member, sj::sjis("長い名前の会議室です.LOG"));

  // The window over a real archive: headings over the columns.
  test::TempDir dir;
  qputenv("QOVRIM_LHA_LOCK", QByteArray::fromStdString(dir.file("lha.lock")));
  const std::string archive = dir.file("FJAPAN.LZH");
  for (const char* name : {"R01_0614.LOG", "日本語ログ.LOG", "ﾛｸﾞ.TXT"}) {
    std::string buf(80, ' ');
    QCOMPARE(lzh::LHA("a " + archive + " " + dir.write(sj::sjis(name), sj::sjis("本文\r\n")), buf, 80), 0);
  }
  Env env(dir, archive);
  ui::frmLOGFILE w(env.state, env.services);
  QCOMPARE(w.List1->count(), 3);
  QCOMPARE(ui::to_sjis(w.List1->item(1)->text()).value_or("").find("1996"),
           ui::to_sjis(w.List1->item(0)->text()).value_or("").find("1996"));
  w.show();
  shot(&w, "frmLOGFILE-japanese.png");
}

void BrowseTest::a_busy_archiver_is_reported() {
  // Another program holds the archiver while the window opens, then while
  // a member is to be viewed: the message line says so each time.
  test::TempDir dir;
  Env env(dir, one_log_archive(dir));
  QVERIFY(!env.state.ARCFILE.empty());
  env.state.WORKDIR = dir.path() + "/";
  // The message names the program holding the archiver: this test.
  const QString busy = qu("qt_engine_ui_browse_test (PID " + std::to_string(QCoreApplication::applicationPid()) +
                          ") が書庫を使用中です。しばらくしてから実行してください");
  {
    lzh::BusyLock held;
    QVERIFY(held.acquire(1000));
    ui::frmLOGFILE w(env.state, env.services);
    QCOMPARE(w.List1->count(), 0);
    QCOMPARE(w.lblMSG->text(), busy);
  }
  ui::frmLOGFILE w(env.state, env.services);
  QCOMPARE(w.List1->count(), 1);
  w.List1->setCurrentRow(0);
  lzh::BusyLock held;
  QVERIFY(held.acquire(1000));
  w.cmdGO->click();
  QCOMPARE(w.lblMSG->text(), busy);
  QCOMPARE(env.state.VIEWRESULT, std::int16_t{0});
}

void BrowseTest::an_archive_of_many_logs_is_listed_whole() {
  // Years of runs gather hundreds of dated members in one forum archive:
  // more than one listing buffer holds.
  test::TempDir dir;
  qputenv("QOVRIM_LHA_LOCK", QByteArray::fromStdString(dir.file("lha.lock")));
  const std::string archive = dir.file("FMANY.LZH");
  const int members = 600;
  for (int i = 0; i < members; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "R%02d_%04d.LOG", i / 100, i % 100 + 101);
    std::string buf(80, ' ');
    QCOMPARE(lzh::LHA("a " + archive + " " + dir.write(name, "x\r\n"), buf, 80), 0);
  }
  ContentsWindowEnv env(dir.path(), archive);
  ui::frmLOGFILE w(env.state, env.services);
  QCOMPARE(w.List1->count(), members);
  QVERIFY(w.List1->item(members - 1)->text().contains(QStringLiteral("R05_0200.LOG")));
}

void BrowseTest::listing_keeps_only_log_members() {
  // Columns as the archiver lists them: name 3-14, size 16-28, ratio, method, date 43-59, CRC, full name.
  auto line = [](std::string name, std::string size) {
    std::string shown = name.size() > 12 ? name.substr(0, 12) : name + std::string(12 - name.size(), ' ');
    return "  " + shown + " " + std::string(13 - size.size(), ' ') + size + "  45.0% -lh5- 1996-06-14  21:05 1A2B " +
           name;
  };
  const std::string listing = line("R01_0614.LOG", "1234") + "\n" + line("ROOMLIST.DAT", "99") + "\n" +
                              line("OLD.LZH", "500") + "\n" + line("NOTE.TXT.BAK", "12") + "\n" +
                              line("LONGNAME_ROOM.LOG", "7") + "\n" +
                              line("R01_0615.LOG", "10");  // no line feed after it: not a line
  auto e = ui::log_entries(listing);
  QCOMPARE(e.size(), std::size_t{3});
  QCOMPARE(e[0].text, std::string("  R01_0614.LOG          1234  1996-06-14  21:05"));
  QCOMPARE(e[0].member, std::string("R01_0614.LOG"));
  QCOMPARE(e[1].member, std::string("NOTE.TXT.BAK"));
  QCOMPARE(e[2].member, std::string("LONGNAME_ROOM.LOG"));  // the whole name, not the cut column
}

void BrowseTest::archive_is_listed_viewed_and_cleaned_up() {
  test::TempDir dir;
  // Its own archiver lock: another program's command must not make it busy.
  qputenv("QOVRIM_LHA_LOCK", QByteArray::fromStdString(dir.file("lha.lock")));
  test::LogBuilder b;
  b.line("取り込み開始")
      .forum("00001", "00005", "東京の話", "", {"東京はどうですか", "最終行の目印"})
      .forum("00002", "00005", "大阪の話", "", {"大阪です"})
      .forum("00003", "00005", "Re:東京の話", "00001", {"東京も良いです"})
      .forum("00004", "00005", "Re:Re:東京の話", "00003", {"そうですね"})
      .forum("00005", "00005", "Re:東京の話", "00001", {"私も東京です"});
  dir.write("R01_0614.LOG", sj::sjis("00001/00001 X 別の日\r\n(01)   96/06/14 21:05\r\n本文\r\n"));
  dir.write("R01_0615.LOG", b.bytes());
  dir.write("ROOMLIST.DAT", "01 ROOM\r\n");
  std::string archive = dir.file("FTEST.LZH");
  for (const char* f : {"R01_0614.LOG", "R01_0615.LOG", "ROOMLIST.DAT"}) {
    std::string buf(80, ' ');
    QCOMPARE(lzh::LHA("a " + archive + " " + dir.file(f), buf, 80), 0);
  }
  QVERIFY(!fs::make_folder(dir.file("work")));
  QVERIFY(!fs::make_folder(dir.file("out")));
  const std::string work = dir.file("work") + "/";

  SharedState state;
  state.LOGDIR = dir.path();
  state.LOGKIND = 1;  // the last kind used; the contents window shows it and the user changes it
  ScriptedDialogs dialogs;
  dialogs.set_fallback(Answer::Ok);
  FixedClock clock("1996-06-20", "12:00:00");
  FixedTerminalProbe probe(false);
  Services services{dialogs, clock, probe};

  int archive_picks = 0;
  services.stand_ins.pick_file = [&](SharedState& s) {
    if (s.FILEMODE == 1) {
      QCOMPARE(s.OUTNAME, std::string("MESSAGE.TXT"));
      s.OUTFILE = dir.file("MESSAGE.TXT");
      return;
    }
    QCOMPARE(s.ARCDIR, dir.path());
    if (++archive_picks == 1) {
      s.ARCFILE = archive;
      s.WORKDIR = work;
    } else {
      s.FILERESULT = CANCELLED;
    }
  };
  services.stand_ins.pick_directory = [&](SharedState& s) {
    QCOMPARE(s.PICKDIR, dir.path());
    s.PICKDIR = dir.file("out");
  };

  std::string viewed;
  bool viewer_done = false, second_list = false;
  when_modal<ui::frmLOGFILE>([&](ui::frmLOGFILE* w) {
    QCOMPARE(w->List1->count(), 2);
    QCOMPARE(w->lblMSG->text(), qu(" 2件あります"));
    QVERIFY(w->optFHM[1]->isChecked());
    w->List1->setCurrentRow(0);
    w->cmdEXTRACT->click();
    QCOMPARE(w->lblMSG->text(), qu("解凍終了しました"));
    QVERIFY(fs::is_file(dir.file("out/R01_0614.LOG")));
    w->optFHM[0]->click();
    QCOMPARE(state.LOGKIND, std::int16_t{0});
    w->List1->setCurrentRow(1);
    shot(w, "frmLOGFILE.png");

    when_modal<ui::frmLOGLIST>([&](ui::frmLOGLIST* v) {
      QTRY_COMPARE_WITH_TIMEOUT(v->lstRES->count(), 5, 30000);  // a loaded machine reads slowly
      viewed = state.VIEWFILE;
      QVERIFY(fs::is_file(viewed));
      QVERIFY(fs::parent(viewed) != fs::parent(work + "x"));  // inside a private folder of WORKDIR
      QCOMPARE(v->windowTitle(), ui::qs(archive + "  R01_0615.LOG"));  // the path as the disk has it
      QVERIFY(!v->mnuPAGE->isEnabled());
      QVERIFY(v->mnuCHAIN->isChecked());
      QVERIFY(!v->lstRES->isHidden());
      // The tree: replies under message 1, the reply to a reply two levels
      // down with a "|" running on to its parent's later sibling.
      const int order[] = {1, 3, 4, 5, 2};
      for (int r = 0; r < 5; ++r) QCOMPARE(v->lstRES->item(r)->data(Qt::UserRole).toInt(), order[r]);
      QVERIFY(sjis_row(v->lstRES, 2).rfind("  | +00004/00005", 0) == 0);
      QVERIFY(sjis_row(v->lstRES, 3).rfind("  +00005/00005", 0) == 0);

      v->lstRES->setCurrentRow(1);
      QCOMPARE(v->lstLOG->count(), 4);
      QCOMPARE(v->lstLOG->item(3)->text(), qu("東京も良いです"));
      shot(v, "frmLOGLIST-tree.png");
      // To the titles: the same message selected there.
      v->mnuCHAIN->trigger();
      QVERIFY(!v->lstTTL->isHidden());
      QVERIFY(v->lstRES->isHidden());
      QCOMPARE(v->lstTTL->currentRow(), 2);
      QVERIFY(sjis_row(v->lstTTL, 2).rfind("+ 00003 ABC01234", 0) == 0);
      v->lstTTL->setCurrentRow(3);
      v->mnuCHAIN->trigger();
      QVERIFY(!v->lstRES->isHidden());
      QCOMPARE(v->lstRES->currentRow(), 2);

      // Search: a hit in a message's last line, then search-next to the end.
      when_modal<ui::frmSEARCH>([&](ui::frmSEARCH* s) {
        s->txtWORD->setText(qu("目印"));
        s->cmdOK->click();
      });
      v->mnuSEARCH->trigger();
      QCOMPARE(state.SEARCHWORD, sj::sjis("目印"));
      QCOMPARE(v->lstLOG->count(), 5);
      QCOMPARE(v->lstLOG->currentRow(), 4);
      QVERIFY(v->lstLOG->item(4)->isSelected());
      shot(v, "frmLOGLIST-search.png");
      QCOMPARE(v->lstRES->currentRow(), 0);  // the tree follows to the message found
      v->mnuNEXT->trigger();
      QVERIFY(dialogs.was_asked("検索文字が見つかりませんでした"));
      QVERIFY(state.SEARCHWORD.empty());
      QCOMPARE(v->lstLOG->count(), 0);
      // A click on the tree row still selected shows its message again.
      QTest::mouseClick(v->lstRES->viewport(), Qt::LeftButton, {},
                        v->lstRES->visualItemRect(v->lstRES->item(0)).center());
      QCOMPARE(v->lstLOG->count(), 5);
      QCOMPARE(v->lstLOG->item(3)->text(), qu("東京はどうですか"));

      // Copy and save: all rows, or only the selected ones.
      v->lstRES->setCurrentRow(0);
      QCOMPARE(v->lstLOG->count(), 5);
      v->lstLOG->clearSelection();
      v->mnuCOPY->trigger();
      QString clip = QGuiApplication::clipboard()->text();
      QVERIFY(clip.startsWith(qu("00001/00005 ABC01234")));
      QVERIFY(clip.endsWith(qu("最終行の目印\n")));  // this system's line ends
      QVERIFY(!clip.contains(QLatin1Char('\r')));
      v->lstLOG->setCurrentRow(3);
      v->mnuHOZON->trigger();
      QCOMPARE(test::slurp(dir.file("MESSAGE.TXT")), sj::sjis("東京はどうですか\r\n"));
      QCOMPARE(state.FILEMODE, std::int16_t{0});

      // Font: size 10.5 now, written to QOVRIM.INI.
      when_modal<ui::frmFONT>([&](ui::frmFONT* f) {
        QVERIFY(f->cmbFontName->count() > 0);
        int i = f->cmbFontName->findText(QStringLiteral("VL Gothic"));
        QVERIFY(i >= 0);
        f->cmbFontName->setCurrentIndex(i);
        f->txtFontSize->setText(QStringLiteral("abc"));
        f->cmdOK->click();
        QVERIFY(f->isVisible());  // refused: the dialog stays
        f->txtFontSize->setText(QStringLiteral("10.5"));
        f->cmdOK->click();
      });
      v->mnuFONT->trigger();
      QCOMPARE(v->lstLOG->font().pointSizeF(), 10.5);
      QCOMPARE(v->lstTTL->font().family(), QStringLiteral("VL Gothic"));
      QCOMPARE(settings::read_text("Font", "FontSize", "", state.ini_path()), std::string("10.5"));
      QCOMPARE(settings::read_int("Font", "Fontsize", 0, state.ini_path()), 10);
      viewer_done = true;
      v->mnuEXIT->trigger();
    });
    w->cmdGO->click();
  });

  // Back in the contents window after the viewer: the copy is gone.
  QTimer::singleShot(0, [&] {
    auto* t = new QTimer;
    t->setInterval(20);
    QObject::connect(t, &QTimer::timeout, [&, t] {
      if (!viewer_done && !QTest::currentTestFailed()) return;
      auto* w = qobject_cast<ui::frmLOGFILE*>(QApplication::activeModalWidget());
      if (!w) return;
      t->stop();
      t->deleteLater();
      if (QTest::currentTestFailed()) {
        w->cmdEXIT->click();
        return;
      }
      second_list = true;
      [&] {
        QVERIFY(!viewed.empty());
        QVERIFY(!fs::exists(viewed));
        QVERIFY(!fs::exists(fs::parent(viewed)));
        QCOMPARE(fs::list(work, "*", fs::EntryKind::Folders).names.size(), std::size_t{0});
        // A new viewer reads the saved font size back as an integer.
        ui::frmLOGLIST fresh(state, services);
        QCOMPARE(fresh.lstTTL->font().pointSizeF(), 10.0);
      }();
      w->cmdEXIT->click();
    });
    t->start();
  });

  QWidget main_window;
  main_window.show();
  ui::run_browse_loop(state, services, &main_window);
  QVERIFY(viewer_done);
  QVERIFY(second_list);
  QCOMPARE(archive_picks, 2);
  QVERIFY(main_window.isVisible());
  QVERIFY(fs::is_file(dir.file("MESSAGE.TXT")));
}

void BrowseTest::extracting_over_a_file_asks_first() {
  test::TempDir dir;
  qputenv("QOVRIM_LHA_LOCK", QByteArray::fromStdString(dir.file("lha.lock")));
  const std::string archive = dir.file("FASK.LZH");
  std::string buf(80, ' ');
  QCOMPARE(lzh::LHA("a " + archive + " " + dir.write("R01_0614.LOG", "archived\r\n"), buf, 80), 0);
  QVERIFY(!fs::make_folder(dir.file("out")));
  ContentsWindowEnv env(dir.path(), archive);
  SharedState& state = env.state;
  ScriptedDialogs& dialogs = env.dialogs;
  Services& services = env.services;
  services.stand_ins.pick_directory = [&](SharedState& s) { s.PICKDIR = dir.file("out"); };
  ui::frmLOGFILE w(state, services);
  w.List1->setCurrentRow(0);
  struct Case {
    Answer answer;
    const char* after;
    const char* message;
  };
  const Case cases[] = {{Answer::No, "mine", "解凍しませんでした"},
                        {Answer::Cancel, "mine", ""},
                        {Answer::Yes, "archived\r\n", "解凍終了しました"}};
  for (const auto& c : cases) {
    dir.write("out/R01_0614.LOG", "mine");
    dialogs.answer(c.answer);
    w.cmdEXTRACT->click();
    QVERIFY(dialogs.was_asked("同じ名前のファイルがあります"));
    QCOMPARE(dialogs.asked().back().buttons, Buttons::YesNoCancel);
    QCOMPARE(fs::read_all(dir.file("out/R01_0614.LOG")).value, std::optional<std::string>(c.after));
    QCOMPARE(w.lblMSG->text(), qu(c.message));
  }
  services.stand_ins.pick_directory = {};
  // An archive that cannot be read says why.
  state.ARCFILE = dir.write("JUNK.LZH", std::string(300, 'Z'));
  ui::frmLOGFILE junk(state, services);
  QCOMPARE(junk.lblMSG->text(), qu("ファイルが参照出来ません（書庫ではありません）"));
  shot(&junk, "frmLOGFILE-unreadable.png");
}

QTEST_MAIN(BrowseTest)
#include "browse_test.moc"
