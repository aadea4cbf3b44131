// qovrim-lha: the LZH archiver on the command line, over the same library
// as the program's archiver entry points.
//
//   qovrim-lha [options] a ARCHIVE FILE...        add (a same-named member is replaced)
//   qovrim-lha l ARCHIVE | v ARCHIVE              list, short or verbose
//   qovrim-lha [-f] e ARCHIVE [DIR/] [MEMBER...]  extract into DIR (default: here)
//   qovrim-lha [-f] x ARCHIVE [DIR/] [MEMBER...]  the same, keeping member folders
//   qovrim-lha t ARCHIVE                          test every member's CRC
//
// Options for `a`: -lh0 -lh5 (default) -lh6 -lh7, or -m 0|5|6|7; the
// header level of new members -h0, -h1 or -h2 (default); -j N, the threads
// each member is compressed on (the output does not depend on it). An archive that
// already holds a damaged member is not added to, unless -f is given (the
// damaged members are then kept as they are, with a warning).
//
// Extracting over a file of the same name asks on a terminal and refuses
// without one; -f replaces such files without asking.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "lzh/api/busy_lock.h"
#include "lzh/api/operations.h"
#include "text/cp932.h"

namespace {

using namespace qovrim;

constexpr const char* kUsage =
    "usage: qovrim-lha [-lh0|-lh5|-lh6|-lh7|-m N] [-h0|-h1|-h2] [-j N] [-f] a ARCHIVE FILE... | l|v|t ARCHIVE | [-f] e|x ARCHIVE "
    "[DIR/] [MEMBER...]";

constexpr const char* kHelp =
    "  a ARCHIVE FILE...      add the files (a member of the same name is replaced)\n"
    "  l ARCHIVE, v ARCHIVE   list the members, short or verbose\n"
    "  e ARCHIVE [DIR/] [MEMBER...]  extract into DIR (default: here), without member folders\n"
    "  x ARCHIVE [DIR/] [MEMBER...]  the same, keeping the members' folders\n"
    "  t ARCHIVE              test every member's CRC\n"
    "  -lh0 -lh5 -lh6 -lh7, -m N   the method of new members (default -lh5)\n"
    "  -h0 -h1 -h2            the header level of new members (default -h2)\n"
    "  -j N                   compress on N threads (default: the cores, at most 8; same output)\n"
    "  --help, --version      this help, the version\n\n"
    "exit status: 0 done; 1 failed (the reason on stderr), also for a wrong argument\n";

int fail(const std::string& utf8) {
  std::fprintf(stderr, "qovrim-lha: %s\n", utf8.c_str());
  return 1;
}

// A CP932 word that ends in a separator; a trail byte 0x5C ("ソ") is none.
bool ends_with_separator(const std::string& s) {
  return !s.empty() && (s.back() == '/' || s.back() == '\\') && sj::is_char_boundary(s, qovrim::ByteOffset{s.size() - 1});
}

// Asks on the terminal whether a file in the way is replaced; without a
// terminal nothing is replaced.
lzh::Existing ask_on_terminal(const std::filesystem::path& file) {
  static bool all = false;
  if (all) return lzh::Existing::Replace;
  if (!::isatty(STDIN_FILENO) || !::isatty(STDERR_FILENO)) return lzh::Existing::Refuse;
  for (;;) {
    std::fprintf(stderr, "qovrim-lha: %s exists; replace it? [y]es, [n]o, [a]ll, [q]uit: ", file.string().c_str());
    std::fflush(stderr);
    std::string answer;
    if (!std::getline(std::cin, answer)) return lzh::Existing::Cancel;
    if (answer == "y" || answer == "Y") return lzh::Existing::Replace;
    if (answer == "n" || answer == "N") return lzh::Existing::Skip;
    if (answer == "a" || answer == "A") {
      all = true;
      return lzh::Existing::Replace;
    }
    if (answer == "q" || answer == "Q") return lzh::Existing::Cancel;
  }
}

// The command line after the program's own words: the options of new
// members and -f, then the verb, the archive and the rest (CP932).
struct Arguments {
  lzh::WriteOptions options;
  bool force = false;
  std::vector<std::string> words;
};

// Reads the arguments; an exit status when the program ends here (a
// wrong option or name, or -h).
std::optional<int> parse_arguments(int argc, char** argv, Arguments& parsed) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (parsed.words.empty() && a.size() > 1 && a[0] == '-') {
      if (a == "-m" && i + 1 < argc) a = std::string("-lh") + argv[++i];
      else if (a.rfind("-m", 0) == 0 && a.size() == 3) a = "-lh" + a.substr(2);
      if (a == "-lh0" || a == "-lh5" || a == "-lh6" || a == "-lh7") {
        parsed.options.method = a + "-";
        continue;
      }
      if (a == "-f") {
        parsed.force = true;
        continue;
      }
      if (a == "-j" && i + 1 < argc) {
        const int n = std::atoi(argv[++i]);
        if (n < 1) return fail("-j needs a thread count of 1 or more\n" + std::string(kUsage));
        parsed.options.threads = n;
        continue;
      }
      if (a == "-h0" || a == "-h1" || a == "-h2") {
        parsed.options.level = a[2] - '0';
        continue;
      }
      if (a == "-h") {
        std::printf("%s\n\n%s", kUsage, kHelp);
        return 0;
      }
      return fail("unknown option " + a + "\n" + kUsage);
    }
    auto cp = sj::from_utf8(a);
    if (!cp.ok) return fail("the name cannot be held in CP932: " + a);
    parsed.words.push_back(cp.text);
  }
  if (parsed.words.size() < 2) return fail(kUsage);
  return std::nullopt;
}

