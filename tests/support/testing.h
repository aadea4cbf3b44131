// Helpers shared by the test programs.
#pragma once

#include <string>
#include <string_view>

namespace qovrim::test {

// A fresh folder below the system's temporary folder, removed with the
// object. Its path is plain ASCII, so it is the same in CP932 and UTF-8.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "qovrim-test-");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Path of a name inside the folder (CP932 name).
  std::string file(std::string_view name) const;
  // Writes bytes to a file inside the folder, creating folders on the way
  // ("FORUM1/ROOM01.TXT" with '/' between parts).
  std::string write(std::string_view name, std::string_view bytes) const;
  std::string read(std::string_view name) const;
  bool has(std::string_view name) const;

 private:
  std::string path_;
};

// Reads a whole file (native path); empty when missing.
std::string slurp(const std::string& native_path);

// Where the project's source, the shared data and the built programs are.
std::string source_dir();
std::string shared_dir();
std::string bin_dir();

// Runs a shell command line; returns its exit status and collects stdout.
int run(const std::string& command, std::string* out = nullptr);

// Sets an environment variable for the object's life, then puts back what
// was there before (or removes it again).
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string was_;
};

}  // namespace qovrim::test
