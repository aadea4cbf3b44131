// qovrim-cli export: a log, a page, a thread or a message as UTF-8 text or
// as one HTML page; export-site: the archived logs as a folder of pages.
//
//   export FILE|ARCHIVE:MEMBER --format text|html [--message N | --thread N | --page N]
//          [--out FILE] [--crlf] [--tree] [--kind forum|hp|mail] [--force]
//   export-site --out DIR
//
// Without --out the export goes to standard output. An existing --out file
// is replaced only with --force. Characters that CP932 cannot map are
// written as U+FFFD and reported on stderr with their lines.

#include <csignal>
#include <functional>
#include <cstdio>
#include <iostream>
#include <optional>
#include <vector>

#include "cli.h"
#include "cli_support.h"
#include "export/log_export.h"
#include "export/member.h"
#include "export/site.h"
#include "fs/fs.h"
#include "text/cp932.h"
#include "viewer/log_index.h"

namespace {

using namespace qovrim;

// Ctrl-C stops a run between pages or members: the file being written is
// removed and the old one, if any, stays.
volatile std::sig_atomic_t interrupted = 0;
// Only sets the flag, because very little else may be done inside a signal handler; the run
// notices it at its next check.
void on_interrupt(int) { interrupted = 1; }
std::function<bool()> interrupt_check() {
  // The handlers replace the default action, which would end the process at once, with no chance
  // for the export to stop in order. The returned function reads the flag each time it is called,
  // so one copy serves for the whole run.
  std::signal(SIGINT, on_interrupt);
  std::signal(SIGTERM, on_interrupt);
  return [] { return interrupted != 0; };
}

// Accepts one to nine decimal digits and leaves `out` untouched otherwise. The length limit means
// std::stoll cannot overflow or throw: "999999999" passes, a tenth digit is refused, and so are
// "-1" and "+1". Leading zeros are fine, so "007" gives 7.
bool parse_number(const std::string& text, std::int64_t* out) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  *out = std::stoll(text);
  return true;
}

// What `export` is asked for beside the file.
struct ExportRequest {
  exporter::LogOptions opt;
  bool to_file = false;
  std::string out_text;  // UTF-8, as given
  bool force = false;
};

// Takes the options of `export` out of `args`; an exit status on a wrong one.
std::optional<int> parse_export(std::vector<std::string>& args, ExportRequest& req) {
  const char* usage =
      "usage: export FILE|ARCHIVE:MEMBER --format text|html [--message N | --thread N | --page N] [--out FILE] "
      "[--crlf] [--tree] [--kind forum|hp|mail] [--force]";
  exporter::LogOptions& opt = req.opt;
  const auto format_option = cli::take_option(args, "--format");
  const std::string format = format_option ? *format_option : "text";
  const auto out = cli::take_option(args, "--out");
  // Remembers that --out was given, apart from its text. An --out without a value stays in `args`,
  // so the word count below refuses it instead of letting the export fall through to standard
  // output.
  req.to_file = out.ok();
  if (out) req.out_text = *out;
  opt.crlf = cli::take_flag(args, "--crlf");
  bool tree = cli::take_flag(args, "--tree");
  req.force = cli::take_flag(args, "--force");
  // Counts how many of the three scope options were given. Each one overwrites opt.scope, so with
  // two of them the last would win in silence; the count lets the check below refuse the mix.
  int scopes = 0;
  for (auto [flag, kind] : {std::pair{"--message", exporter::Scope::Message}, std::pair{"--thread", exporter::Scope::Thread},
                            std::pair{"--page", exporter::Scope::Page}}) {
    const auto option = cli::take_option(args, flag);
    if (!option) continue;
    const std::string& value = *option;
    ++scopes;
    opt.scope.kind = kind;
    // Pages count from 1, so "--page 0" is refused here, while 0 is let through as a message or
    // thread number.
    if (!parse_number(value, &opt.scope.number) || (kind == exporter::Scope::Page && opt.scope.number < 1))
      return cli::fail(std::string(flag) + " takes a number", 2);
  }
  if (const auto kind_option = cli::take_option(args, "--kind")) {
    const std::string& kind_text = *kind_option;
    if (kind_text == "forum") opt.kind = viewer::KIND_FORUM;
    else if (kind_text == "hp") opt.kind = viewer::KIND_HP;
    else if (kind_text == "mail") opt.kind = viewer::KIND_PLAIN;
    else return cli::fail("--kind takes forum, hp or mail", 2);
  }
  // Every known option has been taken out by now, so exactly one word, the source, may remain. A
  // misspelled option such as "--tre" is still in `args`, makes the count 2 and ends in the usage
  // line.
  if (args.size() != 1 || scopes > 1) return cli::fail(usage, 2);
  if (format == "text") opt.format = exporter::Format::Text;
  else if (format == "html") opt.format = exporter::Format::Html;
  else return cli::fail("--format takes text or html", 2);
  opt.order = tree ? exporter::Order::Tree : exporter::Order::File;
  return std::nullopt;
}

