/*
 * Converts twip positions into widget geometry, builds the Japanese fonts, paints the icon and
 * positions windows. Both font functions go through one helper and differ only in the fall-back
 * family and the style hint. The dialogs call centre_on from showEvent, after their constructors
 * have fixed their size.
 */
#include "shell/ui/fonts.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <QPainter>
#include <QPixmap>
#include <QStringList>
#include <QWidget>

namespace qovrim::ui {

void place(QWidget* w, int left, int top, int width, int height) {
  w->setGeometry(tw_rect(left, top, width, height));
}

namespace {
QFont japanese(int points, bool fixed) {
  QFont f;
  // Named families first: fontconfig's generic fall-back may pick a Latin
  // face whose kana come from elsewhere at another width.
  QStringList families{QStringLiteral("VL Gothic"), QStringLiteral("IPAGothic"),
                       QStringLiteral("IPAexGothic"), QStringLiteral("Noto Sans CJK JP"),
                       QStringLiteral("MS Gothic")};
  // A fixed font gets no generic sans-serif family, since a proportional face would break column
  // alignment; the TypeWriter hint steers its fall-back instead.
  if (!fixed) families.append(QStringLiteral("sans-serif"));
  f.setFamilies(families);
  f.setPointSize(points);
  f.setStyleHint(fixed ? QFont::TypeWriter : QFont::SansSerif);
  return f;
}
}  // namespace

QFont gothic_font(int points) { return japanese(points, false); }
QFont fixed_font(int points) { return japanese(points, true); }

QPixmap program_icon() {
  // A log sheet going into a box: drawn here so that the program carries no
  // image files of its own.
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(Qt::black);
  p.setBrush(QColor(0, 128, 128));
  p.drawRect(3, 16, 25, 13);
  p.setBrush(QColor(0, 160, 160));
  p.drawRect(1, 13, 29, 4);
  // The sheet is painted after the box and the lid so that it covers the lid's middle; its lines
  // fall at y 5, 8, 11 and 14.
  p.setBrush(Qt::white);
  p.drawRect(9, 2, 14, 15);
  p.setPen(QColor(0, 0, 128));
  for (int y = 5; y < 16; y += 3) p.drawLine(11, y, 21, y);
  p.setPen(QColor(255, 255, 0));
  p.setFont(QFont(QStringLiteral("sans-serif"), 7, QFont::Bold));
  p.drawText(QRect(3, 17, 25, 12), Qt::AlignCenter, QStringLiteral("LZH"));
  return pm;
}

// Without an owner the dialog stays where it is. An owner 800 wide at left 100 puts a dialog 300
// wide at 100 + 500 / 2 = 350.
void centre_on(QWidget* dialog, const QWidget* owner) {
  if (!owner) return;
  const QRect o = owner->frameGeometry();
  const QSize own = dialog->frameGeometry().size();
  dialog->move(o.left() + (o.width() - own.width()) / 2, o.top() + (o.height() - own.height()) / 2);
}

// On 1920 free pixels a window 720 wide starts (1920 - 720) / 3 = 400 from the left.
void place_at_third(QWidget* w) {
  const QScreen* sc = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  if (!sc) return;
  const QRect a = sc->availableGeometry();
  const QSize own = w->frameGeometry().size().expandedTo(w->size());
  w->move(a.left() + (a.width() - own.width()) / 3, a.top() + (a.height() - own.height()) / 3);
}

}  // namespace qovrim::ui
