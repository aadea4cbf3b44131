#include "shell/ui/pickers.h"

#include <QFileDialog>

#include "fs/fs.h"
#include "shell/ui/qt_text.h"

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

// Stand-ins until the program's own picker windows take their place.
void pick_directory(SharedState& state, Services& /*services*/, QWidget* parent) {
  if (dir_hook()) return dir_hook()(state);
  QString d = QFileDialog::getExistingDirectory(parent, QString(), qs(state.PICKDIR));
  state.PICKDIR = d.isEmpty() ? std::string() : to_sjis(d).value_or(std::string());
}

void pick_file(SharedState& state, Services& /*services*/, QWidget* parent) {
  if (file_hook()) return file_hook()(state);
  if (state.FILEMODE == 0) {
    QString f = QFileDialog::getOpenFileName(parent, QString(), qs(state.ARCDIR), QStringLiteral("*.LZH *.lzh"));
    if (f.isEmpty()) {
      state.FILERESULT = CANCELLED;
      return;
    }
    state.ARCFILE = to_sjis(f).value_or(std::string());
    state.ARCDIR = fs::parent(state.ARCFILE);
  } else {
    QString f = QFileDialog::getSaveFileName(parent, QString(), qs(fs::join(state.ARCDIR, state.OUTNAME)));
    if (f.isEmpty()) {
      state.FILERESULT = CANCELLED;
      state.OUTFILE.clear();
      return;
    }
    state.OUTFILE = to_sjis(f).value_or(std::string());
  }
}

}  // namespace qovrim::ui
