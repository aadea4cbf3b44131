#include "mail/ui/mail_entry.h"

#include "mail/ui/frmMAIL.h"

namespace qovrim::ui {

void open_mail_window(SharedState& state, Services& services, QWidget* parent) {
  // Modal; the main window hides itself meanwhile and reappears afterwards.
  frmMAIL window(state, services, parent);
  window.exec();
}

}  // namespace qovrim::ui
