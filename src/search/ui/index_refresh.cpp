/*
 * Updates the search index on a worker thread behind a small progress window, and supplies the
 * update routine and the damaged-archive text that the search window uses too.
 * refresh_search_index() creates the window if an index file exists; the constructor starts the
 * thread, which calls update_index_file() and sends progress and a summary back as signals. The
 * window's thread asks it to stop through the atomic cancel_, and the destructor waits for it.
 */
#include "search/ui/index_refresh.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <filesystem>

#include "fs/fs.h"
#include "search/index.h"
#include "shell/ui/fonts.h"
#include "shell/ui/qt_text.h"

namespace qovrim::ui {

frmINDEXUPD::frmINDEXUPD(std::string logdir, std::string index_path, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("検索索引の更新"));
  setFont(gothic_font(9));
  setModal(false);
  lblMSG = new QLabel(QStringLiteral("検索索引を更新しています"));
  lblMSG->setMinimumWidth(320);
  barINDEX = new QProgressBar;
  barINDEX->setRange(0, 1000);
  cmdSTOP = new QPushButton(QStringLiteral("中止(&C)"));
  auto* row = new QHBoxLayout;
  row->addWidget(barINDEX, 1);
  row->addWidget(cmdSTOP);
  auto* v = new QVBoxLayout(this);
  v->addWidget(lblMSG);
  v->addLayout(row);

  connect(cmdSTOP, &QPushButton::clicked, this, [this] {
    cancel_ = true;
    cmdSTOP->setEnabled(false);
  });
  connect(this, &frmINDEXUPD::progress, this, [this](qint64 done, qint64 total, const QString& name) {
    // Thousandths of the total, matching the range set above; a total of 0 counts as complete.
    barINDEX->setValue(total > 0 ? static_cast<int>(done * 1000 / total) : 1000);
    if (!name.isEmpty()) lblMSG->setText(QStringLiteral("検索索引を更新しています: ") + name);
  });
  connect(this, &frmINDEXUPD::finished_update, this, [this](const QString& s) {
    summary_ = s;
    lblMSG->setText(s);
    barINDEX->setValue(1000);
    cmdSTOP->setEnabled(false);
  });

  // Must come before the thread is made, because logdir is moved into it.
  if (index_path.empty()) index_path = search::default_index_path(logdir);
  // Started last, when the widgets and connections it reports to exist.
  worker_ = std::thread([this, logdir = std::move(logdir), path = std::move(index_path)] {
    search::UpdateReport r;
    QString s = update_index_file(
        path, logdir, [this](qint64 done, qint64 total, const QString& name) { emit progress(done, total, name); },
        &cancel_, r);
    if (s.isEmpty())
      s = (r.cancelled ? QStringLiteral("検索索引の更新を中止しました")
                       : QStringLiteral("検索索引を更新しました（%1 件読み直し、%2 件削除）").arg(r.read).arg(r.removed)) +
          damaged_archives_text(r);
    done_ = true;
    emit finished_update(s);
  });
}

QString update_index_file(const std::string& path, const std::string& logdir,
                          const std::function<void(qint64, qint64, QString)>& progress,
                          const std::atomic<bool>* cancel, search::UpdateReport& report) {
  // The worker has its own connection to the index; a window open meanwhile
  // keeps searching what is there.
  search::Index index;
  if (auto e = index.open(path)) return qu(e.message);
  report = search::update_log_folder(
      index, logdir,
      [&progress](std::int64_t done, std::int64_t total, const std::string& name) {
        progress(done, total, qs(fs::file_name(name)));
      },
      cancel);
  // `report` has been replaced by now, so the caller still has it beside the error text.
  if (report.error) return qu(report.error.message);
  return {};
}

QString damaged_archives_text(const search::UpdateReport& report) {
  QString s;
  for (const std::string& d : report.damaged) s += QStringLiteral("　壊れたアーカイブ: ") + qu(d);
  return s;
}

frmINDEXUPD::~frmINDEXUPD() {
  // Raised before the join so that closing the window mid-update does not wait for the whole run.
  // The thread must be joined because it uses this object.
  cancel_ = true;
  if (worker_.joinable()) worker_.join();
}

frmINDEXUPD* refresh_search_index(const std::string& logdir, QWidget* parent) {
  std::string path = search::default_index_path(logdir);
  std::error_code ec;
  // With the error code passed, a failing check yields false instead of an exception and counts as
  // no index.
  if (!std::filesystem::exists(path, ec)) return nullptr;
  auto* w = new frmINDEXUPD(logdir, path, parent);
  w->setAttribute(Qt::WA_DeleteOnClose);
  // The summary stays readable for 1.5 seconds. With `w` as the timer's context, nothing is called
  // if the user has closed the window, and so deleted it, before then.
  QObject::connect(w, &frmINDEXUPD::finished_update, w, [w] { QTimer::singleShot(1500, w, &QDialog::close); });
  w->show();
  return w;
}

}  // namespace qovrim::ui
