// The screenshot mode of the window program (--screenshot=WINDOW): opens one
// window over the main window after start-up, so that the project's
// screenshot script can capture it. WINDOW is one of main, survey, fgame,
// dir, files, output, history, history-wide, version, help, helpkey, exit.
// With `out_file` (--screenshot-out=FILE) the program saves the window in
// front as a PNG picture itself and ends (status 1 when it could not).
#pragma once

#include <QString>

#include "shell/services.h"
#include "shell/shared_state.h"

namespace qovrim::ui {
class frmQOVRIM;
}

void start_screenshot_mode(const QString& which, qovrim::ui::frmQOVRIM& window, qovrim::SharedState& state,
                           qovrim::Services& services, const QString& out_file = {});
