// What the start-up adds around the main window: an archive named at start
// or dropped on the window opens in the contents window, and the check for
// a Japanese font stays quiet where one is installed.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QListWidget>
#include <QMimeData>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <functional>

#include "app/ui/start_up.h"
#include "engine/ui/browse.h"
#include "engine/ui/frmLOGFILE.h"
#include "fs/fs.h"
#include "lzh/api/lha_api.h"
#include "shell/dialogs.h"
#include "shell/services.h"
#include "support/testing.h"

using namespace qovrim;

namespace {

// Sends a drag of `urls` over `w` and, when it is taken, the drop; returns
// whether the drag was taken.
bool drag_and_drop(QWidget* w, const QList<QUrl>& urls) {
  QMimeData mime;
  mime.setUrls(urls);
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &drop);
  return drop.isAccepted();
}

}  // namespace

class StartUpTest : public QObject {
  Q_OBJECT

 private slots:
  void an_existing_file_is_an_archive_argument() {
    test::TempDir dir;
    dir.write("FCOOK.LZH", "x");
    dir.write("LOG/ROOM01.TXT", "x");
    QVERIFY(ui::names_an_archive(QString::fromStdString(dir.file("FCOOK.LZH"))));
    QVERIFY(!ui::names_an_archive(QString::fromStdString(dir.file("LOG"))));
    QVERIFY(!ui::names_an_archive(QString::fromStdString(dir.file("GONE.LZH"))));
    QVERIFY(!ui::names_an_archive(QString()));
  }

  // One local file dropped opens the contents window on it, its members
  // extracted into the temporary folder; folders, several files and
  // non-local addresses are not taken.
  void a_dropped_archive_opens_in_the_contents_window() {
    test::TempDir dir;
    qputenv("QOVRIM_LHA_LOCK", QByteArray::fromStdString(dir.file("lha.lock")));
    qputenv("TEMP", QByteArray::fromStdString(dir.file("TEMP")));
    QVERIFY(!fs::make_folder(dir.file("TEMP")));
    const std::string archive = dir.file("SAVE/FCOOK.LZH");
    std::string buf(80, ' ');
    QVERIFY(!fs::make_folder(dir.file("SAVE")));
    QCOMPARE(lzh::LHA("a " + archive + " " + dir.write("R01_0614.LOG", "x\r\n"), buf, 80), 0);

    SharedState state;
    state.LOGDIR = dir.path();
    ScriptedDialogs dialogs;
    FixedClock clock("1996-06-20", "12:00:00");
    FixedTerminalProbe probe(false);
    Services services{dialogs, clock, probe};
    QWidget window;
    window.show();
    std::vector<std::string> opened;
    ui::accept_archive_drops(&window, dialogs, [&](const std::string& path) {
      opened.push_back(path);
      ui::view_archive(state, services, &window, path);
    });

    QUrl file = QUrl::fromLocalFile(QString::fromStdString(archive));
    QVERIFY(!drag_and_drop(&window, {QUrl::fromLocalFile(QString::fromStdString(dir.file("SAVE")))}));
    QVERIFY(!drag_and_drop(&window, {file, file}));
    QVERIFY(!drag_and_drop(&window, {QUrl(QStringLiteral("https://example.org/FCOOK.LZH"))}));
    QVERIFY(opened.empty());

    int members = -1;
    bool hidden = false;
    auto* timer = new QTimer(this);
    timer->setInterval(20);
    connect(timer, &QTimer::timeout, [&] {
      if (auto* w = qobject_cast<ui::frmLOGFILE*>(QApplication::activeModalWidget())) {
        timer->stop();
        members = w->List1->count();
        hidden = !window.isVisible();
        static_cast<QDialog*>(w)->reject();
      }
    });
    timer->start();
    QVERIFY(drag_and_drop(&window, {file}));
    QCOMPARE(opened, std::vector<std::string>{archive});
    QCOMPARE(members, 1);
    QVERIFY(hidden);              // the main window steps aside while the archive is open
    QVERIFY(window.isVisible());  // and comes back
    QCOMPARE(state.ARCFILE, archive);
    QCOMPARE(state.ARCDIR, dir.file("SAVE"));
    QCOMPARE(state.WORKDIR, dir.file("TEMP") + "/");
    QVERIFY(dialogs.asked().empty());
    qunsetenv("TEMP");
  }

  void no_warning_where_a_japanese_font_is_installed() {
    QCOMPARE(ui::japanese_font_problem(), std::string());
    ScriptedDialogs dialogs;
    QVERIFY(!ui::warn_about_japanese_fonts(dialogs));
    QVERIFY(dialogs.asked().empty());
  }
};

QTEST_MAIN(StartUpTest)
#include "start_up_test.moc"
