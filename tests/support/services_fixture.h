// The surroundings a window or a run gets in a test: scripted dialogs
// (Cancel unless told otherwise), a fixed clock, a terminal that is not
// running, the services over them (with their stand-ins for the pickers
// and the program's ending) and the shared state.
#pragma once

#include <string>
#include <utility>

#include "shell/dialogs.h"
#include "shell/services.h"
#include "shell/shared_state.h"

namespace qovrim::test {

struct ServicesFixture {
  explicit ServicesFixture(std::string date = "1996-06-20", std::string time = "12:00:00",
                           Progress& progress = null_progress())
      : clock(std::move(date), std::move(time)), services{dialogs, clock, terminal, progress} {}
  ServicesFixture(const ServicesFixture&) = delete;
  ServicesFixture& operator=(const ServicesFixture&) = delete;

  ScriptedDialogs dialogs;
  FixedClock clock;
  FixedTerminalProbe terminal{false};
  Services services;
  SharedState state;
};

}  // namespace qovrim::test
