// The index brought up to date after a run: with an index in the user's
// cache folder, refresh_search_index updates it in the background (its
// window shows the progress and closes itself); without one it does
// nothing. With QOVRIM_SCREENSHOTS set, the window is also saved as a
// picture into that folder.

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "search/index.h"
#include "search/search_fixture.h"
#include "search/ui/index_refresh.h"

using namespace qovrim;

class IndexRefreshTest : public QObject {
  Q_OBJECT
 private slots:
  void updates_an_existing_index_in_the_background();
};

namespace {

std::size_t hits(const std::string& file, const char* words) {
  search::Index index;
  if (index.open(file)) return 0;
  search::Query q;
  q.words = words;
  auto f = index.find(q);
  return f ? f->hits.size() : 0;
}

}  // namespace

void IndexRefreshTest::updates_an_existing_index_in_the_background() {
  test::LogFolder folder;
  test::TempDir cache{"qovrim-search-cache-"};
  qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(cache.path()));
  // No index yet: nothing is started, nothing is made.
  QVERIFY(ui::refresh_search_index(folder.logdir(), nullptr) == nullptr);
  QVERIFY(!std::filesystem::exists(cache.path() + "/qovrim"));

  const std::string file = search::default_index_path(folder.logdir());
  {
    search::Index index;
    QVERIFY(!index.open(file));
    QCOMPARE(search::update_log_folder(index, folder.logdir()).read, 4);
  }
  // What a run leaves: a new log.
  folder.dir.write("FORUM1/ROOM05.TXT", test::member_log(5, "神戸"));
  QCOMPARE(hits(file, "神戸"), std::size_t{0});

  QWidget parent;
  parent.show();
  QPointer<ui::frmINDEXUPD> w = ui::refresh_search_index(folder.logdir(), &parent);
  QVERIFY(w);
  QVERIFY(w->isVisible());
  QVERIFY(!w->isModal());
  QTRY_VERIFY_WITH_TIMEOUT(!w->summary().isEmpty(), 20000);
  QVERIFY2(w->summary().contains(QStringLiteral("1 件読み直し")), qPrintable(w->summary()));
  QVERIFY(!w->cmdSTOP->isEnabled());
  QCOMPARE(w->barINDEX->value(), w->barINDEX->maximum());
  QCOMPARE(hits(file, "神戸"), std::size_t{1});
  if (QByteArray shots = qgetenv("QOVRIM_SCREENSHOTS"); !shots.isEmpty())
    w->grab().save(QString::fromUtf8(shots) + "/search-index-refresh.png");
  // It closes itself and goes.
  QTRY_VERIFY_WITH_TIMEOUT(w.isNull(), 5000);
}

QTEST_MAIN(IndexRefreshTest)
#include "index_refresh_test.moc"
