// qovrim-sample: writes a deterministic sample NifTerm log folder, or single
// generated files (a big forum log, an HP log, a mail store) for tests and
// benchmarks.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fs/fs.h"
#include "sample/sample.h"
#include "text/cp932.h"

namespace {

using qovrim::sample::parse_size;

const char* kUsage =
    "usage: qovrim-sample [--seed N] [--size BYTES|100M|1G] [--raw-logs N] [--mail-owners 1-3] [--force] --out DIR\n"
    "       qovrim-sample log (--messages N | --bytes SIZE) [--seed N] [--room N] [--first N] --out FILE\n"
    "       qovrim-sample hp [--messages N] [--seed N] --out FILE\n"
    "       qovrim-sample mail --id ABC01234 [--count N] [--seed N] --out DIR\n";

int fail(const std::string& message) {
  std::fprintf(stderr, "qovrim-sample: %s\n", message.c_str());
  return 2;
}

struct Args {
  std::vector<std::string> rest;
  bool take_flag(const std::string& flag) {
    for (auto it = rest.begin(); it != rest.end(); ++it)
      if (*it == flag) {
        rest.erase(it);
        return true;
      }
    return false;
  }
  // --name VALUE or --name=VALUE; a name without a value is an error.
  bool take(const std::string& name, std::string* value, std::string* error) {
    for (auto it = rest.begin(); it != rest.end(); ++it) {
      if (*it == name) {
        if (it + 1 == rest.end()) {
          *error = name + " needs a value";
          return false;
        }
        *value = *(it + 1);
        rest.erase(it, it + 2);
        return true;
      }
      if (it->rfind(name + "=", 0) == 0) {
        *value = it->substr(name.size() + 1);
        rest.erase(it);
        return true;
      }
    }
    return false;
  }
};

bool number(const std::string& text, std::uint64_t max, std::uint64_t* out) {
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

// Takes a numeric option: true when present and valid; false when absent
// (error left empty) or malformed (error set).
bool numeric(Args& a, const std::string& name, std::uint64_t max, std::uint64_t* out, std::string* error) {
  std::string v;
  if (!a.take(name, &v, error)) return false;  // absent (error empty) or without a value
  if (!number(v, max, out)) {
    *error = name + ": not a number in range: " + v;
    return false;
  }
  return true;
}

// The command line's path (the system's encoding) as a program path.
bool program_path(const std::string& native, std::string* out, std::string* error) {
  auto conv = qovrim::sj::from_utf8(native);
  if (!conv.ok) {
    *error = "the path has characters that Shift-JIS cannot hold: " + native;
    return false;
  }
  *out = conv.text;
  return true;
}

int tree(Args& a) {
  std::string error, out, size_text;
  qovrim::sample::SampleOptions o;
  std::uint64_t v = 0;
  bool force = a.take_flag("--force");
  if (!a.take("--out", &out, &error)) return fail(error.empty() ? "--out DIR is required" : error);
  if (numeric(a, "--seed", 0xFFFFFFFFull, &v, &error)) o.seed = static_cast<std::uint32_t>(v);
  if (!error.empty()) return fail(error);
  v = static_cast<std::uint64_t>(o.raw_logs);
  if (numeric(a, "--raw-logs", 300, &v, &error)) o.raw_logs = static_cast<int>(v);
  if (!error.empty()) return fail(error);
  v = static_cast<std::uint64_t>(o.mail_owners);
  if (numeric(a, "--mail-owners", 3, &v, &error)) o.mail_owners = static_cast<int>(v);
  if (!error.empty()) return fail(error);
  if (o.mail_owners < 1) return fail("--mail-owners: 1 to 3");
  if (a.take("--size", &size_text, &error)) {
    auto s = parse_size(size_text);
    if (!s) return fail("--size: not a size: " + size_text);
    o.size_bytes = *s;
  }
  if (!error.empty()) return fail(error);
  if (!a.rest.empty()) return fail("unknown argument: " + a.rest.front());

  std::error_code ec;
  std::filesystem::path native(out);
  if (std::filesystem::exists(native, ec)) {
    if (!std::filesystem::is_directory(native, ec)) return fail("not a folder: " + out);
    if (!force && std::filesystem::directory_iterator(native, ec) != std::filesystem::directory_iterator())
      return fail("the folder is not empty (use --force to write into it): " + out);
  }
  std::string path;
  if (!program_path(out, &path, &error)) return fail(error);
  if (const qovrim::fs::Error e = qovrim::sample::write_sample_tree(path, o)) return fail(e.message);
  return 0;
}

int log(Args& a, bool hp) {
  std::string error, out, bytes_text;
  std::uint64_t v = 0;
  if (!a.take("--out", &out, &error)) return fail(error.empty() ? "--out FILE is required" : error);
  std::uint32_t seed = 1;
  if (numeric(a, "--seed", 0xFFFFFFFFull, &v, &error)) seed = static_cast<std::uint32_t>(v);
  if (!error.empty()) return fail(error);
  bool have_messages = false;
  std::uint64_t messages = hp ? 30 : 40;
  if (numeric(a, "--messages", hp ? 999 : 99999999, &messages, &error)) have_messages = true;
  if (!error.empty()) return fail(error);
  std::uint64_t bytes = 0;
  if (!hp && a.take("--bytes", &bytes_text, &error)) {
    auto s = parse_size(bytes_text);
    if (!s) return fail("--bytes: not a size: " + bytes_text);
    bytes = *s;
    if (have_messages) return fail("give --messages or --bytes, not both");
  }
  if (!error.empty()) return fail(error);
  std::uint64_t room = 1, first = 1;
  if (!hp) {
    if (!numeric(a, "--room", 99, &room, &error) && !error.empty()) return fail(error);
    if (!numeric(a, "--first", 9999999, &first, &error) && !error.empty()) return fail(error);
    if (first < 1) return fail("--first: at least 1");
  }
  if (!a.rest.empty()) return fail("unknown argument: " + a.rest.front());
  std::string path;
  if (!program_path(out, &path, &error)) return fail(error);

  if (hp) {
    qovrim::sample::HpLogOptions o;
    o.seed = seed;
    o.messages = static_cast<std::uint32_t>(messages);
    std::string text = qovrim::sample::hp_log(o);
    if (auto e = qovrim::fs::write_atomic(path, text)) return fail(e.message);
    return 0;
  }
  qovrim::sample::ForumLogOptions o;
  o.seed = seed;
  o.messages = static_cast<std::uint32_t>(messages);
  o.target_bytes = bytes;
  o.room = static_cast<int>(room);
  o.first_number = static_cast<std::uint32_t>(first);
  if (const qovrim::fs::Error e = qovrim::sample::write_forum_log(path, o)) return fail(e.message);
  return 0;
}

int mail(Args& a) {
  std::string error, out, id;
  std::uint64_t v = 0;
  if (!a.take("--out", &out, &error)) return fail(error.empty() ? "--out DIR is required" : error);
  if (!a.take("--id", &id, &error)) return fail(error.empty() ? "--id OWNER is required" : error);
  std::uint32_t seed = 1;
  if (numeric(a, "--seed", 0xFFFFFFFFull, &v, &error)) seed = static_cast<std::uint32_t>(v);
  if (!error.empty()) return fail(error);
  std::uint64_t count = 12;
  if (!numeric(a, "--count", 100000, &count, &error) && !error.empty()) return fail(error);
  if (!a.rest.empty()) return fail("unknown argument: " + a.rest.front());
  if (id.empty() || id.size() > 8 || id.find_first_of("/\\.") != std::string::npos)
    return fail("--id: a user ID such as ABC01234");
  std::string path;
  if (!program_path(out, &path, &error)) return fail(error);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(out), ec);
  if (ec) return fail(ec.message() + ": " + out);
  auto mails = qovrim::sample::sample_mails(seed, id, static_cast<int>(count));
  if (const qovrim::fs::Error e = qovrim::sample::write_mail_store(path, id, mails, seed)) return fail(e.message);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) a.rest.emplace_back(argv[i]);
  if (a.take_flag("--help") || a.take_flag("-h")) {
    std::fputs(kUsage, stdout);
    std::fputs("\nexit status: 0 written; 2 a wrong argument or a failure (the reason on stderr)\n", stdout);
    return 0;
  }
  if (a.take_flag("--version")) {
    std::printf("qovrim-sample %s\n", QOVRIM_VERSION);
    return 0;
  }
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
