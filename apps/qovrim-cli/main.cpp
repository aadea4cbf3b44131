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

bool take_option(std::vector<std::string>& args, const std::string& name, std::string* value) {
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (*it == name && it + 1 != args.end()) {
      *value = *(it + 1);
      args.erase(it, it + 2);
      return true;
    }
    if (it->rfind(name + "=", 0) == 0) {
      *value = it->substr(name.size() + 1);
      args.erase(it);
      return true;
    }
  }
  return false;
}

int fail(const std::string& message, int status) {
  std::fprintf(stderr, "qovrim-cli: %s\n", message.c_str());
  return status;
}

}  // namespace qovrim::cli

namespace {

void usage() {
  std::printf("usage: qovrim-cli [--dir LOGDIR] COMMAND [ARGS]\n\ncommands:\n");
  auto cmds = qovrim::cli::commands();
  std::sort(cmds.begin(), cmds.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const auto& c : cmds) std::printf("  %s\n", c.usage.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qovrim;
  std::vector<std::string> args(argv + 1, argv + argc);
  cli::Context ctx;
  std::string dir;
  if (cli::take_option(args, "--dir", &dir)) {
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
  if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
    usage();
    return args.empty() ? 2 : 0;
  }
  std::string name = args[0];
  args.erase(args.begin());
  for (const auto& c : cli::commands()) {
    if (c.name == name) {
      ctx.args = std::move(args);
      return c.run(ctx);
    }
  }
  usage();
  return cli::fail("unknown command: " + name, 2);
}
