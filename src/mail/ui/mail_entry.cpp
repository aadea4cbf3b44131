#include "mail/ui/mail_entry.h"

namespace qovrim::ui {

void open_mail_window(SharedState& /*state*/, Services& services, QWidget* /*parent*/) {
  services.dialogs.tell("この機能はまだ使えません");
}

}  // namespace qovrim::ui
