#include "shell/ui/pickers.h"

#include "shell/ui/frmDIR.h"
#include "shell/ui/frmFILES.h"

namespace qovrim::ui {

namespace {
PickerHook& dir_hook() {
  static PickerHook h;
  return h;
}
PickerHook& file_hook() {
  static PickerHook h;
  return h;
}
}  // namespace

void set_directory_picker_hook(PickerHook hook) { dir_hook() = std::move(hook); }
void set_file_picker_hook(PickerHook hook) { file_hook() = std::move(hook); }

// Each picker is made for one use and discarded when it closes; all it
// hands back is in the shared variables.
void pick_directory(SharedState& state, Services& /*services*/, QWidget* parent) {
  if (dir_hook()) return dir_hook()(state);
  frmDIR dlg(state, parent);
  dlg.exec();
}

void pick_file(SharedState& state, Services& services, QWidget* parent) {
  if (file_hook()) return file_hook()(state);
  frmFILES dlg(state, services, parent);
  dlg.exec();
}

}  // namespace qovrim::ui
