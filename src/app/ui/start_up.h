// The program's first steps, before the main window is made (the window
// runs the rest of the start-up itself), and what the start-up adds around
// the window: Japanese texts, the font check, archives opened directly.
#pragma once

#include <QString>
#include <functional>
#include <string>

#include "shell/dialogs.h"
#include "shell/instance_lock.h"
#include "shell/shared_state.h"

class QWidget;

namespace qovrim::ui {

// 1. One instance only: when `lock` is held by another start, shows
//    "２重起動は出来ません" (exclamation, OK) and nothing else happens.
// 2. LOGDIR = the folder named as the program's one optional argument
//    (`logdir_arg`, empty for none), else the current folder; kept without
//    a trailing separator unless it is a root. A name CP932 cannot hold or
//    a folder that is not there is refused with a message.
// Returns whether the program goes on; `lock` stays held for the run.
bool START_PROGRAM(DialogService& dialogs, InstanceLock& lock, const QString& logdir_arg, SharedState& state);

// The program's one plain argument names either the log folder or an
// archive to open in the contents window: an existing file is an archive.
bool names_an_archive(const QString& argument);

// The warning for a system without a font that covers Japanese (the windows
// would show boxes), naming the Debian packages to install; empty when such
// a font is installed.
std::string japanese_font_problem();
// Says so once per run, on stderr and in a message box, when there is a
// problem; returns whether it did.
bool warn_about_japanese_fonts(DialogService& dialogs);

// Lets `window` take one file dropped on it: `open` gets its path (CP932).
// A path CP932 cannot hold is refused with a message.
void accept_archive_drops(QWidget* window, DialogService& dialogs,
                          std::function<void(const std::string& cp932_path)> open);

// An archive named at start or dropped, as the program's path (CP932);
// empty with a message when CP932 cannot hold its name.
std::string archive_path(DialogService& dialogs, const QString& name);

}  // namespace qovrim::ui
