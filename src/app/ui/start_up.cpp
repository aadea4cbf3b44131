/*
 * Settles which log folder the program works in and prepares the entry points for opening an
 * archive directly. START_PROGRAM takes the instance lock, turns the argument or the current
 * folder into a CP932 path, checks it, and hands it on through SharedState. The remaining
 * functions tell a file argument from a folder, warn once about missing Japanese fonts, and put an
 * event filter on a window so that a dropped file reaches a callback. Command-line names and
 * dropped files share archive_path, so both are refused in the same way when CP932 cannot hold
 * them.
 */
#include "app/ui/start_up.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <cstdio>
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
    // Paths are held as CP932 inside the program, so a name that does not convert could not be
    // used later and stops the start here.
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
      // weakly_canonical accepts a path whose last parts do not exist, so a missing folder still
      // gets through here and is refused by the is_folder check below. If resolving or converting
      // back fails, logdir keeps the name as it was given.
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
  // Written only after every check has passed: a refused start leaves LOGDIR untouched.
  state.LOGDIR = logdir;
  return true;
}

namespace {

constexpr const char* kNoFontMessage =
    "日本語のフォントがありません。文字が四角で表示されます。\n"
    "fonts-vlgothic か fonts-ipafont-gothic をインストールして下さい"
    "（sudo apt install fonts-vlgothic fonts-ipafont-gothic）。\n"
    "No Japanese font is installed, so Japanese text shows as boxes: "
    "install the Debian package fonts-vlgothic or fonts-ipafont-gothic.";

// Takes the drag when it carries exactly one local file.
class ArchiveDrop : public QObject {
 public:
  // The window becomes the QObject parent and deletes the filter with itself; `dialogs` is held by
  // reference and must live at least as long.
  ArchiveDrop(QWidget* window, DialogService& dialogs, std::function<void(const std::string&)> open)
      : QObject(window), dialogs_(dialogs), open_(std::move(open)) {}

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::DragEnter || e->type() == QEvent::DragMove) {
      // Qt derives the drag-enter and drag-move events from QDropEvent, so one cast serves both.
      auto* d = static_cast<QDropEvent*>(e);
      if (!file_of(d->mimeData()).isEmpty()) {
        d->acceptProposedAction();
        return true;
      }
      // False passes the event on to the window, which then treats the drag as if no filter were
      // there.
      return false;
    }
    if (e->type() == QEvent::Drop) {
      auto* d = static_cast<QDropEvent*>(e);
      const QString file = file_of(d->mimeData());
      if (file.isEmpty()) return false;
      d->acceptProposedAction();
      const std::string path = archive_path(dialogs_, file);
      if (!path.empty()) open_(path);
      // The drop counts as handled even when archive_path refused the name, since the user has
      // already seen the message.
      return true;
    }
    return QObject::eventFilter(o, e);
  }

 private:
  // Returns an empty string for several files, a remote URL or a folder, so callers need to test
  // only for emptiness.
  static QString file_of(const QMimeData* m) {
    if (!m || !m->hasUrls() || m->urls().size() != 1 || !m->urls()[0].isLocalFile()) return {};
    const QString f = m->urls()[0].toLocalFile();
    return QFileInfo(f).isFile() ? f : QString();
  }

  DialogService& dialogs_;
  std::function<void(const std::string&)> open_;
};

}  // namespace

bool names_an_archive(const QString& argument) { return !argument.isEmpty() && QFileInfo(argument).isFile(); }

std::string japanese_font_problem() {
  if (!QFontDatabase::families(QFontDatabase::Japanese).isEmpty()) return {};
  return kNoFontMessage;
}

bool warn_about_japanese_fonts(DialogService& dialogs) {
  // Set only when a warning is actually given; while fonts are found, a later call looks again.
  static bool said = false;
  if (said) return false;
  const std::string problem = japanese_font_problem();
  if (problem.empty()) return false;
  said = true;
  std::fprintf(stderr, "qovrim: %s\n", problem.c_str());
  dialogs.tell(problem);
  return true;
}

std::string archive_path(DialogService& dialogs, const QString& name) {
  // Made absolute first, so the result does not depend on the current folder at the time the
  // archive is opened.
  std::optional<std::string> p = to_sjis(QFileInfo(name).absoluteFilePath());
  if (!p) {
    dialogs.tell("ファイル名に Shift-JIS で表せない文字があります");
    return {};
  }
  return *p;
}

void accept_archive_drops(QWidget* window, DialogService& dialogs,
                          std::function<void(const std::string& cp932_path)> open) {
  window->setAcceptDrops(true);
  // No delete is needed for the filter: its parent is the window.
  window->installEventFilter(new ArchiveDrop(window, dialogs, std::move(open)));
}

}  // namespace qovrim::ui
