// The viewer window on its own: paging and its captions, plain mode, a file
// without messages, the splitter drops and the layout, the switch between
// tree and titles, the search and font dialogs.

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "fs/fs.h"
#include "shell/dialogs.h"
#include "shell/ui/pickers.h"
#include "shell/ui/qt_text.h"
#include "support/services_fixture.h"
#include "support/testing.h"
#include "text/cp932.h"
#include "viewer/log_fixture.h"
#include "viewer/log_index.h"
#include "viewer/ui/frmFONT.h"
#include "viewer/ui/frmLOGLIST.h"
#include "viewer/ui/frmSEARCH.h"

#include <QMouseEvent>
#include <QTimer>

using namespace qovrim;
using qovrim::ui::qu;

class LogListTest : public QObject {
  Q_OBJECT
 private slots:
  void pages_cycle_with_their_captions();
  void plain_mode_shows_lines_only();
  void file_without_messages_is_reported();
  void splitter_drops_and_resize();
  void font_names_folded_and_refused_when_not_cp932();
  void switching_lists_shows_the_selected_message();
  void search_dialog_escape_cancels();
  void top_list_settles_on_whole_rows();
  void long_line_marked_on_screen_copied_and_saved_whole();
  void keys_search_copy_save_and_close();
  void hit_highlights_the_matched_text();

 private:
  using Env = test::ServicesFixture;
  static void open(Env& env, const test::TempDir& dir, const std::string& file, int kind) {
    env.dialogs.set_fallback(Answer::Ok);
    env.state.LOGDIR = dir.path();
    env.state.VIEWFILE = file;
    env.state.ARCFILE = dir.file("ftest.lzh");
    env.state.LOGNAME = "R01_0615.LOG";
    env.state.LOGKIND = static_cast<std::int16_t>(kind);
    env.state.ACTIVATED = 0;
  }
};

void LogListTest::pages_cycle_with_their_captions() {
  test::TempDir dir;
  auto b = test::numbered_log(viewer::MAXMES + 1);
  Env env;
  open(env, dir, dir.write("big.txt", b.bytes()), 0);
  ui::frmLOGLIST v(env.state, env.services);
  v.show();
  QTRY_COMPARE(v.lstRES->count(), viewer::MAXMES);
  QCOMPARE(env.state.ACTIVATED, std::int16_t{1});
  QCOMPARE(v.lstTTL->count(), viewer::MAXMES);
  QCOMPARE(v.windowTitle(), ui::qs(dir.file("ftest.lzh") + "  R01_0615.LOG"));  // not upper-cased
  QVERIFY(v.mnuPAGE->isEnabled());
  QCOMPARE(v.mnuPAGE->text(), qu("次ﾍﾟｰｼﾞ(&P)"));
  QVERIFY(!v.mnuCOPY->isEnabled());
  v.lstRES->setCurrentRow(499);
  QCOMPARE(v.lstLOG->count(), 4);
  QVERIFY(v.mnuCOPY->isEnabled());

  v.mnuPAGE->trigger();
  QCOMPARE(v.lstRES->count(), 1);
  QCOMPARE(v.lstLOG->count(), 0);
  QCOMPARE(v.mnuPAGE->text(), qu("先頭ﾍﾟｰｼﾞ(&P)"));
  QVERIFY(v.mnuPAGE->isEnabled());
  v.lstRES->setCurrentRow(0);
  QCOMPARE(v.lstLOG->item(0)->text(), qu(b.headers()[viewer::MAXMES]));
  v.mnuPAGE->trigger();
  QCOMPARE(v.lstRES->count(), viewer::MAXMES);
  QCOMPARE(v.mnuPAGE->text(), qu("次ﾍﾟｰｼﾞ(&P)"));
  QVERIFY(env.dialogs.asked().empty());
}

