// The directory and file pickers: what they hand back in the shared
// variables for each way of closing them.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "fs/fs.h"
#include "shell/dialogs.h"
#include "shell/services.h"
#include "shell/shared_state.h"
#include "shell/ui/folder_lists.h"
#include "shell/ui/frmDIR.h"
#include "shell/ui/frmFILES.h"
#include "shell/ui/pickers.h"
#include "support/services_fixture.h"
#include "support/testing.h"
#include "text/cp932.h"

using namespace qovrim;
using namespace qovrim::ui;

namespace {

// A volume list with one volume that cannot be read (a drive without its
// disk).
const std::vector<std::string> VOLUMES{"/", "/nonexistent-qovrim-volume"};

struct Env : test::ServicesFixture {
  Env() : ServicesFixture("1996-06-15", "21:00:00") {}
};

void double_click(FolderList* list, const std::string& name) {
  const int row = list->row_of_name(name);
  QVERIFY(row >= 0);
  emit list->itemDoubleClicked(list->item(row));
}

void click_file(frmFILES& dlg, const std::string& name) {
  const int row = dlg.FILELIST->row_of_name(name);
  QVERIFY(row >= 0);
  dlg.FILELIST->setCurrentRow(row);
  dlg.FILELIST_Click();
}

}  // namespace

class PickersTest : public QObject {
  Q_OBJECT

 private slots:
  void directory_picker() {
    test::TempDir dir;
    dir.write("SAVE/A/x.txt", "x");
    const std::string save = dir.file("SAVE");
    Env e;

    // Choice done at once: the start folder.
    {
      e.state.PICKDIR = save;
      frmDIR dlg(e.state, nullptr, VOLUMES);
      QCOMPARE(dlg.windowTitle(), QString::fromUtf8("ディレクトリ選択"));
      QCOMPARE(dlg.cmdEXIT->text(), QString::fromUtf8("選択完了"));
      QCOMPARE(dlg.DRVLIST->currentIndex(), 0);
      dlg.cmdEXIT->click();
      QCOMPARE(dlg.result(), int(QDialog::Accepted));
      QCOMPARE(e.state.PICKDIR, save);
    }
    // Cancel: empty text, also from the window's close button.
    for (bool by_close : {false, true}) {
      e.state.PICKDIR = save;
      frmDIR dlg(e.state, nullptr, VOLUMES);
      if (by_close) dlg.reject();
      else dlg.cmdCANCEL->click();
      QCOMPARE(e.state.PICKDIR, std::string());
    }
    // A start folder that has gone: the nearest folder above it.
    {
      e.state.PICKDIR = fs::join(fs::join(save, "GONE"), "X");
      frmDIR dlg(e.state, nullptr, VOLUMES);
      QCOMPARE(dlg.DIRLIST->open(), save);
      dlg.cmdEXIT->click();
      QCOMPARE(e.state.PICKDIR, save);
    }
    // A highlighted folder is not chosen; an opened one is. The unreadable
    // volume falls back to the open folder's volume without a word.
    {
      e.state.PICKDIR = save;
      frmDIR dlg(e.state, nullptr, VOLUMES);
      dlg.DIRLIST->setCurrentRow(dlg.DIRLIST->row_of_name("A"));
      QCOMPARE(e.state.PICKDIR, save);
      double_click(dlg.DIRLIST, "A");
      QCOMPARE(e.state.PICKDIR, fs::join(save, "A"));
      dlg.DRVLIST->setCurrentIndex(1);
      dlg.DRVLIST_Change();
      QCOMPARE(dlg.DRVLIST->currentIndex(), 0);
      QCOMPARE(e.state.PICKDIR, fs::join(save, "A"));
      QCOMPARE(dlg.DIRLIST->open(), fs::join(save, "A"));
      // Choosing the volume already shown changes nothing.
      emit dlg.DRVLIST->activated(0);
      QCOMPARE(dlg.DIRLIST->open(), fs::join(save, "A"));
      QCOMPARE(e.state.PICKDIR, fs::join(save, "A"));
      // The parent in the chain opens as well.
      double_click(dlg.DIRLIST, "SAVE");
      QCOMPARE(e.state.PICKDIR, save);
      dlg.cmdEXIT->click();
      QCOMPARE(e.state.PICKDIR, save);
      QVERIFY(e.dialogs.asked().empty());
    }
  }

