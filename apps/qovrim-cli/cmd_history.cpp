// qovrim-cli history [RUN]: the runs of QOVRIM.LOG (number, date and time),
// or with a run number the lines that run wrote.

#include <algorithm>
#include <iostream>

#include "cli.h"
#include "cli_support.h"
#include "engine/history.h"
#include "engine/organize.h"
#include "shell/shared_state.h"

namespace {

using namespace qovrim;

int run_history(cli::Context& ctx) {
  if (ctx.args.size() > 1) return cli::fail("usage: history [RUN]", 2);
  SharedState state;
  state.LOGDIR = ctx.logdir;
  if (!engine::history_exists(state)) return cli::fail(engine::MSG_NO_HISTORY);
  auto table = engine::LOAD_HISTORY(state.history_path());
  if (!table.ok()) return cli::fail(engine::MSG_NO_HISTORY);
  if (ctx.args.empty()) {
    // Runs are shown from 1 while the table counts from 0; the lookup below takes the 1 off again.
    for (std::size_t k = 0; k < table.runs.size(); ++k)
      std::cout << (k + 1) << "\t" << cli::u8(table.runs[k].header) << "\n";
    return 0;
  }
  const std::string& t = ctx.args[0];
  // Nine digits at most, so std::stoul can neither throw nor overflow. Signs, spaces and an empty
  // word are refused here with status 2, as wrong usage.
  if (t.empty() || t.size() > 9 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return cli::fail("the run number must be a number from 1", 2);
  std::size_t k = std::stoul(t);
  // "0" passes the digit check and is caught here, before k - 1 could wrap around to a huge index.
  // A well-formed number outside the history gives status 1, and the message names how many runs
  // there are.
  if (k < 1 || k > table.runs.size())
    return cli::fail("there is no run " + t + " (the history holds " + std::to_string(table.runs.size()) + ")");
  if (!engine::each_run_line(state.history_path(), table.runs[k - 1],
                             [](const std::string& line) { std::cout << cli::u8(line) << "\n"; }))
    return cli::fail(engine::MSG_NO_HISTORY);
  return 0;
}

cli::Registrar reg{{"history", "history [RUN]              the organizing runs, or the lines of one run", run_history,
                    "Without RUN, the organizing runs that QOVRIM.LOG holds (number, date, time);\n"
                    "with a run number, the lines that run wrote (log, archive, member).\n"}};

}  // namespace