void LogListTest::plain_mode_shows_lines_only() {
  test::TempDir dir;
  Env env;
  open(env, dir, dir.write("MAIL.TXT", sj::sjis("件名の行\r\n本文一\r\n本文二\r\n")), 2);
  ui::frmLOGLIST v(env.state, env.services);
  v.show();
  QTRY_COMPARE(v.lstLOG->count(), 2);
  QCOMPARE(v.lstTTL->count(), 1);
  QCOMPARE(v.lstRES->count(), 1);
  QCOMPARE(v.lstRES->item(0)->text(), qu("件名の行"));
  QVERIFY(v.mnuCOPY->isEnabled());
  // Clicking the top list shows nothing else.
  v.lstRES->setCurrentRow(0);
  QCOMPARE(v.lstLOG->item(0)->text(), qu("本文一"));
  // To the titles: row 0 - 1 does not exist, so nothing is selected there.
  v.mnuCHAIN->trigger();
  QVERIFY(v.lstTTL->selectedItems().isEmpty());
  v.lstTTL->setCurrentRow(0);
  v.mnuCHAIN->trigger();
  QCOMPARE(v.lstRES->currentRow(), 0);
  // No messages to search in.
  env.state.SEARCHWORD = sj::sjis("本文");
  v.mnuNEXT->trigger();
  QVERIFY(env.dialogs.was_asked("検索文字が見つかりませんでした"));
  QVERIFY(env.state.SEARCHWORD.empty());
}

void LogListTest::file_without_messages_is_reported() {
  test::TempDir dir;
  Env env;
  open(env, dir, dir.write("x.txt", sj::sjis("見出しのない文章\r\n二行目\r\n")), 0);
  ui::frmLOGLIST v(env.state, env.services);
  v.show();
  QTRY_VERIFY(env.dialogs.was_asked("ログが見つかりません"));
  QCOMPARE(v.lstRES->count(), 0);
  QVERIFY(!v.mnuPAGE->isEnabled());
}

// The top list shows whole rows only: nothing of a row hides under the bar.
static bool whole_rows(QListWidget* l) {
  int row = l->sizeHintForRow(0);
  return row > 0 && l->viewport()->height() % row == 0;
}

