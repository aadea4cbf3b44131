// Japanese on the buttons: Qt's own standard buttons once its translations
// are loaded, and the program's message and input boxes, whose texts do not
// depend on them.
#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "shell/ui/qt_dialogs.h"

using namespace qovrim;
using namespace qovrim::ui;

namespace {

// A button's text without its keyboard mnemonic: "はい(&Y)" and "&Yes" read
// "はい" and "Yes".
QString plain(QString t) {
  t.remove(QRegularExpression(QStringLiteral("\\(&.\\)")));
  t.remove(QLatin1Char('&'));
  return t.trimmed();
}

// Runs `act` on the first modal window in front, then closes it if `act`
// left it open (a failing check must not leave exec() waiting).
void when_modal(std::function<void(QWidget*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      timer->stop();
      timer->deleteLater();
      act(w);
      if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
    }
  });
  timer->start();
}

QStringList texts_of(const QList<QAbstractButton*>& buttons) {
  QStringList out;
  for (auto* b : buttons) out << plain(b->text());
  out.sort();
  return out;
}

}  // namespace

class QtDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void standard_buttons_read_japanese() {
    QVERIFY(load_qt_japanese());
    QVERIFY(load_qt_japanese());  // a second call changes nothing
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(plain(box.button(QMessageBox::Yes)->text()), QString::fromUtf8("はい"));
    QCOMPARE(plain(box.button(QMessageBox::No)->text()), QString::fromUtf8("いいえ"));
    QCOMPARE(plain(box.button(QMessageBox::Cancel)->text()), QString::fromUtf8("キャンセル"));
    QCOMPARE(plain(box.button(QMessageBox::Ok)->text()), QStringLiteral("OK"));
    QDialogButtonBox bar(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QCOMPARE(plain(bar.button(QDialogButtonBox::Cancel)->text()), QString::fromUtf8("キャンセル"));
  }

  // Every kind of box shows its Japanese buttons, and each button gives its
  // own answer.
  void message_boxes_show_and_answer_in_japanese() {
    const QString ok = QStringLiteral("OK"), cancel = QString::fromUtf8("キャンセル"),
                  yes = QString::fromUtf8("はい"), no = QString::fromUtf8("いいえ");
    struct Case {
      Buttons buttons;
      QStringList shown;
      QString press;
      Answer answer;
    };
    const Case cases[] = {
        {Buttons::Ok, {ok}, ok, Answer::Ok},
        {Buttons::OkCancel, {ok, cancel}, cancel, Answer::Cancel},
        {Buttons::OkCancel, {ok, cancel}, ok, Answer::Ok},
        {Buttons::YesNo, {yes, no}, no, Answer::No},
        {Buttons::YesNoCancel, {yes, no, cancel}, yes, Answer::Yes},
        {Buttons::YesNoCancel, {yes, no, cancel}, cancel, Answer::Cancel},
    };
    QtDialogs dialogs;
    for (const Case& c : cases) {
      QStringList shown;
      when_modal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY(box);
        shown = texts_of(box->buttons());
        for (auto* b : box->buttons())
          if (b->text() == c.press) b->click();
      });
      const Answer a = dialogs.ask("確認", c.buttons, Icon::Question);
      QStringList want = c.shown;
      want.sort();
      QCOMPARE(shown, want);
      QCOMPARE(a, c.answer);
    }
  }

  void input_box_buttons_read_japanese() {
    QtDialogs dialogs;
    QStringList shown;
    when_modal([&](QWidget* w) {
      auto* box = w->findChild<QDialogButtonBox*>();
      QVERIFY(box);
      shown = texts_of(box->buttons());
      qobject_cast<QDialog*>(w)->accept();
    });
    auto typed = dialogs.input("名前", "", "MESSAGE.TXT");
    QStringList want{QStringLiteral("OK"), QString::fromUtf8("キャンセル")};
    want.sort();
    QCOMPARE(shown, want);
    QCOMPARE(typed, std::optional<std::string>("MESSAGE.TXT"));
  }
};

QTEST_MAIN(QtDialogsTest)
#include "qt_dialogs_test.moc"
