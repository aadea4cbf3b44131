// Linked into every test program: the archiver's lock of the program's
// own, set before any test runs.
//
// Without QOVRIM_LHA_LOCK the archiver, qovrim-cli and qovrim-lha share one
// lock with every other program of the same user, so a test run beside
// other test programs (ctest -j, or another build's tests on the same
// machine) can find the archiver busy, or wait for it until its own time
// runs out. The variable is inherited by the programs a test starts.
// Tests of the lock's default place clear it themselves and point
// TMPDIR / XDG_RUNTIME_DIR into folders of their own.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string g_lock_folder;

void remove_lock_folder() {
  std::error_code ec;
  std::filesystem::remove_all(g_lock_folder, ec);
}

const bool g_own_lock = [] {
  // Whoever runs the tests may give a lock of their choice.
  if (const char* given = std::getenv("QOVRIM_LHA_LOCK"); given != nullptr && *given != '\0') return false;
  std::error_code ec;
  std::string templ = (std::filesystem::temp_directory_path(ec) / "qovrim-test-lock-XXXXXX").string();
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) {
    std::perror("qovrim tests: no folder for the archiver's lock");
    std::exit(1);
  }
  g_lock_folder = buf.data();
  ::setenv("QOVRIM_LHA_LOCK", (g_lock_folder + "/lha.lock").c_str(), 1);
  std::atexit(remove_lock_folder);
  return true;
}();

}  // namespace
