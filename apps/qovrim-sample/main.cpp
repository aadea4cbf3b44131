// qovrim-sample: writes a deterministic sample NifTerm log folder, or single
// generated files (a big forum log, an HP log, a mail store) for tests and
// benchmarks.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "fs/fs.h"
#include "sample/sample.h"
#include "text/cp932.h"

namespace {

using qovrim::sample::parse_size;

// The last three forms are chosen by the first word. A command line that begins with something
// else goes to tree(), where a mistyped word is left over and refused as an unknown argument.
const char* kUsage =
    "usage: qovrim-sample [--seed N] [--size BYTES|100M|1G] [--raw-logs N] [--mail-owners 1-3] [--force] --out DIR\n"
    "       qovrim-sample log (--messages N | --bytes SIZE) [--seed N] [--room N] [--first N] --out FILE\n"
    "       qovrim-sample hp [--messages N] [--seed N] --out FILE\n"
    "       qovrim-sample mail --id ABC01234 [--count N] [--seed N] --out DIR\n";

// Returns the exit status as well, so that a command can end with `return fail(...)`. Wrong
// arguments and failed writes share status 2.
int fail(const std::string& message) {
  std::fprintf(stderr, "qovrim-sample: %s\n", message.c_str());
  return 2;
}

using qovrim::Error;
using qovrim::ErrorKind;
using qovrim::Result;

// A wrong command line: the message says what is wrong.
Error bad(std::string message) { return {ErrorKind::BadInput, std::move(message)}; }

// The words of the command line not yet used. Each lookup removes what it matched, so options may
// stand in any order, and whatever is left once a command has asked for all of its options is
// unknown. A command must therefore check `rest` after its last lookup, not before.
struct Args {
  std::vector<std::string> rest;
  // Removes the first match and leaves a repeat: a second --force stays in `rest` and is refused
  // as unknown.
  bool take_flag(const std::string& flag) {
    for (auto it = rest.begin(); it != rest.end(); ++it)
      if (*it == flag) {
        // The erase invalidates `it`, so the loop must not go on after it.
        rest.erase(it);
        return true;
      }
    return false;
  }
  // --name VALUE or --name=VALUE; nothing when absent; a name without a
  // value is an error.
  [[nodiscard]] Result<std::optional<std::string>> take(const std::string& name) {
    for (auto it = rest.begin(); it != rest.end(); ++it) {
      if (*it == name) {
        if (it + 1 == rest.end()) return bad(name + " needs a value");
        // Copied out before the erase, which destroys the string in the vector.
        std::string value = *(it + 1);
        rest.erase(it, it + 2);
        return std::optional<std::string>(std::move(value));
      }
      // The "=" belongs to the prefix compared, so `--mail=x` cannot match a longer name such as
      // --mail-owners. `--seed=` counts as present with an empty value, which number() then
      // refuses.
      if (it->rfind(name + "=", 0) == 0) {
        std::string value = it->substr(name.size() + 1);
        rest.erase(it);
        return std::optional<std::string>(std::move(value));
      }
    }
    return std::optional<std::string>();
  }
  // An option that must be there: `missing` when it is not.
  [[nodiscard]] Result<std::string> required(const std::string& name, const char* missing) {
    // Three layers: `v` is the result, `*v` the optional, `**v` the text. A missing option is not
    // an error to take(); it becomes one here. An empty value from `--out=` counts as present.
    auto v = take(name);
    if (!v) return v.error;
    if (!*v) return bad(missing);
    return std::move(**v);
  }
};

// Digits alone, with no sign or blank, from 0 to `max` inclusive. `*out` is written on success and
// otherwise left as it was.
bool number(const std::string& text, std::uint64_t max, std::uint64_t* out) {
  // Nineteen digits make at most 9999999999999999999, below the 64-bit limit of
  // 18446744073709551615, so the sum below cannot wrap before it is compared with `max`. Leading
  // zeros count towards the 19.
  if (text.empty() || text.size() > 19) return false;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n > max) return false;
  *out = n;
  return true;
}

