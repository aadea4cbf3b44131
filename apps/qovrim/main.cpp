// The window program. Start-up: --help and --version before anything else,
// then one instance only, LOGDIR (the one optional argument, else the
// current folder) or an archive to open, the services on screen, and the
// main window, which runs the rest of the start-up itself.
#include <QApplication>
#include <QTimer>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/ui/frmQOVRIM.h"
#include "app/ui/start_up.h"
#include "app/ui/window_progress.h"
#include "engine/ui/browse.h"
#include "fs/fs.h"
#include "screenshot_mode.h"
#include "shell/instance_lock.h"
#include "shell/services.h"
#include "shell/shared_state.h"
#include "shell/ui/fonts.h"
#include "shell/ui/qt_dialogs.h"
#include "shell/view_folders.h"

namespace {

constexpr const char* kUsage =
    "usage: qovrim [LOGDIR | ARCHIVE]\n"
    "\n"
    "The log organizer for NifTerm's capture logs, in a window.\n"
    "\n"
    "  LOGDIR      the terminal's log folder to work in (default: the current folder)\n"
    "  ARCHIVE     an LZH archive to open in the archive contents window\n"
    "  -h, --help  show this help and end\n"
    "  --version   show the version and end\n"
    "\n"
    "exit status: 0 after the program was ended; 1 the start was refused (a second\n"
    "instance, a log folder that is not there); 2 a wrong argument\n"
    "See qovrim(1) and the help menu.\n";

// Answered without a window, so that they work without a display. Returns
// the exit status when the program ends here, else -1.
int answer_words(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(a, "--version") == 0) {
      std::printf("qovrim %s\n", QOVRIM_VERSION);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] == '-' && std::strncmp(a, "--screenshot=", 13) != 0 && std::strncmp(a, "--screenshot-out=", 17) != 0) {
      std::fprintf(stderr, "qovrim: unknown option %s\n%s", a, kUsage);
      return 2;
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qovrim;
#ifdef SIGXFSZ
  // Past a file-size limit a write fails with EFBIG and the run says so,
  // removing its temporary file, instead of the process being killed.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  if (int status = answer_words(argc, argv); status >= 0) return status;
  const auto started = std::filesystem::file_time_type::clock::now();

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("QOVRIM"));
  QApplication::setApplicationVersion(QStringLiteral(QOVRIM_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("io.github.qovrim.Qovrim"));
  QApplication::setFont(ui::gothic_font(9));
  // The installed icon where the desktop has it, else the one drawn in.
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("io.github.qovrim.Qovrim"), QIcon(ui::program_icon())));
  ui::load_qt_japanese();
  // The program ends only through QUIT_APP; the main window is hidden, not
  // closed, while the browse loop and the mail window run.
  QApplication::setQuitOnLastWindowClosed(false);

  ui::QtDialogs dialogs;

  // The arguments: an optional log folder or archive, and the screenshot
  // mode that the project's scripts use (--screenshot=WINDOW, with
  // --screenshot-out=FILE to save the picture without an X server).
  QString argument;
  QString screenshot, screenshot_out;
  const QStringList args = QApplication::arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i].startsWith(QStringLiteral("--screenshot="))) {
      screenshot = args[i].mid(13);
    } else if (args[i].startsWith(QStringLiteral("--screenshot-out="))) {
      screenshot_out = args[i].mid(17);
    } else if (argument.isEmpty()) {
      argument = args[i];
    }
  }
  const bool archive_given = ui::names_an_archive(argument);

  // 1-2. One instance only, then LOGDIR (the current folder when an archive is named).
  InstanceLock lock;
  SharedState state;
  if (!ui::START_PROGRAM(dialogs, lock, archive_given ? QString() : argument, state)) return 1;
  // This is the only instance: view folders older than it were left by a
  // run that was killed.
  remove_stale_view_folders(fs::temp_folder(), started);
  ui::warn_about_japanese_fonts(dialogs);

  SystemClock clock;
  ProcessTerminalProbe terminal;
  ui::WindowProgress progress;
  Services services{dialogs, clock, terminal, progress};

  // 3-7 run in the window: placement, CURPAGE, SURVEYED, LOGKIND, the help
  // file, the empty table, the options.
  ui::frmQOVRIM window(state, services);
  dialogs.set_parent(&window);
  window.show();
  auto open = [&window, &state, &services](const std::string& archive) {
    if (!window.running()) ui::view_archive(state, services, &window, archive);
  };
  ui::accept_archive_drops(&window, dialogs, open);
  if (archive_given) {
    const std::string archive = ui::archive_path(dialogs, argument);
    if (!archive.empty()) QTimer::singleShot(0, &window, [open, archive] { open(archive); });
  }
  if (!screenshot.isEmpty()) start_screenshot_mode(screenshot, window, state, services, screenshot_out);
  return QApplication::exec();
}
