// The viewer's export dialog: which scopes it offers for what the viewer
// shows, and the options its choices give. With QOVRIM_SCREENSHOTS set,
// the dialog is also saved as a picture into that folder.
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "export/ui/frmEXPORT.h"

using namespace qovrim;
using namespace qovrim::ui;

class ExportDialogTest : public QObject {
  Q_OBJECT
 private slots:
  void scopes_follow_what_is_shown() {
    frmEXPORT nothing("", "");
    QVERIFY(nothing.optLOG->isEnabled());
    QVERIFY(!nothing.optPAGE->isEnabled());
    QVERIFY(!nothing.optTHREAD->isEnabled());
    QVERIFY(!nothing.optMESSAGE->isEnabled());
    frmEXPORT page_only("", "00501");
    QVERIFY(page_only.optPAGE->isEnabled());
    QVERIFY(!page_only.optMESSAGE->isEnabled());
  }

  void choices_give_the_options() {
    frmEXPORT dlg("01276", "01251");
    auto o = dlg.options();  // the defaults: HTML, whole log, tree order
    QCOMPARE(o.format, exporter::Format::Html);
    QCOMPARE(o.scope.kind, exporter::Scope::Log);
    QCOMPARE(o.order, exporter::Order::Tree);
    QVERIFY(!dlg.chkCRLF->isEnabled());

    dlg.optTEXT->setChecked(true);
    QVERIFY(dlg.chkCRLF->isEnabled());
    dlg.chkCRLF->setChecked(true);
    dlg.chkTREE->setChecked(false);
    dlg.optTHREAD->setChecked(true);
    o = dlg.options();
    QCOMPARE(o.format, exporter::Format::Text);
    QVERIFY(o.crlf);
    QCOMPARE(o.order, exporter::Order::File);
    QCOMPARE(o.scope.kind, exporter::Scope::Thread);
    QCOMPARE(o.scope.number, std::int64_t{1276});
    dlg.optPAGE->setChecked(true);
    o = dlg.options();
    QCOMPARE(o.scope.kind, exporter::Scope::PageOf);
    QCOMPARE(o.scope.number, std::int64_t{1251});
    // Back to HTML: CR LF applies to text only.
    dlg.optHTML->setChecked(true);
    QVERIFY(!dlg.options().crlf);

    QByteArray dir = qgetenv("QOVRIM_SCREENSHOTS");
    if (!dir.isEmpty()) {
      frmEXPORT shown("01276", "01251");
      shown.show();
      QApplication::processEvents();
      QTest::qWait(200);
      shown.grab().save(QString::fromUtf8(dir) + "/export-dialog.png");
    }
  }
};

QTEST_MAIN(ExportDialogTest)
#include "export_dialog_test.moc"