  void archive_mode() {
    test::TempDir dir;
    dir.write("LOGSAVE/FCOOK.LZH", "x");
    dir.write("LOGSAVE/fgame.lzh", "x");
    dir.write("LOGSAVE/NOTE.TXT", "x");
    dir.write("TEMPDIR/k", "");
    const std::string logsave = dir.file("LOGSAVE");
    Env e;

    struct Case {
      const char* temp;  // TEMP, or nullptr for unset
      std::string workdir;
    };
    // Without TEMP the system's temporary folder, never the archive's own.
    std::string system_temp = std::filesystem::temp_directory_path().string();
    while (system_temp.size() > 1 && system_temp.back() == '/') system_temp.pop_back();
    for (const Case& c : {Case{nullptr, system_temp + "/"}, Case{"", system_temp + "/"},
                          Case{"TEMPDIR", dir.file("TEMPDIR") + "/"}}) {
      if (!c.temp) qunsetenv("TEMP");
      else if (!*c.temp) qputenv("TEMP", "");
      else qputenv("TEMP", QByteArray::fromStdString(dir.file(c.temp)));
      e.state.FILEMODE = 0;
      e.state.FILERESULT = 0;
      e.state.ARCDIR = logsave;
      e.state.WORKDIR.clear();
      frmFILES dlg(e.state, e.services, nullptr, VOLUMES);
      QCOMPARE(dlg.windowTitle(), QString::fromUtf8("アーカイブ選択"));
      QVERIFY(dlg.txtFILE->isHidden() && !dlg.txtFILE->isEnabled());
      QCOMPARE(dlg.FILELIST->geometry().top(), 24);
      QCOMPARE(dlg.FILELIST->count(), 2);  // *.LZH in any letter case
      dlg.show();
      // Nothing highlighted: the window stays.
      dlg.cmdSELECT->click();
      QVERIFY(dlg.isVisible());
      click_file(dlg, "fgame.lzh");
      QCOMPARE(e.state.ARCFILE, fs::join(logsave, "fgame.lzh"));
      dlg.cmdSELECT->click();
      QVERIFY(!dlg.isVisible());
      QCOMPARE(QString::fromStdString(e.state.WORKDIR), QString::fromStdString(c.workdir));
      QCOMPARE(e.state.ARCDIR, logsave);
      QCOMPARE(e.state.FILERESULT, std::int16_t{0});
    }
    qunsetenv("TEMP");

    // Cancel, by the button or the close button: CANCELLED, outputs kept.
    for (bool by_close : {false, true}) {
      e.state.FILERESULT = 0;
      e.state.ARCFILE = "kept";
      frmFILES dlg(e.state, e.services, nullptr, VOLUMES);
      if (by_close) dlg.reject();
      else dlg.cmdEXIT->click();
      QCOMPARE(e.state.FILERESULT, CANCELLED);
      QCOMPARE(e.state.ARCFILE, std::string("kept"));
    }

    // A double-click chooses as the button does; a sub-folder opened first
    // is where the archive is taken from.
    dir.write("LOGSAVE/OLD/OLD.LZH", "x");
    e.state.ARCDIR = logsave;
    frmFILES dlg(e.state, e.services, nullptr, VOLUMES);
    dlg.show();
    double_click(dlg.DIRLIST, "OLD");
    QCOMPARE(dlg.FILELIST->count(), 1);
    const int row = dlg.FILELIST->row_of_name("OLD.LZH");
    dlg.FILELIST->setCurrentRow(row);
    emit dlg.FILELIST->itemDoubleClicked(dlg.FILELIST->item(row));
    QVERIFY(!dlg.isVisible());
    QCOMPARE(e.state.ARCFILE, fs::join(fs::join(logsave, "OLD"), "OLD.LZH"));
    QCOMPARE(e.state.ARCDIR, fs::join(logsave, "OLD"));
  }

