// qovrim-cli organize [--yes] [--keep]: the organizing run over the saved
// forum table (marks, names and folders as QOVRIM.DT1 holds them; new logs
// with the survey's defaults). --yes answers the confirmations, --keep
// answers No to the deletion question (the logs stay after archiving).
// Without --yes the run's confirmation is answered Cancel. On a terminal a
// progress line shows on stderr; Ctrl-C stops the run at its next safe
// point (exit status 130).

#include <iostream>

#include "cli.h"
#include "cli_support.h"
#include "engine/organize.h"
#include "engine/page.h"
#include "engine/survey.h"

namespace {

using namespace qovrim;

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : "; ") + s;
  return out;
}

int run_organize(cli::Context& ctx) {
  bool yes = cli::take_flag(ctx.args, "--yes");
  bool keep = cli::take_flag(ctx.args, "--keep");
  if (!ctx.args.empty()) return cli::fail("usage: organize [--yes] [--keep]", 2);
  if (auto why = cli::logdir_problem(ctx.logdir)) return cli::fail(*why);
  SharedState state;
  state.LOGDIR = ctx.logdir;
  state.KAKUNIN = true;    // the deletion question is asked, and answered by the flags
  state.FNAME_IN = false;  // member names are the dated names
  cli::FlagDialogs dialogs(yes, keep);
  cli::TerminalProgress progress(true);
  cli::CliTerminalProbe terminal;
  SystemClock clock;
  Services services{dialogs, clock, terminal, progress};

  if (TERMINAL_RUNNING(services)) return cli::fail(TERMINAL_RUNNING_MESSAGE);
  auto outcome = engine::SURVEY(state, services);
  if (engine::survey_is_fatal(outcome.result)) return cli::fail(dialogs.messages().back());
  cli::print_messages(dialogs);
  const std::size_t before = dialogs.messages().size();

  engine::RunReport r = engine::ORGANIZE(state, services, engine::entry_from_table(state));
  switch (r.result) {
    case engine::RunResult::TerminalRunning:
      return cli::fail(TERMINAL_RUNNING_MESSAGE);
    case engine::RunResult::CheckFailed:
      return cli::fail("page 1: " + r.check.message);
    case engine::RunResult::Cancelled:
      return cli::fail("cancelled: the run was not confirmed (use --yes)");
    case engine::RunResult::ArchiverBusy:
      return cli::fail(r.error);
    case engine::RunResult::Stopped:
      return cli::fail("the run stopped: " + cli::one_line(r.error));
    case engine::RunResult::Interrupted:
      progress.finished();
      std::cout << "archived " << r.archived << ", kept " << r.kept << ", failed " << r.failed << "\n";
      return cli::fail(engine::MSG_ORGANIZE_INTERRUPTED + std::string("（") + std::to_string(r.archived + r.kept) +
                           " / " + std::to_string(r.marked) + " 件を保存しました）",
                       130);
    default:
      break;
  }
  cli::refresh_search_index(ctx.logdir);
  // Messages of the run other than the per-log failures (which the report
  // lists) are errors of a step, such as a closed-room list left unchanged.
  std::vector<std::string> others;
  for (std::size_t i = before; i < dialogs.messages().size(); ++i) {
    const std::string& m = dialogs.messages()[i];
    if (m.rfind(engine::MSG_COMPRESS_FAILED, 0) == 0 || m.rfind(engine::MSG_NOT_DELETED, 0) == 0) continue;
    std::cerr << "qovrim-cli: " << m << "\n";
    others.push_back(m);
  }
  std::cout << "archived " << r.archived << ", kept " << r.kept << ", failed " << r.failed << "\n";
  if (r.failed > 0)
    return cli::fail(std::to_string(r.failed) + " log(s) could not be archived or deleted: " + joined(r.failures));
  if (!others.empty()) return cli::fail("the run reported " + std::to_string(others.size()) + " error(s): " + joined(others));
  return 0;
}

cli::Registrar reg{{"organize", "organize [--yes] [--keep]  archive the marked logs of the saved table", run_organize,
                    "Archives the logs that the saved table QOVRIM.DT1 marks, as the window's run\n"
                    "button does: each into its forum's LZH archive under a dated member name, then\n"
                    "deleted with its index files; every archived log is written to QOVRIM.LOG.\n"
                    "Refused while NifTerm is running. On a terminal a progress line shows on\n"
                    "stderr; Ctrl-C stops the run at its next safe point (exit status 130).\n\n"
                    "  --yes    answer the run's confirmation (without it nothing is done)\n"
                    "  --keep   keep each log after it was archived\n"}};

}  // namespace
