// qovrim-cli index [--rebuild] [--add FOLDER] [--index FILE]: brings the
// search index of the log folder up to date (only what changed is read
// again); --rebuild empties it first, --add adds a folder of archives (mail
// archives, say) to what it reads. Progress goes to stderr on a terminal.

#include <unistd.h>

#include <cstdio>

#include "cli.h"
#include "cli_support.h"
#include "search/index.h"
#include "text/cp932.h"

namespace {

using namespace qovrim;

int run_index(cli::Context& ctx) {
  bool rebuild = cli::take_flag(ctx.args, "--rebuild");
  const auto index_option = cli::take_option(ctx.args, "--index");
  std::string file = index_option ? *index_option : "";
  const auto add_option = cli::take_option(ctx.args, "--add");
  const bool adding = add_option.ok();
  const std::string add = adding ? *add_option : "";
  if (!ctx.args.empty()) return cli::fail("usage: index [--rebuild] [--add FOLDER] [--index FILE]", 2);
  if (auto why = cli::logdir_problem(ctx.logdir)) return cli::fail(*why);
  if (file.empty()) file = search::default_index_path(ctx.logdir);
  search::Index index;
  if (auto e = index.open(file)) return cli::fail(e.message);
  if (rebuild)
    if (auto e = index.clear()) return cli::fail(e.message);
  if (adding) {
    std::error_code ec;
    auto full = std::filesystem::weakly_canonical(std::filesystem::absolute(add, ec), ec);
    auto folder = sj::from_utf8(ec ? add : full.string());
    if (!folder.ok) return cli::fail("the folder name has characters that Shift-JIS cannot hold: " + add, 2);
    if (!fs::is_folder(folder.text)) return cli::fail("not a folder: " + add, 2);
    if (auto e = index.add_folder(folder.text)) return cli::fail(e.message);
  }
  const bool tty = isatty(STDERR_FILENO) != 0;
  auto progress = [&](std::int64_t done, std::int64_t total, const std::string& path) {
    if (!tty) return;
    int pct = total > 0 ? static_cast<int>(done * 100 / total) : 100;
    std::fprintf(stderr, "\r%3d%%  %-60.60s", pct, cli::u8(fs::file_name(path)).c_str());
    if (path.empty()) std::fprintf(stderr, "\n");
    std::fflush(stderr);
  };
  search::UpdateReport r = search::update_log_folder(index, ctx.logdir, progress);
  for (const std::string& d : r.damaged) std::fprintf(stderr, "qovrim-cli: damaged, skipped: %s\n", d.c_str());
  if (r.error) return cli::fail(r.error.message);
  std::printf("%d read, %d unchanged, %d removed, %lld messages, %lld bytes; index %s\n", r.read, r.unchanged,
              r.removed, static_cast<long long>(r.messages), static_cast<long long>(r.bytes), index.path().c_str());
  return 0;
}

cli::Registrar reg{{"index", "index [--rebuild] [--add FOLDER] [--index FILE]   update the search index", run_index}};

}  // namespace
