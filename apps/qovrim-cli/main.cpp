#include <csignal>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "cli.h"
#include "fs/fs.h"
#include "text/cp932.h"

namespace qovrim::cli {

namespace {
std::vector<Command>& registry() {
  static std::vector<Command> r;
  return r;
}
}  // namespace

Registrar::Registrar(Command c) { registry().push_back(std::move(c)); }

const std::vector<Command>& commands() { return registry(); }

bool take_flag(std::vector<std::string>& args, const std::string& flag) {
  auto it = std::find(args.begin(), args.end(), flag);
  if (it == args.end()) return false;
  args.erase(it);
  return true;
}

fs::Result<std::string> take_option(std::vector<std::string>& args, const std::string& name) {
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (*it == name && it + 1 != args.end()) {
      std::string value = *(it + 1);
      args.erase(it, it + 2);
      return value;
    }
    if (it->rfind(name + "=", 0) == 0) {
      std::string value = it->substr(name.size() + 1);
      args.erase(it);
      return value;
    }
  }
  return fs::Error{fs::ErrorKind::NotFound, name + " is not given"};
}

int fail(const std::string& message, int status) {
  std::fprintf(stderr, "qovrim-cli: %s\n", message.c_str());
  return status;
}

}  // namespace qovrim::cli

namespace {

using qovrim::cli::Command;

constexpr const char* kExitStatus =
    "exit status: 0 done; 1 refused or failed (the reason on stderr); 2 wrong arguments\n";

void usage(std::FILE* out) {
  std::fprintf(out,
               "usage: qovrim-cli [--dir LOGDIR] COMMAND [ARGS]\n"
               "       qovrim-cli COMMAND --help | --help | --version\n\n"
               "The log organizer for NifTerm's capture logs, for scripts: the same engine as the\n"
               "window program, working in LOGDIR (default: the current folder).\n\ncommands:\n");
  auto cmds = qovrim::cli::commands();
  std::sort(cmds.begin(), cmds.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const auto& c : cmds) std::fprintf(out, "  %s\n", c.usage.c_str());
  std::fprintf(out, "\n%s", kExitStatus);
}

void command_help(const Command& c) {
  // The usage line is the command's words, then after a run of blanks what it does.
  std::string words = c.usage, what;
  if (auto gap = words.find("  "); gap != std::string::npos) {
    what = words.substr(words.find_first_not_of(' ', gap));
    words.resize(gap);
  }
  std::printf("usage: qovrim-cli [--dir LOGDIR] %s\n", words.c_str());
  if (!what.empty()) std::printf("\n%s\n", what.c_str());
  if (!c.help.empty()) std::printf("\n%s%s", c.help.c_str(), c.help.back() == '\n' ? "" : "\n");
  std::printf("\n%s", kExitStatus);
}

const Command* find_command(const std::string& name) {
  for (const auto& c : qovrim::cli::commands())
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qovrim;
#ifdef SIGXFSZ
  // Past a file-size limit a write fails with EFBIG and the run says so,
  // removing its temporary file, instead of the process being killed.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  std::vector<std::string> args(argv + 1, argv + argc);
  // The program's own words come before anything else is looked at.
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    usage(stdout);
    return 0;
  }
  if (!args.empty() && args[0] == "--version") {
    std::printf("qovrim-cli %s\n", QOVRIM_VERSION);
    return 0;
  }
  cli::Context ctx;
  const auto dir_option = cli::take_option(args, "--dir");
  const bool has_dir = dir_option.ok();
  const std::string dir = has_dir ? *dir_option : std::string();
  if (args.empty()) {
    usage(stderr);
    return 2;
  }
  if (args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
    if (args.size() == 1) {
      usage(stdout);
      return 0;
    }
    const Command* c = find_command(args[1]);
    if (!c) return cli::fail("unknown command: " + args[1], 2);
    command_help(*c);
    return 0;
  }
  const Command* command = find_command(args[0]);
  if (!command) {
    usage(stderr);
    return cli::fail("unknown command: " + args[0], 2);
  }
  args.erase(args.begin());
  // COMMAND --help (or -h as its first word) shows the command's help and runs nothing.
  if (std::find(args.begin(), args.end(), "--help") != args.end() || (!args.empty() && args[0] == "-h")) {
    command_help(*command);
    return 0;
  }
  if (has_dir) {
    // A relative folder is made full, as the window program does: save
    // folders built from LOGDIR go into the saved table and must still name
    // the same folder when a later run starts elsewhere.
    std::error_code ec;
    std::filesystem::path full = std::filesystem::weakly_canonical(std::filesystem::absolute(dir, ec), ec);
    std::string full_text = ec ? dir : full.string();
    auto r = sj::from_utf8(full_text);
    if (!r.ok) return cli::fail("the folder name has characters that Shift-JIS cannot hold: " + dir, 2);
    ctx.logdir = r.text;
  } else {
    ctx.logdir = fs::current_folder();
  }
  // LOGDIR is kept without a trailing separator unless it is a root.
  while (ctx.logdir.size() > 1 && fs::ends_with_separator(ctx.logdir) && fs::parent(ctx.logdir) != ctx.logdir)
    ctx.logdir.pop_back();
  ctx.args = std::move(args);
  return command->run(ctx);
}
