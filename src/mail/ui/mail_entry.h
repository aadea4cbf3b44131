// Opening the mail organizer window from the main window's mail menu.
#pragma once

#include "shell/services.h"
#include "shell/shared_state.h"

class QWidget;

namespace qovrim::ui {

void open_mail_window(SharedState& state, Services& services, QWidget* parent);

}  // namespace qovrim::ui