void LogListTest::splitter_drops_and_resize() {
  test::TempDir dir;
  Env env;
  open(env, dir, dir.write("s.txt", test::numbered_log(3).bytes()), 0);
  ui::frmLOGLIST v(env.state, env.services);
  v.resize(600, 450);
  v.show();
  QTRY_COMPARE(v.lstRES->count(), 3);
  const int row = v.lstRES->sizeHintForRow(0);
  int inner = v.lstTTL->height() + v.lstLOG->height();
  QVERIFY(v.lstTTL->height() <= inner / 3 && v.lstTTL->height() > inner / 3 - row);
  QVERIFY(whole_rows(v.lstRES));
  v.drop_on(v.lstRES, 50);
  const int dropped = v.lstTTL->height();
  QVERIFY(dropped <= 50 && dropped > 50 - row);
  QVERIFY(whole_rows(v.lstRES));
  QCOMPARE(v.lstLOG->y(), dropped);
  QCOMPARE(v.lstLOG->height(), inner - dropped);
  v.drop_on(v.lstLOG, 3 * row);
  QCOMPARE(v.lstRES->height(), dropped + 3 * row);
  const int split = v.lstRES->height();
  QCOMPARE(v.lstTTL->height(), split);
  QCOMPARE(v.lstLOG->y(), split);
  QCOMPARE(v.Picture1->y(), split - 3);
  QCOMPARE(v.Picture1->x(), -v.Picture1->width() / 3);
  v.drop_on(&v, 10);  // dropped elsewhere: nothing changes
  QCOMPARE(v.lstLOG->y(), split);
  // The bar dragged by the mouse and let go over the menu bar: the split
  // stays, the bar returns over it.
  auto mouse = [&](QEvent::Type type, QPoint in_window) {
    QPoint local = v.Picture1->mapFrom(&v, in_window);
    QMouseEvent e(type, local, v.mapToGlobal(in_window), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(v.Picture1, &e);
  };
  QPoint on_bar = v.Picture1->mapTo(&v, QPoint(v.Picture1->width() / 2, 1));
  mouse(QEvent::MouseButtonPress, on_bar);
  mouse(QEvent::MouseMove, QPoint(on_bar.x(), 5));
  mouse(QEvent::MouseButtonRelease, QPoint(on_bar.x(), 5));
  QCOMPARE(v.lstTTL->height(), split);
  QCOMPARE(v.lstLOG->y(), split);
  QCOMPARE(v.Picture1->y(), split - 3);
  v.resize(600, 480);
  QTRY_COMPARE(v.lstLOG->y(), v.lstTTL->height());
  inner = v.lstTTL->height() + v.lstLOG->height();
  QVERIFY(v.lstTTL->height() <= inner / 3 && v.lstTTL->height() > inner / 3 - row);
}

void LogListTest::top_list_settles_on_whole_rows() {
  // After each font change the split stays where it was, on whole rows of
  // the new font, in front whichever list is there.
  test::TempDir dir;
  Env env;
  open(env, dir, dir.write("s.txt", test::numbered_log(40).bytes()), 0);
  ui::frmLOGLIST v(env.state, env.services);
  v.resize(640, 480);
  v.show();
  QTRY_COMPARE(v.lstRES->count(), 40);
  for (double size : {9.0, 13.0, 10.5, 17.0, 21.0}) {
    const int before = v.lstTTL->height();
    v.change_font(QStringLiteral("VL Gothic"), size);
    QCOMPARE(v.lstRES->font().pointSizeF(), size);
    QCOMPARE(v.lstRES->height(), v.lstTTL->height());
    QListWidget* front = v.lstRES->isHidden() ? v.lstTTL : v.lstRES;
    QVERIFY2(whole_rows(front), qPrintable(QStringLiteral("size %1").arg(size)));
    QVERIFY(v.lstTTL->height() <= before && v.lstTTL->height() > before - v.lstRES->sizeHintForRow(0) - 2);
    QCOMPARE(v.lstLOG->y(), v.lstTTL->height());
    v.mnuCHAIN->trigger();
  }
}

void LogListTest::long_line_marked_on_screen_copied_and_saved_whole() {
  // A body line of 1.6 MB: the screen shows its start and says it goes
  // on; copy and save take it whole.
  test::TempDir dir;
  std::string body;
  for (int i = 0; i < 800000; ++i) body += "\x83\x41";  // ア
  body += "END";
  const std::string log = "00001/00001 XYZ01234  X\r\n(01)   96/06/01 21:05\r\n\r\n" + body + "\r\n";
  Env env;
  open(env, dir, dir.write("long.txt", log), 0);
  ui::frmLOGLIST v(env.state, env.services);
  v.show();
  QTRY_COMPARE(v.lstRES->count(), 1);
  v.lstRES->setCurrentRow(0);
  QCOMPARE(v.lstLOG->count(), 4);
  const QString shown = v.lstLOG->item(3)->text();
  QVERIFY(shown.size() < 4000);
  QVERIFY(shown.startsWith(QString(100, QChar(0x30A2))));
  QVERIFY(shown.contains(qu("1,600,003 バイト")));
  QVERIFY(v.lstLOG->item(3)->toolTip().contains(qu("1,600,003 バイト")));
  v.lstLOG->setCurrentRow(3);
  v.mnuCOPY->trigger();
  const QString clip = QGuiApplication::clipboard()->text();
  QCOMPARE(clip.indexOf(QStringLiteral("END")), 800000);
  env.state.OUTFILE.clear();
  env.services.stand_ins.pick_file = [&](SharedState& s) { s.OUTFILE = dir.file("MESSAGE.TXT"); };
  v.mnuHOZON->trigger();
  env.services.stand_ins.pick_file = {};
  QCOMPARE(test::slurp(dir.file("MESSAGE.TXT")), body + "\r\n");
}

void LogListTest::font_names_folded_and_refused_when_not_cp932() {
  QStringList got = ui::frmFONT::fold_names({QStringLiteral("VL Gothic"), QStringLiteral("@VL Gothic"),
                                              QStringLiteral("@IPAGothic"), QStringLiteral("DejaVu Sans")});
  QCOMPARE(got, (QStringList{QStringLiteral("DejaVu Sans"), QStringLiteral("IPAGothic"), QStringLiteral("VL Gothic")}));

  // A font whose name the settings file cannot hold is refused; nothing is written.
  test::TempDir dir;
  Env env;
  env.dialogs.set_fallback(Answer::Ok);
  env.state.LOGDIR = dir.path();
  ui::frmFONT dlg(env.state, env.services, nullptr, QFont(QStringLiteral("VL Gothic"), 12));
  dlg.cmbFontName->addItem(qu("한글 Font"));
  dlg.cmbFontName->setCurrentIndex(dlg.cmbFontName->count() - 1);
  dlg.txtFontSize->setText(QStringLiteral("12"));
  dlg.cmdOK->click();
  QVERIFY(env.dialogs.was_asked("Shift-JIS"));
  QVERIFY(dlg.FONTNAME.isEmpty());
  QVERIFY(!fs::exists(env.state.ini_path()));
}

void LogListTest::switching_lists_shows_the_selected_message() {
  // A search hit stands in the message list and the list in front follows
  // to its message; switching between the tree and the titles shows that
  // message again, from the row selected there.
  test::TempDir dir;
  auto b = test::numbered_log(4);
  Env env;
  open(env, dir, dir.write("s.txt", b.bytes()), 0);
  ui::frmLOGLIST v(env.state, env.services);
  v.show();
  QTRY_COMPARE(v.lstRES->count(), 4);
  v.lstRES->setCurrentRow(1);
  v.mnuCHAIN->trigger();  // to the titles: row 1 selected there
  QCOMPARE(v.lstTTL->currentRow(), 1);
  const struct {
    bool to_tree;
    std::size_t hit;  // the message the search finds
  } steps[] = {{true, 2}, {false, 3}};
  for (const auto& step : steps) {
    bool to_tree = step.to_tree;
    env.state.SEARCHWORD = sj::sjis(b.headers()[step.hit]).substr(0, 11);
    v.FIND_WORD();
    QVERIFY(v.lstLOG->count() > 0);
    QCOMPARE(v.lstLOG->item(0)->text(), qu(b.headers()[step.hit]));
    QListWidget* front = v.lstRES->isHidden() ? v.lstTTL : v.lstRES;
    QCOMPARE(front->currentItem()->data(Qt::UserRole).toInt(), static_cast<int>(step.hit) + 1);
    v.mnuCHAIN->trigger();
    QCOMPARE(v.lstRES->isHidden(), !to_tree);
    QCOMPARE(v.lstLOG->item(0)->text(), qu(b.headers()[step.hit]));
  }
  // The first title to the tree: its row is the tree's first.
  v.lstTTL->setCurrentRow(0);
  v.mnuCHAIN->trigger();
  QCOMPARE(v.lstRES->currentRow(), 0);
  QCOMPARE(v.lstLOG->item(0)->text(), qu(b.headers()[0]));
  QVERIFY(env.dialogs.asked().empty());
}

void LogListTest::search_dialog_escape_cancels() {
  // A text left from an earlier search is not searched for when the dialog
  // is left with Escape.
  test::TempDir dir;
  auto b = test::numbered_log(3);
  Env env;
  open(env, dir, dir.write("s.txt", b.bytes()), 0);
  ui::frmLOGLIST v(env.state, env.services);
  v.show();
  QTRY_COMPARE(v.lstRES->count(), 3);
  env.state.SEARCHWORD = sj::sjis(b.headers()[0]).substr(0, 11);
  auto* timer = new QTimer(&v);
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer] {
    if (auto* s = qobject_cast<ui::frmSEARCH*>(QApplication::activeModalWidget())) {
      timer->stop();
      QTest::keyClick(s, Qt::Key_Escape);
    }
  });
  timer->start();
  v.mnuSEARCH->trigger();
  QVERIFY(env.state.SEARCHWORD.empty());
  QCOMPARE(v.lstLOG->count(), 0);
  QVERIFY(env.dialogs.asked().empty());
}

