// Window geometry and fonts as the program's windows are laid out: positions
// in twips (15 twips to a pixel), "Japanese Gothic" captions and the fixed
// pitch list font.
#pragma once

#include <QFont>
#include <QPixmap>
#include <QRect>

class QWidget;

namespace qovrim::ui {

inline constexpr int TWIPS_PER_PIXEL = 15;

constexpr int tw(int twips) { return twips / TWIPS_PER_PIXEL; }
inline QRect tw_rect(int left, int top, int width, int height) {
  return QRect(tw(left), tw(top), tw(width), tw(height));
}
// Places a child widget at a position given in twips.
void place(QWidget* w, int left, int top, int width, int height);

// A sans-serif Japanese family (VL Gothic, IPAGothic, ... whichever is
// installed) at the given point size.
QFont gothic_font(int points);
// The fixed-pitch font of lists whose lines are aligned in columns: a
// Japanese family whose half-width and full-width glyphs keep a 1:2 width.
QFont fixed_font(int points = 10);

// Places a dialog over the middle of the window that opened it.
void centre_on(QWidget* dialog, const QWidget* owner);
// Places a window one third of the free space from the top left of its screen.
void place_at_third(QWidget* w);

// The program's icon (32 x 32).
QPixmap program_icon();

}  // namespace qovrim::ui
