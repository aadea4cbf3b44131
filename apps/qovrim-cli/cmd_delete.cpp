// qovrim-cli delete-unmarked | delete-raw | delete-upload [--yes]: the three
// deletion commands of the option menu. Without --yes the confirmation is
// answered Cancel and nothing is deleted.

#include <iostream>

#include "cli.h"
#include "cli_support.h"
#include "engine/organize.h"
#include "engine/page.h"
#include "engine/survey.h"

namespace {

using namespace qovrim;

enum class What { Unmarked, Raw, Upload };

// Shared body of the three commands. Leftover words give status 2, other refusals and failures
// give 1, and a missing UPLOAD folder still counts as success.
int run_delete(cli::Context& ctx, What what) {
  bool yes = cli::take_flag(ctx.args, "--yes");
  if (!ctx.args.empty()) return cli::fail("usage: delete-unmarked | delete-raw | delete-upload [--yes]", 2);
  if (auto why = cli::logdir_problem(ctx.logdir)) return cli::fail(*why);
  SharedState state;
  state.LOGDIR = ctx.logdir;
  // With keep fixed to false, the answers to confirmations depend on --yes alone.
  cli::FlagDialogs dialogs(yes, false);
  cli::LineProgress progress(true);
  FixedTerminalProbe terminal(false);
  SystemClock clock;
  Services services{dialogs, clock, terminal, progress};

  engine::RunReport r;
  if (what == What::Unmarked) {
    // Only this deletion works from the saved marks, so the survey has to run first on the same
    // state that entry_from_table then reads. A fatal survey result returns before anything is
    // deleted.
    auto outcome = engine::SURVEY(state, services);
    if (engine::survey_is_fatal(outcome.result)) return cli::fail(dialogs.messages().back());
    // Survey messages that are not fatal are shown ahead of the deletion, so they appear even if
    // the deletion is then cancelled.
    cli::print_messages(dialogs);
    r = engine::DELETE_UNMARKED(state, services, engine::entry_from_table(state));
  } else if (what == What::Raw) {
    r = engine::DELETE_RAW_LOGS(state, services);
  } else {
    r = engine::DELETE_UPLOAD(state, services);
  }
  switch (r.result) {
    case engine::RunResult::CheckFailed:
      return cli::fail("page 1: " + r.check.message);
    case engine::RunResult::Cancelled:
      return cli::fail("cancelled: the deletion was not confirmed (use --yes)");
    case engine::RunResult::Stopped:
      return cli::fail(cli::one_line(r.error));
    case engine::RunResult::NoFolder:
      std::cout << "there is no UPLOAD folder\n";
      return 0;
    default:
      break;
  }
  // The count is printed even when some files failed, so standard output still tells what is gone.
  // The failures then share one stderr line, two of them reading "first; second", and the status
  // becomes 1.
  std::cout << "deleted " << r.deleted << "\n";
  if (r.failed > 0) {
    std::string all;
    for (const auto& f : r.failures) all += (all.empty() ? "" : "; ") + cli::one_line(f);
    return cli::fail(std::to_string(r.failed) + " file(s) could not be deleted: " + all);
  }
  return 0;
}

int run_unmarked(cli::Context& ctx) { return run_delete(ctx, What::Unmarked); }
int run_raw(cli::Context& ctx) { return run_delete(ctx, What::Raw); }
int run_upload(cli::Context& ctx) { return run_delete(ctx, What::Upload); }

cli::Registrar r1{{"delete-unmarked", "delete-unmarked [--yes]    delete the logs the saved table does not mark", run_unmarked,
    "Deletes the logs of LOGDIR that the saved table QOVRIM.DT1 does not mark.\n" "Without --yes the confirmation is answered Cancel and nothing is deleted.\n"}};
cli::Registrar r2{{"delete-raw", "delete-raw [--yes]         delete the raw dated logs (YYMMDD*.LOG)", run_raw,
    "Deletes the terminal's raw dated logs of LOGDIR (YYMMDD*.LOG, six digits first).\n" "Without --yes the confirmation is answered Cancel and nothing is deleted.\n"}};
cli::Registrar r3{{"delete-upload", "delete-upload [--yes]      delete UPLOAD\\*.STX", run_upload,
    "Deletes the upload files UPLOAD\\*.STX of LOGDIR.\n" "Without --yes the confirmation is answered Cancel and nothing is deleted.\n"}};

}  // namespace
