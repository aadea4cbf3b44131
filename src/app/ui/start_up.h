// The program's first steps, before the main window is made (the window
// runs the rest of the start-up itself).
#pragma once

#include <QString>

#include "shell/dialogs.h"
#include "shell/instance_lock.h"
#include "shell/shared_state.h"

namespace qovrim::ui {

// 1. One instance only: when `lock` is held by another start, shows
//    "２重起動は出来ません" (exclamation, OK) and nothing else happens.
// 2. LOGDIR = the folder named as the program's one optional argument
//    (`logdir_arg`, empty for none), else the current folder; kept without
//    a trailing separator unless it is a root. A name CP932 cannot hold or
//    a folder that is not there is refused with a message.
// Returns whether the program goes on; `lock` stays held for the run.
bool START_PROGRAM(DialogService& dialogs, InstanceLock& lock, const QString& logdir_arg, SharedState& state);

}  // namespace qovrim::ui
