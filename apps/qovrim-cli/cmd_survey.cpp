// qovrim-cli survey [--json]: the forum table as the survey builds it, page
// by page: forum and save folder, then per row the shown name, the size as
// the window formats it, the mark and the archive name.

#include <cstdio>
#include <iostream>
#include <sstream>

#include "cli.h"
#include "cli_support.h"
#include "engine/survey.h"
#include "text/cp932.h"

namespace {

using namespace qovrim;

// A room log shows as ROOMnn, every other log under its whole name.
std::string shown_name(const std::string& name) {
  // "ROOM05.LOG" shows as "ROOM05", and "room12.log" as "room12": the test ignores case, but the
  // name keeps its own.
  return sj::equals_nocase(sj::left(name, 4), "ROOM") ? sj::left(name, 6) : name;
}

int run_survey(cli::Context& ctx) {
  bool json = cli::take_flag(ctx.args, "--json");
  if (!ctx.args.empty()) return cli::fail("usage: survey [--json]", 2);
  if (auto why = cli::logdir_problem(ctx.logdir)) return cli::fail(*why);
  SharedState state;
  state.LOGDIR = ctx.logdir;
  cli::FlagDialogs dialogs(false, false);
  cli::LineProgress progress(false);
  // The probe has a fixed answer, so the survey is not refused while the terminal program runs,
  // unlike the organize command.
  FixedTerminalProbe terminal(false);
  SystemClock clock;
  Services services{dialogs, clock, terminal, progress};

  auto outcome = engine::SURVEY(state, services);
  // A fatal result ends the command with the last message as the reason. The empty test comes
  // first because back() on an empty list is undefined.
  if (engine::survey_is_fatal(outcome.result))
    return cli::fail(dialogs.messages().empty() ? "the survey could not go on" : dialogs.messages().back());
  cli::print_messages(dialogs);  // forums left out, with the reason

  if (json) {
    nlohmann::ordered_json pages = nlohmann::ordered_json::array();
    // Pages and rows count from 1, so index 0 is not used here.
    for (int k = 1; k <= state.PAGECOUNT; ++k) {
      const FORUMPAGE& p = state.PAGES[static_cast<std::size_t>(k)];
      nlohmann::ordered_json rows = nlohmann::ordered_json::array();
      // The second test stops at ROWS_PER_PAGE even if RCOUNT is larger; the text output below has
      // the same limit.
      for (int j = 1; j <= p.RCOUNT && j <= ROWS_PER_PAGE; ++j)
        rows.push_back({{"file", cli::u8(p.RNAME[j])},
                        {"shown", cli::u8(shown_name(p.RNAME[j]))},
                        {"size", p.RLEN[j]},
                        {"size_text", sj::format_grouped(p.RLEN[j])},
                        {"mark", p.HOZON[j] != 0 ? 1 : 0},
                        {"archive", cli::u8(sj::rtrim(p.CFILE[j]))}});
      pages.push_back({{"page", k}, {"forum", cli::u8(p.FORUM)}, {"copydir", cli::u8(sj::rtrim(p.COPYDIR))},
                       {"rows", std::move(rows)}});
    }
    std::cout << cli::json_line({{"logdir", cli::u8(state.LOGDIR)}, {"forums", state.FORUMCOUNT},
                                 {"pages", std::move(pages)}});
    return 0;
  }
  std::ostringstream out;
  for (int k = 1; k <= state.PAGECOUNT; ++k) {
    const FORUMPAGE& p = state.PAGES[static_cast<std::size_t>(k)];
    out << "page " << k << "/" << state.PAGECOUNT << "  " << cli::u8(p.FORUM)
        << "  save folder: " << cli::u8(sj::rtrim(p.COPYDIR)) << "\n";
    for (int j = 1; j <= p.RCOUNT && j <= ROWS_PER_PAGE; ++j) {
      char line[256];
      // Names are padded to 12 and sizes set right in 14, counted in bytes. snprintf cuts the text
      // at 255 bytes; the archive name is added outside the buffer, so its length does not matter.
      std::snprintf(line, sizeof line, "  %-12s %14s  %s  ", cli::u8(shown_name(p.RNAME[j])).c_str(),
                    sj::format_grouped(p.RLEN[j]).c_str(), p.HOZON[j] != 0 ? "[x]" : "[ ]");
      out << line << cli::u8(sj::rtrim(p.CFILE[j])) << "\n";
    }
  }
  std::cout << out.str();
  return 0;
}

// command_help splits the usage text at its first run of two or more blanks: "survey [--json]"
// becomes the usage line and "the forum table, page by page" the description. Keep that gap when
// the text changes, and use single blanks before it.
cli::Registrar reg{{"survey", "survey [--json]            the forum table, page by page", run_survey,
                    "Surveys LOGDIR as the window's survey button does and prints the forum table:\n"
                    "per page the forum and its save folder, per row the log, its size, its mark\n"
                    "([x] to be archived) and its archive name. The saved table QOVRIM.DT1 is read,\n"
                    "never written.\n\n"
                    "  --json   one JSON object: logdir, forums, pages[] with page, forum, copydir\n"
                    "           and rows[] (file, shown, size, size_text, mark, archive)\n"}};

}  // namespace
