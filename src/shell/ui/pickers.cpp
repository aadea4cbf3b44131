#include "shell/ui/pickers.h"

#include "shell/ui/frmDIR.h"
#include "shell/ui/frmFILES.h"

namespace qovrim::ui {

// Each picker is made for one use and discarded when it closes; all it
// hands back is in the shared variables.
void pick_directory(SharedState& state, Services& services, QWidget* parent) {
  if (services.stand_ins.pick_directory) return services.stand_ins.pick_directory(state);
  frmDIR dlg(state, parent);
  dlg.exec();
}

void pick_file(SharedState& state, Services& services, QWidget* parent) {
  if (services.stand_ins.pick_file) return services.stand_ins.pick_file(state);
  frmFILES dlg(state, services, parent);
  dlg.exec();
}

}  // namespace qovrim::ui
