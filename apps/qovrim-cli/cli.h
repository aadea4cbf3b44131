// The command-line face: each command lives in its own file and registers
// itself here, so that the subsystems add commands without touching main.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "fs/fs.h"

namespace qovrim::cli {

struct Context {
  std::string logdir;              // --dir, else the current folder (CP932)
  std::vector<std::string> args;   // the words after the command name (UTF-8 as typed)
};

// Returns the process exit status: 0 on success, non-zero with a one-line
// message on stderr on any refusal or failure.
using Handler = std::function<int(Context&)>;

struct Command {
  std::string name;
  std::string usage;  // one line: the words and what it does, shown by "qovrim-cli --help"
  Handler run;
  // More lines for "qovrim-cli COMMAND --help" (and "qovrim-cli help
  // COMMAND"): the options, the output, the exit status. May be empty.
  std::string help = {};
};

// Registers a command at program start:
//   static Registrar r{{"survey", "survey [--json]   ...", run_survey, "options..."}};
// "COMMAND --help" is answered for every command before it runs.
struct Registrar {
  explicit Registrar(Command c);
};

const std::vector<Command>& commands();

// Small helpers for the commands' own options.
bool take_flag(std::vector<std::string>& args, const std::string& flag);
// "NAME VALUE" or "NAME=VALUE", taken out of `args`: the value, or a
// NotFound error when the option is not there (a NAME without a value
// after it is left in `args`).
fs::Result<std::string> take_option(std::vector<std::string>& args, const std::string& name);
// Prints "qovrim-cli: message" on stderr and returns `status`.
int fail(const std::string& message, int status = 1);

}  // namespace qovrim::cli