// The member of an archive taken out into `member` (an archive of one log
// needs no member name), and the export's title; an exit status on failure.
std::optional<int> extract_source(const exporter::SourceName& name, exporter::ExtractedMember& member,
                                  std::string& title) {
  lzh::ArchiveReader reader;
  if (fs::Error e = exporter::open_archive(name.file, reader)) return cli::fail(e.message);
  std::optional<std::size_t> i;
  if (!name.member.empty()) {
    i = exporter::find_member(reader, name.member);
    if (!i) return cli::fail("no such member: " + cli::u8(name.member));
  } else {
    std::vector<std::size_t> files;
    for (std::size_t k = 0; k < reader.members().size(); ++k)
      if (!reader.members()[k].is_folder && !reader.members()[k].is_symlink) files.push_back(k);
    // Without a member name the choice must be unambiguous. Folders and symbolic links are not
    // counted, so an archive of one folder and one log is accepted, while one with two logs, or
    // with none, is refused with the count.
    if (files.size() != 1)
      return cli::fail("the archive holds " + std::to_string(files.size()) + " members: name one as ARCHIVE:MEMBER", 2);
    i = files[0];
  }
  if (fs::Error e = member.extract(reader, *i)) return cli::fail(e.message);
  // The title joins the archive's file name and the member's path, both turned from CP932 into
  // UTF-8, and replaces the typed word that run_export put there.
  title = cli::u8(fs::file_name(name.file)) + " " + cli::u8(reader.members()[*i].path());
  return std::nullopt;
}

// The export of the log at `path` into the --out file or to standard output.
int write_export(const std::string& path, const ExportRequest& req) {
  fs::Result<exporter::LogReport> r;
  if (req.to_file) {
    // File names go to the file layer as CP932, so a name that cannot be converted is refused
    // before any file is opened.
    auto out_name = sj::from_utf8(req.out_text);
    if (!out_name.ok) return cli::fail("the file name has characters that Shift-JIS cannot hold: " + req.out_text, 2);
    // Checked before the output is opened, so a refusal leaves the existing file as it was.
    if (fs::exists(out_name.text) && !req.force)
      return cli::fail("the file exists (use --force to replace it): " + req.out_text);
    exporter::FileOutput out;
    if (fs::Error e = out.open(out_name.text)) return cli::fail(e.message);
    r = exporter::export_log(path, req.opt, out);
    if (!r) return cli::fail(r.error.message);
    // Reached only after export_log has succeeded; a failed or cancelled export returns above
    // without committing.
    if (fs::Error e = out.commit()) return cli::fail(e.message);
  } else {
    exporter::StdoutOutput out;
    r = exporter::export_log(path, req.opt, out);
    // Flushed before the result is looked at, so that on failure the text already written comes
    // out ahead of the error message.
    std::fflush(stdout);
    if (!r) return cli::fail(r.error.message);
  }
  // Characters that could not be mapped are only a warning: the export is complete and the status
  // stays 0.
  if (r->unmapped) std::fprintf(stderr, "qovrim-cli: %s\n", exporter::describe_unmapped(*r).c_str());
  return 0;
}

