#include "app/ui/start_up.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "fs/fs.h"
#include "shell/ui/qt_text.h"
#include "text/cp932.h"

namespace qovrim::ui {

bool START_PROGRAM(DialogService& dialogs, InstanceLock& lock, const QString& logdir_arg, SharedState& state) {
  // The refusal comes before anything else, the argument included.
  if (!lock.acquire()) {
    dialogs.tell(SECOND_INSTANCE_MESSAGE);
    return false;
  }

  std::string logdir;
  if (logdir_arg.isEmpty()) {
    logdir = fs::current_folder();
  } else {
    std::optional<std::string> d = to_sjis(logdir_arg);
    if (!d) {
      dialogs.tell("フォルダ名に Shift-JIS で表せない文字があります");
      return false;
    }
    logdir = *d;
    // A relative name is taken from the current folder, as the system
    // reports the folder it names.
    if (auto native = fs::to_native(logdir)) {
      std::error_code ec;
      auto full = std::filesystem::weakly_canonical(std::filesystem::absolute(*native, ec), ec);
      if (!ec)
        if (auto back = fs::from_native(full)) logdir = *back;
    }
  }
  while (logdir.size() > 1 && fs::ends_with_separator(logdir) && fs::parent(logdir) != logdir) logdir.pop_back();
  if (logdir.empty() || !fs::is_folder(logdir)) {
    dialogs.tell("ログフォルダがありません: " + sj::to_utf8_lossy(logdir));
    return false;
  }
  state.LOGDIR = logdir;
  return true;
}

}  // namespace qovrim::ui
