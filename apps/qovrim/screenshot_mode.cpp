#include "screenshot_mode.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QListWidget>
#include <QTimer>
#include <cstdio>

#include "fs/fs.h"
#include "shell/ui/folder_lists.h"
#include "shell/ui/frmDIR.h"
#include "shell/ui/frmFILES.h"
#include "engine/ui/frmRIREKI.h"
#include "shell/ui/frmVERSION.h"
#include "shell/ui/help.h"
#include "app/ui/frmQOVRIM.h"
#include "text/cp932.h"

using namespace qovrim;
using namespace qovrim::ui;

void start_screenshot_mode(const QString& which, frmQOVRIM& window, SharedState& state, Services& services,
                           const QString& out_file) {
  if (!out_file.isEmpty()) {
    // The picture is taken by the program itself (no X server needed, as
    // with the offscreen platform): the window in front, after it has drawn.
    QTimer::singleShot(1500, &window, [&window, &services, out_file] {
      QWidget* front = QApplication::activeModalWidget();
      if (!front) front = &window;
      if (!front->grab().save(out_file, "PNG")) {
        std::fprintf(stderr, "qovrim: the screenshot could not be written: %s\n", out_file.toLocal8Bit().constData());
        for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
        QCoreApplication::exit(1);
        return;
      }
      QUIT_APP(services);
    });
  }
  QTimer::singleShot(300, &window, [&window, &state, &services, which] {
    if (which != QStringLiteral("main")) window.cmdLOGMNG_Click();
    if (which == QStringLiteral("fgame")) {
      // The second page of the forum with three pages, one row unmarked.
      for (int i = 0; i < window.cmbFORUM->count(); ++i) {
        if (window.cmbFORUM->itemText(i) == QStringLiteral("FGAME")) {
          window.cmbFORUM->setCurrentIndex(i + 1);
          window.cmbFORUM_Click(i + 1);
          window.chkHOZON[3]->click();
          break;
        }
      }
    } else if (which == QStringLiteral("dir")) {
      state.PICKDIR = state.LOGDIR;
      frmDIR dlg(state, &window);
      dlg.exec();
    } else if (which == QStringLiteral("files") || which == QStringLiteral("output")) {
      const bool output = which == QStringLiteral("output");
      state.FILEMODE = output ? 1 : 0;
      state.FILERESULT = 0;
      // Where the browse button starts: the save folder of the page shown.
      state.ARCDIR = sj::rtrim(state.PAGES[static_cast<std::size_t>(state.CURPAGE)].COPYDIR);
      if (state.ARCDIR.empty()) state.ARCDIR = state.LOGDIR;
      state.OUTNAME = "MESSAGE.TXT";
      frmFILES dlg(state, services, &window);
      QTimer::singleShot(200, &dlg, [&dlg, output] {
        if (!output && dlg.FILELIST->count() > 0) {
          dlg.FILELIST->setCurrentRow(0);
          dlg.FILELIST_Click();
        }
      });
      dlg.exec();
    } else if (which.startsWith(QStringLiteral("history"))) {
      frmRIREKI dlg(state, services, &window);
      const bool wide = which == QStringLiteral("history-wide");
      QTimer::singleShot(200, &dlg, [&dlg, wide] {
        if (dlg.List1->count() > 0) dlg.List1_Click(0);
        if (wide) dlg.cmdRESIZE_Click();
      });
      dlg.exec();
    } else if (which == QStringLiteral("version")) {
      frmVERSION dlg(&window);
      dlg.exec();
    } else if (which == QStringLiteral("help")) {
      HELP(&window, HelpCommand::Contents);
    } else if (which == QStringLiteral("helpkey")) {
      HELP(&window, HelpCommand::PartialKey, QString());
    } else if (which == QStringLiteral("run")) {
      // The organizing run caught while it works on a large log: every
      // question is answered OK (or Yes) as soon as it shows, the logs
      // keep their dated names.
      auto* answer = new QTimer(&window);
      QObject::connect(answer, &QTimer::timeout, answer, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        QAbstractButton* b = box->button(QMessageBox::Ok);
        if (!b) b = box->button(QMessageBox::Yes);
        if (b) b->click();
      });
      answer->start(100);
      state.FNAME_IN = false;  // the dated names, no name questions
      window.cmdGO_Click();
    } else if (which == QStringLiteral("exit")) {
      // The exit question after a survey, a box with three Japanese buttons.
      window.cmdEND_Click();
    }
  });
}
