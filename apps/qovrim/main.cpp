// The window program. Start-up: one instance only, LOGDIR (the one optional
// argument, else the current folder), the services on screen, and the main
// window, which runs the rest of the start-up itself.
#include <QApplication>
#include <QTimer>
#include <string>

#include "shell/instance_lock.h"
#include "shell/services.h"
#include "shell/shared_state.h"
#include "shell/ui/fonts.h"
#include "app/ui/frmQOVRIM.h"
#include "app/ui/start_up.h"
#include "app/ui/window_progress.h"
#include "shell/ui/qt_dialogs.h"
#include "screenshot_mode.h"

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
  QString logdir_arg;
  QString screenshot;
  const QStringList args = QApplication::arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i].startsWith(QStringLiteral("--screenshot="))) {
      screenshot = args[i].mid(13);
    } else if (logdir_arg.isEmpty()) {
      logdir_arg = args[i];
    }
  }

  // 1-2. One instance only, then LOGDIR.
  InstanceLock lock;
  SharedState state;
  if (!ui::START_PROGRAM(dialogs, lock, logdir_arg, state)) return 1;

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
