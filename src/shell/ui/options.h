// The two options of the option menu and their keys in QOVRIM.INI:
//   "User"/"Information" = confirm deleting each log after it is archived
//   "User"/"Name"        = ask for each archive name by hand
// Any value other than 0 means on, 0 off, a missing key on. The menu writes
// "-1" (on) or "0" (off) at once when the user flips an item.
#pragma once

#include "shell/shared_state.h"

namespace qovrim::ui {

enum class Option { Kakunin, FnameIn };

// Start-up: KAKUNIN and FNAME_IN from LOGDIR\QOVRIM.INI (never creates it).
void READ_OPTIONS(SharedState& state);

// A click of the option's menu item: flips it in the shared state, writes
// the new state to its key and returns it. A failed write is not reported:
// the menu already shows the new state.
bool FLIP_OPTION(SharedState& state, Option option);

}  // namespace qovrim::ui