// A numeric option: its value when present, nothing when absent, an error
// when it has no value or one out of 0..max.
[[nodiscard]] Result<std::optional<std::uint64_t>> numeric(Args& a, const std::string& name, std::uint64_t max) {
  auto v = a.take(name);
  if (!v) return v.error;
  if (!*v) return std::optional<std::uint64_t>();
  std::uint64_t n = 0;
  if (!number(**v, max, &n)) return bad(name + ": not a number in range: " + **v);
  return std::optional<std::uint64_t>(n);
}

// A size option ("64K", "100M"): its bytes when present, nothing when absent.
[[nodiscard]] Result<std::optional<std::uint64_t>> size_option(Args& a, const std::string& name) {
  auto v = a.take(name);
  if (!v) return v.error;
  if (!*v) return std::optional<std::uint64_t>();
  auto s = parse_size(**v);
  if (!s) return bad(name + ": not a size: " + **v);
  return std::optional<std::uint64_t>(*s);
}

// The command line's path (the system's encoding) as a program path.
[[nodiscard]] Result<std::string> program_path(const std::string& native) {
  // The writers of the sample library get this converted path, while the std::filesystem calls in
  // tree() and mail() keep the text as it was typed.
  auto conv = qovrim::sj::from_utf8(native);
  if (!conv.ok) return bad("the path has characters that Shift-JIS cannot hold: " + native);
  return conv.text;
}

// Reads and checks the whole command line before anything is written. An option that is absent
// leaves the default that SampleOptions brings along.
int tree(Args& a) {
  qovrim::sample::SampleOptions o;
  bool force = a.take_flag("--force");
  auto out = a.required("--out", "--out DIR is required");
  if (!out) return fail(out.error.message);
  auto seed = numeric(a, "--seed", 0xFFFFFFFFull);
  if (!seed) return fail(seed.error.message);
  if (*seed) o.seed = static_cast<std::uint32_t>(**seed);
  auto raw_logs = numeric(a, "--raw-logs", 300);
  if (!raw_logs) return fail(raw_logs.error.message);
  if (*raw_logs) o.raw_logs = static_cast<int>(**raw_logs);
  auto owners = numeric(a, "--mail-owners", 3);
  if (!owners) return fail(owners.error.message);
  if (*owners) o.mail_owners = static_cast<int>(**owners);
  // numeric() has no lower bound but 0, so `--mail-owners 0` passes it and is refused here.
  if (o.mail_owners < 1) return fail("--mail-owners: 1 to 3");
  auto size = size_option(a, "--size");
  if (!size) return fail(size.error.message);
  if (*size) o.size_bytes = **size;
  if (!a.rest.empty()) return fail("unknown argument: " + a.rest.front());

  std::error_code ec;
  std::filesystem::path native(*out);
  // A path that does not exist yet goes straight on to the writer. One that exists must be a
  // folder.
  if (std::filesystem::exists(native, ec)) {
    if (!std::filesystem::is_directory(native, ec)) return fail("not a folder: " + *out);
    // An iterator that differs from the end iterator stands on an entry, so the folder holds
    // something.
    if (!force && std::filesystem::directory_iterator(native, ec) != std::filesystem::directory_iterator())
      return fail("the folder is not empty (use --force to write into it): " + *out);
  }
  auto path = program_path(*out);
  if (!path) return fail(path.error.message);
  if (const Error e = qovrim::sample::write_sample_tree(*path, o)) return fail(e.message);
  return 0;
}

