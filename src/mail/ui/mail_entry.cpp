#include "mail/ui/mail_entry.h"

#include <QWidget>

#include "mail/ui/frmMAIL.h"

namespace qovrim::ui {

void open_mail_window(SharedState& state, Services& services, QWidget* parent) {
  // The main window stays hidden while the mail window is open.
  const bool was_visible = parent && parent->isVisible();
  frmMAIL window(state, services, parent);
  if (was_visible) parent->hide();
  window.exec();
  if (was_visible) parent->show();
}

}  // namespace qovrim::ui