namespace {

// Types `word` into the search dialog once it is in front, and confirms.
void answer_search(QObject* owner, const QString& word) {
  auto* timer = new QTimer(owner);
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, word] {
    if (auto* s = qobject_cast<ui::frmSEARCH*>(QApplication::activeModalWidget())) {
      timer->stop();
      s->txtWORD->setText(word);
      s->cmdOK->click();
    }
  });
  timer->start();
}

// The message list's row of the matched text: its text and the part marked.
QString marked(QListWidget* l, int row) {
  QListWidgetItem* it = l->item(row);
  QVariant start = it->data(Qt::UserRole + 1);
  if (!start.isValid()) return {};
  return it->text().mid(start.toInt(), it->data(Qt::UserRole + 2).toInt());
}

}  // namespace

void LogListTest::keys_search_copy_save_and_close() {
  test::TempDir dir;
  test::LogBuilder b;
  b.forum("00001", "00003", "一", "", {"東京の話"})
      .forum("00002", "00003", "二", "", {"大阪の話"})
      .forum("00003", "00003", "三", "", {"京都の話"});
  Env env;
  open(env, dir, dir.write("k.txt", b.bytes()), 0);
  ui::frmLOGLIST v(env.state, env.services);
  v.show();
  v.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&v));
  QTRY_COMPARE(v.lstRES->count(), 3);
  v.lstLOG->setFocus();
  // Offscreen, a closed modal dialog gives the activation back to no one.
  auto key = [&](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    if (QApplication::activeWindow() != &v) {
      v.activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(&v));
    }
    QTest::keyClick(v.lstLOG, k, m);
  };
  auto shown_message = [&] { return v.lstRES->currentItem() ? v.lstRES->currentItem()->data(Qt::UserRole).toInt() : 0; };

  answer_search(&v, qu("の話"));
  key(Qt::Key_F, Qt::ControlModifier);
  QCOMPARE(env.state.SEARCHWORD, sj::sjis("の話"));
  QCOMPARE(shown_message(), 1);
  QCOMPARE(v.lstLOG->currentRow(), 3);
  key(Qt::Key_F3);
  QCOMPARE(shown_message(), 2);
  key(Qt::Key_F3);
  QCOMPARE(shown_message(), 3);
  key(Qt::Key_F3, Qt::ShiftModifier);
  QCOMPARE(shown_message(), 2);
  key(Qt::Key_F3, Qt::ShiftModifier);
  QCOMPARE(shown_message(), 1);
  QCOMPARE(marked(v.lstLOG, 3), qu("の話"));
  QVERIFY(env.dialogs.asked().empty());

  // Copy: the selected line with this system's line end; save: CR LF.
  key(Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QGuiApplication::clipboard()->text(), qu("東京の話\n"));
  v.lstLOG->selectAll();
  key(Qt::Key_C, Qt::ControlModifier);
  QVERIFY(QGuiApplication::clipboard()->text().startsWith(qu(b.headers()[0] + "\n(01)")));
  QVERIFY(!QGuiApplication::clipboard()->text().contains(QLatin1Char('\r')));
  env.services.stand_ins.pick_file = [&](SharedState& s) { s.OUTFILE = dir.file("MESSAGE.TXT"); };
  key(Qt::Key_S, Qt::ControlModifier);
  env.services.stand_ins.pick_file = {};
  QCOMPARE(test::slurp(dir.file("MESSAGE.TXT")), b.bytes().substr(0, b.offsets()[1] - 1));  // message 1 as the file has it

  // Shift+F3 before the first hit: nothing found; then Ctrl+W closes.
  key(Qt::Key_F3, Qt::ShiftModifier);
  QVERIFY(env.dialogs.was_asked("検索文字が見つかりませんでした"));
  key(Qt::Key_W, Qt::ControlModifier);
  QVERIFY(!v.isVisible());

  // Escape closes too.
  Env env2;
  open(env2, dir, dir.file("k.txt"), 0);
  ui::frmLOGLIST w(env2.state, env2.services);
  w.show();
  QTRY_COMPARE(w.lstRES->count(), 3);
  QTest::keyClick(&w, Qt::Key_Escape);
  QVERIFY(!w.isVisible());
}

