/*
 * Joins the base folder and a fixed file name on every call, so the paths follow a later change of
 * LOGDIR.
 */
#include "shell/shared_state.h"

#include "fs/fs.h"

namespace qovrim {

std::string SharedState::ini_path() const { return fs::join(LOGDIR, INI_FILE); }
std::string SharedState::help_path() const { return fs::join(LOGDIR, HELP_FILE); }
std::string SharedState::history_path() const { return fs::join(LOGDIR, HISTORY_FILE); }
std::string SharedState::table_path() const { return fs::join(LOGDIR, TABLE_FILE); }

}  // namespace qovrim
