// Browsing archived logs from the main window: choose an archive with the
// file picker, list it in the archive contents window, show the chosen
// member in the viewer, delete the extracted copy, and go round again until
// the user stops.
#pragma once

#include <string>

#include "shell/services.h"
#include "shell/shared_state.h"

class QWidget;

namespace qovrim::ui {

// The browse loop of the main window's browse button (forum or HP logs as
// LOGKIND says) and of its mail-view menu item (LOGKIND 2).
void run_browse_loop(SharedState& state, Services& services, QWidget* parent);

// One archive named by the caller (dropped on the main window or given on
// the command line) in the contents window and the viewer, without the
// file picker.
void view_archive(SharedState& state, Services& services, QWidget* parent, const std::string& archive);

}  // namespace qovrim::ui
