/*
 * Moves the two menu options between the shared flags and the settings file, with key_of and
 * flag_of tying each option to its key and its flag.
 */
#include "shell/ui/options.h"

#include "settings/profile.h"

namespace qovrim::ui {

namespace {
constexpr const char* SECTION = "User";
const char* key_of(Option o) { return o == Option::Kakunin ? "Information" : "Name"; }
bool& flag_of(SharedState& s, Option o) { return o == Option::Kakunin ? s.KAKUNIN : s.FNAME_IN; }
}  // namespace

void READ_OPTIONS(SharedState& state) {
  const std::string ini = state.ini_path();
  state.KAKUNIN = settings::read_int(SECTION, key_of(Option::Kakunin), -1, ini) != 0;
  state.FNAME_IN = settings::read_int(SECTION, key_of(Option::FnameIn), -1, ini) != 0;
}

bool FLIP_OPTION(SharedState& state, Option option) {
  // A reference, so the flip lands in the shared state before the text to write is chosen.
  bool& flag = flag_of(state, option);
  flag = !flag;
  settings::write_text(SECTION, key_of(option), flag ? "-1" : "0", state.ini_path());
  return flag;
}

}  // namespace qovrim::ui