  void output_mode() {
    test::TempDir dir;
    dir.write("SAVE.TXT", "x");
    dir.write("MESSAGE-1996.TXT", "x");
    dir.write("A.LZH", "x");
    Env e;
    e.state.LOGDIR = dir.path();
    e.state.FILEMODE = 1;
    e.state.OUTNAME = "MESSAGE.TXT";
    e.state.OUTFILE.clear();
    frmFILES dlg(e.state, e.services, nullptr, VOLUMES);
    dlg.show();
    QCOMPARE(dlg.windowTitle(), QString::fromUtf8("出力ファイル指定"));
    QCOMPARE(dlg.cmdSELECT->text(), QString::fromUtf8("Ｏ　Ｋ"));
    QCOMPARE(dlg.txtFILE->text(), QStringLiteral("MESSAGE.TXT"));
    QCOMPARE(dlg.FILELIST->count(), 2);  // *.TXT;*.LOG;*.DAT
    click_file(dlg, "SAVE.TXT");
    QCOMPARE(dlg.txtFILE->text(), QStringLiteral("SAVE.TXT"));
    dlg.txtFILE->clear();
    dlg.cmdSELECT->click();  // empty name: nothing happens
    QVERIFY(dlg.isVisible());
    QCOMPARE(e.state.OUTFILE, std::string());
    dlg.txtFILE->setText(QString::fromUtf8("保存.TXT"));
    dlg.cmdSELECT->click();
    QVERIFY(!dlg.isVisible());
    QCOMPARE(e.state.OUTFILE, fs::join(dir.path(), sj::sjis("保存.TXT")));

    // A name longer than the box's 12 characters comes whole, and is the
    // file written.
    e.state.OUTFILE.clear();
    frmFILES again(e.state, e.services, nullptr, VOLUMES);
    again.show();
    click_file(again, "MESSAGE-1996.TXT");
    QCOMPARE(again.txtFILE->text(), QStringLiteral("MESSAGE-1996.TXT"));
    again.cmdSELECT->click();
    QCOMPARE(e.state.OUTFILE, fs::join(dir.path(), "MESSAGE-1996.TXT"));
  }

  // pick_directory opens the real picker when no hook is set, and the
  // hook takes its place when one is.
  void picker_entry_points() {
    test::TempDir dir;
    Env e;
    e.state.PICKDIR = dir.path();
    QTimer::singleShot(50, [] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
          if (auto* b = d->findChild<QPushButton*>(); b) d->reject();
    });
    pick_directory(e.state, e.services, nullptr);
    QCOMPARE(e.state.PICKDIR, std::string());  // closed: cancelled

    int calls = 0;
    e.services.stand_ins.pick_directory = [&](SharedState& s) {
      ++calls;
      s.PICKDIR = "X";
    };
    pick_directory(e.state, e.services, nullptr);
    e.services.stand_ins.pick_directory = {};
    QCOMPARE(calls, 1);
    QCOMPARE(e.state.PICKDIR, std::string("X"));
  }

  // The directory picker sits centred across its opener with its bottom
  // edge 120 twips (8 pixels) above the opener's; the file picker over the
  // opener's middle; wherever the opener was moved.
  void pickers_place_themselves_on_the_opener() {
    test::TempDir dir;
    Env e;
    QWidget owner;
    owner.resize(489, 362);
    owner.show();
    for (QPoint at : {QPoint(0, 0), QPoint(230, 140)}) {
      owner.move(at);
      const QRect o = owner.frameGeometry();
      e.state.PICKDIR = dir.path();
      frmDIR d(e.state, &owner, VOLUMES);
      d.show();
      QCOMPARE(d.frameGeometry().bottom(), o.bottom() - 8);
      QVERIFY(qAbs(d.frameGeometry().center().x() - o.center().x()) <= 1);
      e.state.FILEMODE = 0;
      e.state.ARCDIR = dir.path();
      frmFILES f(e.state, e.services, &owner, VOLUMES);
      f.show();
      QVERIFY(qAbs(f.frameGeometry().center().x() - o.center().x()) <= 1);
      QVERIFY(qAbs(f.frameGeometry().center().y() - o.center().y()) <= 1);
    }
  }

  void volume_of_a_path() {
    const std::vector<std::string> v{"/", "/mnt/usb", "/mnt/usb2"};
    struct Case {
      const char* path;
      int index;
    };
    for (const Case& c : {Case{"/", 0}, Case{"/home/x", 0}, Case{"/mnt/usb", 1}, Case{"/mnt/usb/LOG", 1},
                          Case{"/mnt/usb2/LOG", 2}, Case{"/mnt/usbx", 0}})
      QCOMPARE(volume_index(v, c.path), c.index);
  }
};

QTEST_MAIN(PickersTest)
#include "pickers_test.moc"
