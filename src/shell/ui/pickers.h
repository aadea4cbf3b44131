// Opening the directory and file pickers from any window. The pickers talk
// through the shared variables only:
//   pick_directory: PICKDIR in (start folder) and out (chosen; empty = cancelled).
//   pick_file: FILEMODE, ARCDIR, OUTNAME in; FILERESULT (CANCELLED when
//   cancelled), ARCDIR, ARCFILE, WORKDIR, OUTFILE out.
// Tests put scripted pickers in their place through the services' stand-ins,
// so that a window test never waits on a real picker.
#pragma once

#include <functional>

#include "shell/services.h"
#include "shell/shared_state.h"

class QWidget;

namespace qovrim::ui {

void pick_directory(SharedState& state, Services& services, QWidget* parent);
void pick_file(SharedState& state, Services& services, QWidget* parent);

}  // namespace qovrim::ui
