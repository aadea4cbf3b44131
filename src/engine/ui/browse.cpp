#include "engine/ui/browse.h"

namespace qovrim::ui {

void run_browse_loop(SharedState& /*state*/, Services& services, QWidget* /*parent*/) {
  services.dialogs.tell("この機能はまだ使えません");
}

}  // namespace qovrim::ui
