/*
 * Makes scratch folders, runs shell commands and swaps environment variables for the tests.
 * TempDir's write, read and has all go through file(), so a name means the same path in each.
 * Folders and variables are put back by destructors, so they last only as long as their objects.
 */
#include "support/testing.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/wait.h>
#include <utility>
#include <vector>

#include "fs/fs.h"

namespace qovrim::test {

namespace stdfs = std::filesystem;

TempDir::TempDir(std::string_view prefix) {
  std::string templ = (stdfs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  std::vector<char> buf(templ.begin(), templ.end());
  // mkdtemp overwrites the X's in place and needs a terminated, writable buffer.
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  stdfs::remove_all(path_, ec);
}

std::string TempDir::file(std::string_view name) const {
  std::string n(name);
  // A CP932 trail byte is 0x40 or higher, so a byte equal to '/' (0x2F) is never half of a
  // character.
  for (char& c : n)
    if (c == '/') c = fs::separator();
  return fs::join(path_, n);
}

std::string TempDir::write(std::string_view name, std::string_view bytes) const {
  std::string p = file(name);
  auto native = fs::to_native(p);
  if (!native) throw std::runtime_error("name has no native form");
  stdfs::create_directories(native->parent_path());
  std::ofstream out(*native, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p;
}

std::string TempDir::read(std::string_view name) const {
  // A failed read gives the same empty string as an empty file; has() tells them apart.
  auto r = fs::read_all(file(name));
  return r ? *r : std::string();
}

bool TempDir::has(std::string_view name) const { return fs::exists(file(name)); }

std::string slurp(const std::string& native_path) {
  std::ifstream in(native_path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string source_dir() { return QOVRIM_SOURCE_DIR; }
std::string shared_dir() {
  // An empty variable counts as unset.
  if (const char* s = std::getenv("QOVRIM_SHARED"); s && *s) return s;
  return QOVRIM_SHARED_DIR;
}
std::string bin_dir() {
  if (const char* s = std::getenv("QOVRIM_BIN"); s && *s) return s;
  return QOVRIM_BIN_DIR;
}

int run(const std::string& command, std::string* out) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  std::size_t n;
  // Reads to the end even without `out`, so the command can't stall on a full pipe; output is
  // appended to what `out` holds.
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    if (out) out->append(buf, n);
  int status = pclose(p);
  // "exit 3" gives 3; a shell ended by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  if (const char* was = std::getenv(name_.c_str())) {
    had_ = true;
    // Copied because setenv may invalidate getenv's pointer; had_ keeps an empty value apart from
    // an unset one.
    was_ = was;
  }
  ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    ::setenv(name_.c_str(), was_.c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

}  // namespace qovrim::test