// Serves both `log` and `hp`. With `hp` the options --bytes, --room and --first are never asked
// for, so they remain in `rest` and are refused as unknown.
int log(Args& a, bool hp) {
  auto out = a.required("--out", "--out FILE is required");
  if (!out) return fail(out.error.message);
  auto seed = numeric(a, "--seed", 0xFFFFFFFFull);
  if (!seed) return fail(seed.error.message);
  auto messages = numeric(a, "--messages", hp ? 999 : 99999999);
  if (!messages) return fail(messages.error.message);
  std::uint64_t bytes = 0;
  if (!hp) {
    auto size = size_option(a, "--bytes");
    if (!size) return fail(size.error.message);
    if (*size) {
      bytes = **size;
      // The check is on presence, not on value: `--messages 0 --bytes 1M` is refused too.
      if (*messages) return fail("give --messages or --bytes, not both");
    }
  }
  std::uint64_t room = 1, first = 1;
  if (!hp) {
    auto r = numeric(a, "--room", 99);
    if (!r) return fail(r.error.message);
    auto f = numeric(a, "--first", 9999999);
    if (!f) return fail(f.error.message);
    // `value_or` keeps the 1 set above when the option is absent.
    room = r->value_or(room);
    first = f->value_or(first);
    if (first < 1) return fail("--first: at least 1");
  }
  if (!a.rest.empty()) return fail("unknown argument: " + a.rest.front());
  auto path = program_path(*out);
  if (!path) return fail(path.error.message);

  if (hp) {
    qovrim::sample::HpLogOptions o;
    // The cast loses nothing, as numeric() has capped the seed at 0xFFFFFFFF. The same holds for
    // the forum log below.
    o.seed = static_cast<std::uint32_t>(seed->value_or(1));
    o.messages = static_cast<std::uint32_t>(messages->value_or(30));
    // An HP log is built whole in memory and then written; the forum log further down is given the
    // path and written by the library.
    std::string text = qovrim::sample::hp_log(o);
    if (auto e = qovrim::fs::write_atomic(*path, text)) return fail(e.message);
    return 0;
  }
  qovrim::sample::ForumLogOptions o;
  o.seed = static_cast<std::uint32_t>(seed->value_or(1));
  // With --bytes alone the default of 40 is still filled in, and the size goes along in
  // `target_bytes`. Without --bytes that field is 0.
  o.messages = static_cast<std::uint32_t>(messages->value_or(40));
  o.target_bytes = bytes;
  o.room = static_cast<int>(room);
  o.first_number = static_cast<std::uint32_t>(first);
  if (const Error e = qovrim::sample::write_forum_log(*path, o)) return fail(e.message);
  return 0;
}

int mail(Args& a) {
  auto out = a.required("--out", "--out DIR is required");
  if (!out) return fail(out.error.message);
  auto id = a.required("--id", "--id OWNER is required");
  if (!id) return fail(id.error.message);
  auto seed = numeric(a, "--seed", 0xFFFFFFFFull);
  if (!seed) return fail(seed.error.message);
  auto count = numeric(a, "--count", 100000);
  if (!count) return fail(count.error.message);
  if (!a.rest.empty()) return fail("unknown argument: " + a.rest.front());
  // The ID is at most 8 bytes and holds no slash, backslash or dot, so it cannot name another
  // folder such as `..`. An empty one can arrive through `--id=`, which required() lets pass.
  if (id->empty() || id->size() > 8 || id->find_first_of("/\\.") != std::string::npos)
    return fail("--id: a user ID such as ABC01234");
  auto path = program_path(*out);
  if (!path) return fail(path.error.message);
  std::error_code ec;
  // A folder that is already there is no error, so a store can be written into an existing DIR.
  std::filesystem::create_directories(std::filesystem::path(*out), ec);
  if (ec) return fail(ec.message() + ": " + *out);
  // The same seed goes to the mails and to the store that holds them.
  const auto mail_seed = static_cast<std::uint32_t>(seed->value_or(1));
  auto mails = qovrim::sample::sample_mails(mail_seed, *id, static_cast<int>(count->value_or(12)));
  if (const Error e = qovrim::sample::write_mail_store(*path, *id, mails, mail_seed)) return fail(e.message);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) a.rest.emplace_back(argv[i]);
  // Looked for before the command word is read, so `qovrim-sample log --help` works as well.
  if (a.take_flag("--help") || a.take_flag("-h")) {
    std::fputs(kUsage, stdout);
    std::fputs("\nexit status: 0 written; 2 a wrong argument or a failure (the reason on stderr)\n", stdout);
    return 0;
  }
  if (a.take_flag("--version")) {
    std::printf("qovrim-sample %s\n", QOVRIM_VERSION);
    return 0;
  }
  // The command word must come first: after `--seed 3 log` the word is no longer at the front, and
  // tree() finds it left over. It is erased here so that log() does not take it for an unknown
  // argument.
  if (!a.rest.empty() && a.rest.front() == "log") {
    a.rest.erase(a.rest.begin());
    return log(a, false);
  }
  if (!a.rest.empty() && a.rest.front() == "hp") {
    a.rest.erase(a.rest.begin());
    return log(a, true);
  }
  if (!a.rest.empty() && a.rest.front() == "mail") {
    a.rest.erase(a.rest.begin());
    return mail(a);
  }
  return tree(a);
}