int run_export(cli::Context& ctx) {
  auto& args = ctx.args;
  ExportRequest req;
  if (auto status = parse_export(args, req)) return *status;
  req.opt.cancelled = interrupt_check();

  auto source = sj::from_utf8(args[0]);
  if (!source.ok) return cli::fail("the file name has characters that Shift-JIS cannot hold: " + args[0], 2);
  exporter::SourceName name = exporter::split_source(source.text);
  // Declared outside the branch so that the extracted member is still there when write_export
  // reads from its path at the end.
  exporter::ExtractedMember member;
  std::string path = name.file;
  req.opt.title = args[0];
  std::string upper = sj::upper(name.file);
  // A member name alone marks the source as an archive, whatever the extension. Otherwise the
  // upper-cased name must end in .LZH with something before it: "room.lzh" has 8 characters and is
  // compared from position 4, while a bare ".lzh" counts as a plain file.
  bool archive = !name.member.empty() || (upper.size() > 4 && upper.compare(upper.size() - 4, 4, ".LZH") == 0);
  if (archive) {
    if (auto status = extract_source(name, member, req.opt.title)) return *status;
    path = member.path();
  } else if (!fs::is_file(path)) {
    return cli::fail(exporter::MSG_NO_FILE + args[0]);
  }
  return write_export(path, req);
}

int run_export_site(cli::Context& ctx) {
  auto& args = ctx.args;
  bool quiet = cli::take_flag(args, "--quiet");
  const auto out = cli::take_option(args, "--out");
  if (!out || !args.empty()) return cli::fail("usage: export-site --out DIR [--quiet]", 2);
  const std::string& out_text = *out;
  if (auto problem = cli::logdir_problem(ctx.logdir)) return cli::fail(*problem);
  auto out_name = sj::from_utf8(out_text);
  if (!out_name.ok) return cli::fail("the folder name has characters that Shift-JIS cannot hold: " + out_text, 2);
  cli::LineProgress progress(!quiet);
  exporter::SiteOptions opt;
  opt.progress = &progress;
  opt.cancelled = interrupt_check();
  auto r = exporter::export_site(ctx.logdir, out_name.text, opt);
  if (!r) return cli::fail(r.error.message);
  std::printf("%s\n", exporter::describe_site(*r).c_str());
  for (const auto& p : r->problems) std::fprintf(stderr, "qovrim-cli: %s\n", p.c_str());
  // The site has been written by this point. Problems found on the way are listed on stderr and
  // turn the status to 1, so a script can tell a partial site from a full one.
  return r->problems.empty() ? 0 : 1;
}

qovrim::cli::Registrar r1{{"export",
                           "export FILE|ARCHIVE:MEMBER --format text|html [--message N | --thread N | --page N] [--out FILE] "
                           "[--crlf] [--tree] [--kind forum|hp|mail] [--force]   a log as UTF-8 text or HTML",
                           run_export,
                           "Writes a log, or one member of an archive (ARCHIVE:MEMBER; an archive of one\n"
                           "log needs no member name), as UTF-8 text or as HTML with the reply tree.\n\n"
                           "  --format text|html   the output (default text)\n"
                           "  --message N          only message N; --thread N its thread; --page N one page\n"
                           "  --out FILE           write FILE (default: standard output); an existing FILE\n"
                           "                       is replaced only with --force\n"
                           "  --crlf               CR LF line ends in text output\n"
                           "  --tree               messages in reply-tree order instead of file order\n"
                           "  --kind forum|hp|mail how the log splits into messages (default: forum if it has\n"
                           "                       forum headers, else HP, else plain lines)\n\n"
                           "Ctrl-C stops the run; the file being written is removed and an old one stays."}};
qovrim::cli::Registrar r2{{"export-site", "export-site --out DIR [--quiet]   every archive as a static web site",
                           run_export_site,
                           "Writes every forum's archives and live logs of LOGDIR as a static HTML site into\n"
                           "DIR: an index of forums, per archive its members, per log its pages with the\n"
                           "reply tree. A progress line per archive unless --quiet. Exit status 1 when\n"
                           "any archive could not be read (each is named; the rest is written)."}};

}  // namespace
