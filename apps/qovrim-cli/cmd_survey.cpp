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

std::string json_string(const std::string& utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char b[8];
          std::snprintf(b, sizeof b, "\\u%04x", c);
          out += b;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

int run_survey(cli::Context& ctx) {
  bool json = cli::take_flag(ctx.args, "--json");
  if (!ctx.args.empty()) return cli::fail("usage: survey [--json]", 2);
  if (auto why = cli::logdir_problem(ctx.logdir)) return cli::fail(*why);
  SharedState state;
  state.LOGDIR = ctx.logdir;
  cli::FlagDialogs dialogs(false, false);
  cli::LineProgress progress(false);
  FixedTerminalProbe terminal(false);
  SystemClock clock;
  Services services{dialogs, clock, terminal, progress};

  auto outcome = engine::SURVEY(state, services);
  if (engine::survey_is_fatal(outcome.result))
    return cli::fail(dialogs.messages().empty() ? "the survey could not go on" : dialogs.messages().back());
  cli::print_messages(dialogs);  // forums left out, with the reason

  std::ostringstream out;
  if (json) out << "{\"logdir\":" << json_string(cli::u8(state.LOGDIR)) << ",\"forums\":" << state.FORUMCOUNT
                << ",\"pages\":[";
  for (int k = 1; k <= state.PAGECOUNT; ++k) {
    const FORUMPAGE& p = state.PAGES[static_cast<std::size_t>(k)];
    const std::string forum = cli::u8(p.FORUM), folder = cli::u8(sj::rtrim(p.COPYDIR));
    if (json) {
      out << (k > 1 ? "," : "") << "{\"page\":" << k << ",\"forum\":" << json_string(forum)
          << ",\"copydir\":" << json_string(folder) << ",\"rows\":[";
    } else {
      out << "page " << k << "/" << state.PAGECOUNT << "  " << forum << "  save folder: " << folder << "\n";
    }
    for (int j = 1; j <= p.RCOUNT && j <= ROWS_PER_PAGE; ++j) {
      const std::string& name = p.RNAME[j];
      std::string shown = sj::equals_nocase(sj::left(name, 4), "ROOM") ? sj::left(name, 6) : name;
      std::string size = sj::format_grouped(p.RLEN[j]);
      std::string cfile = cli::u8(sj::rtrim(p.CFILE[j]));
      if (json) {
        out << (j > 1 ? "," : "") << "{\"file\":" << json_string(cli::u8(name)) << ",\"shown\":"
            << json_string(cli::u8(shown)) << ",\"size\":" << p.RLEN[j] << ",\"size_text\":" << json_string(size)
            << ",\"mark\":" << (p.HOZON[j] != 0 ? 1 : 0) << ",\"archive\":" << json_string(cfile) << "}";
      } else {
        char line[256];
        std::snprintf(line, sizeof line, "  %-12s %14s  %s  ", cli::u8(shown).c_str(), size.c_str(),
                      p.HOZON[j] != 0 ? "[x]" : "[ ]");
        out << line << cfile << "\n";
      }
    }
    if (json) out << "]}";
  }
  if (json) out << "]}\n";
  std::cout << out.str();
  return 0;
}

cli::Registrar reg{{"survey", "survey [--json]            the forum table, page by page", run_survey}};

}  // namespace
