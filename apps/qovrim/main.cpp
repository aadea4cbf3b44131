// The window program. Start-up: one instance only, LOGDIR (the one optional
// argument, else the current folder), the services on screen, and the main
// window, which runs the rest of the start-up itself.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <string>

#include "fs/fs.h"
#include "shell/instance_lock.h"
#include "shell/services.h"
#include "shell/shared_state.h"
#include "shell/ui/fonts.h"
#include "shell/ui/main/frmQOVRIM.h"
#include "shell/ui/main/window_progress.h"
#include "shell/ui/qt_dialogs.h"
#include "shell/ui/qt_text.h"
#include "screenshot_mode.h"
#include "text/cp932.h"

int main(int argc, char** argv) {
  using namespace qovrim;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("QOVRIM"));
  QApplication::setFont(ui::gothic_font(9));
  QApplication::setWindowIcon(QIcon(ui::program_icon()));
  // The program ends only through QUIT_APP; the main window is hidden, not
  // closed, while the browse loop and the mail window run.
  QApplication::setQuitOnLastWindowClosed(false);

  ui::QtDialogs dialogs;

  // The arguments: an optional log folder, and the screenshot mode that the
  // project's screenshot script uses (--screenshot=WINDOW).
  std::string logdir_arg;
  QString screenshot;
  const QStringList args = QApplication::arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i].startsWith(QStringLiteral("--screenshot="))) {
      screenshot = args[i].mid(13);
    } else if (logdir_arg.empty()) {
      std::optional<std::string> d = ui::to_sjis(args[i]);
      if (!d) {
        dialogs.tell("フォルダ名に Shift-JIS で表せない文字があります");
        return 1;
      }
      logdir_arg = *d;
    }
  }

  // 1. One instance only.
  InstanceLock lock;
  if (!lock.acquire()) {
    dialogs.tell(SECOND_INSTANCE_MESSAGE);
    return 1;
  }

  // 2. LOGDIR: kept as the system gives it, without a trailing separator
  // unless it is a root.
  SharedState state;
  std::string logdir = logdir_arg.empty() ? fs::current_folder() : logdir_arg;
  if (auto native = fs::to_native(logdir)) {
    std::error_code ec;
    auto full = std::filesystem::weakly_canonical(std::filesystem::absolute(*native, ec), ec);
    if (!ec)
      if (auto back = fs::from_native(full)) logdir = *back;
  }
  while (logdir.size() > 1 && fs::ends_with_separator(logdir) && fs::parent(logdir) != logdir) logdir.pop_back();
  if (!fs::is_folder(logdir)) {
    dialogs.tell("ログフォルダがありません: " + sj::to_utf8_lossy(logdir));
    return 1;
  }
  state.LOGDIR = logdir;

  SystemClock clock;
  ProcessTerminalProbe terminal;
  ui::WindowProgress progress;
  Services services{dialogs, clock, terminal, progress};

  // 3-7 run in the window: placement, CURPAGE, SURVEYED, LOGKIND, the help
  // file, the empty table, the options.
  ui::frmQOVRIM window(state, services);
  dialogs.set_parent(&window);
  window.show();
  if (!screenshot.isEmpty()) start_screenshot_mode(screenshot, window, state, services);
  return QApplication::exec();
}