void LogListTest::hit_highlights_the_matched_text() {
  // A match inside a line, one across the join of two lines, and one far
  // into a line too long for the screen: only the matched text is marked.
  test::TempDir dir;
  std::string kata;
  for (int i = 0; i < 5000; ++i) kata += "\x83\x41";  // ア
  std::string log = sj::sjis("00001/00003 XYZ01234  X\r\n(01)   96/06/01 21:05\r\n\r\n前置き東京都の話\r\n") +
                    sj::sjis("00002/00003 XYZ01234  X\r\n(01)   96/06/01 21:05\r\n\r\n行末が大\r\n阪です\r\n") +
                    sj::sjis("00003/00003 XYZ01234  X\r\n(01)   96/06/01 21:05\r\n\r\n") + kata + sj::sjis("目印") +
                    kata + "\r\n";
  Env env;
  open(env, dir, dir.write("h.txt", log), 0);
  ui::frmLOGLIST v(env.state, env.services);
  v.resize(640, 480);
  v.show();
  QTRY_COMPARE(v.lstRES->count(), 3);

  struct Case {
    const char* word;
    int row;
    const char* first;   // marked in the row
    const char* second;  // marked in the next row ("" = none)
  };
  const Case cases[] = {{"東京都", 3, "東京都", ""}, {"大阪", 3, "大", "阪"}, {"目印", 3, "目印", ""}};
  for (const auto& c : cases) {
    answer_search(&v, qu(c.word));
    v.mnuSEARCH->trigger();
    QCOMPARE(v.lstLOG->currentRow(), c.row);
    QCOMPARE(marked(v.lstLOG, c.row), qu(c.first));
    if (v.lstLOG->count() > c.row + 1) QCOMPARE(marked(v.lstLOG, c.row + 1), qu(c.second));
    for (int r = 0; r < c.row; ++r) QVERIFY(marked(v.lstLOG, r).isEmpty());
  }
  // On screen: the row around the far hit begins with a mark of what is
  // left out; the hit colour stands behind the matched text only.
  QVERIFY(v.lstLOG->item(3)->text().startsWith(qu("… ")));
  v.lstLOG->clearSelection();
  answer_search(&v, qu("東京都"));
  v.mnuSEARCH->trigger();
  v.lstLOG->clearSelection();
  QTest::qWait(50);
  QImage image = v.lstLOG->viewport()->grab().toImage();
  const QRect hit_row = v.lstLOG->visualItemRect(v.lstLOG->item(3));
  int left = image.width(), right = -1;
  bool elsewhere = false;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (QColor(image.pixel(x, y)) != ui::frmLOGLIST::hit_colour()) continue;
      if (!hit_row.contains(x, y)) elsewhere = true;
      left = std::min(left, x);
      right = std::max(right, x);
    }
  }
  QVERIFY(!elsewhere);
  QVERIFY(right > left);
  // "前置き" comes before the mark, "の話" after it: three characters' worth.
  const QFontMetrics fm(v.lstLOG->font());
  QVERIFY(left >= fm.horizontalAdvance(qu("前置き")));
  QVERIFY(right - left < fm.horizontalAdvance(qu("東京都の")));
}

QTEST_MAIN(LogListTest)
#include "loglist_test.moc"
