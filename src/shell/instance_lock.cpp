/*
 * Takes a non-blocking exclusive flock on a file whose path the constructor fixes; on Windows
 * acquire just reports success.
 */
#include "shell/instance_lock.h"

#include <cstdlib>
#include <filesystem>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace qovrim {

InstanceLock::InstanceLock(std::string name) {
  std::string dir;
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) dir = r;
  if (dir.empty()) {
    std::error_code ec;
    dir = std::filesystem::temp_directory_path(ec).string();
  }
#ifndef _WIN32
  // The temporary folder can be shared between users, so the user id keeps their locks apart:
  // qovrim-1000.lock for user 1000.
  name += "-" + std::to_string(::getuid());
#endif
  path_ = (std::filesystem::path(dir) / (name + ".lock")).string();
}

InstanceLock::~InstanceLock() { release(); }

bool InstanceLock::acquire() {
#ifndef _WIN32
  if (fd_ >= 0) return true;
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return true;  // no lock can be taken: do not stop the user
  // The kernel drops the lock with the process, so a file left by a crash blocks no later start.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
#else
  return true;
#endif
}

void InstanceLock::release() {
#ifndef _WIN32
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
  }
#endif
}

}  // namespace qovrim