// Runs one verb on the archive with the archiver lock held; an exit status
// when the command line is wrong.
std::optional<int> run_verb(const std::string& verb, const std::string& archive, std::vector<std::string> rest,
                            Arguments& args, lzh::CommandResult& r, bool& print_output) {
  if (verb == "a") {
    args.options.same_name = lzh::SameName::Replace;
    args.options.damaged = args.force ? lzh::DamagedMembers::Keep : lzh::DamagedMembers::Refuse;
    r = lzh::add_command(archive, rest, args.options);
    if (!r.ok() && r.error.kind == lzh::ErrorKind::Damaged) r.error.message += " (-f adds all the same)";
  } else if (verb == "l" || verb == "v") {
    if (!rest.empty()) return fail(kUsage);
    r = lzh::list_command(archive, verb == "v" ? lzh::ListStyle::Verbose : lzh::ListStyle::Framed);
  } else if (verb == "e" || verb == "x") {
    std::string folder;
    if (!rest.empty() && ends_with_separator(rest.front())) {
      folder = rest.front();
      rest.erase(rest.begin());
    }
    lzh::ExtractOptions extract;
    extract.keep_folders = verb == "x";
    if (!args.force) extract.on_existing = ask_on_terminal;
    r = lzh::extract_command(archive, folder, rest, extract);
    if (!r.ok() && r.error.kind == lzh::ErrorKind::Exists) r.error.message += " (-f replaces files)";
  } else if (verb == "t") {
    if (!rest.empty()) return fail(kUsage);
    r = lzh::test_command(archive);
    print_output = !r.ok();
  } else {
    return fail("unknown command " + verb + "\n" + kUsage);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef SIGXFSZ
  // Past a file-size limit a write fails with EFBIG and the run says so,
  // removing its temporary file, instead of the process being killed.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  // The program's own words come first, wherever they stand.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      std::printf("%s\n\n%s", kUsage, kHelp);
      return 0;
    }
    if (a == "--version") {
      std::printf("qovrim-lha %s\n", QOVRIM_VERSION);
      return 0;
    }
  }
  Arguments args;
  if (auto status = parse_arguments(argc, argv, args)) return *status;
  const std::string verb = args.words[0];
  const std::string archive = args.words[1];
  std::vector<std::string> rest(args.words.begin() + 2, args.words.end());

  lzh::BusyLock lock;
  if (!lock.acquire(30000)) {
    // A lock that cannot be used at all (its folder is not this user's
    // alone) is said as such, as the organizing runs say it: waiting
    // would not help.
    if (!lock.problem().empty()) return fail(lock.problem());
    const std::string holder = lzh::busy_lock_state().holder;
    return fail("the archiver is busy" + (holder.empty() ? std::string() : ": " + holder + " holds it"));
  }

  lzh::CommandResult r;
  bool print_output = true;
  if (auto status = run_verb(verb, archive, std::move(rest), args, r, print_output)) return *status;
  lock.release();
  if (print_output || !r.ok()) std::fputs(sj::to_utf8_lossy(r.output).c_str(), stdout);
  std::fflush(stdout);
  if (!r.warning.empty()) std::fprintf(stderr, "qovrim-lha: warning: %s\n", r.warning.c_str());
  if (!r.ok()) return fail(r.error.message);
  if (verb == "t") std::printf("%s: all members OK\n", sj::to_utf8_lossy(archive).c_str());
  return 0;
}
