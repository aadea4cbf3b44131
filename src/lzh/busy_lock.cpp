/*
 * Signals that work is going on through an exclusive flock on one shared file. acquire() polls for
 * the lock and keeps its descriptor in fd_ until release() or the destructor, while
 * busy_lock_taken() just tries it and lets go.
 */
#include "lzh/busy_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace qovrim::lzh {

namespace {

int open_lock_file() {
  std::string p = busy_lock_path();
  int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd >= 0) {
    // Every user takes the same lock; a file created by one must stay
    // usable by the others, whatever the umask.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0666) != 0666) ::fchmod(fd, 0666);
    return fd;
  }
  // Another user's file may refuse writing; flock works on a read-only descriptor as well.
  return ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
}

}  // namespace

std::string busy_lock_path() {
  const char* env = std::getenv("QOVRIM_LHA_LOCK");
  if (env != nullptr && *env != '\0') return env;
  return "/tmp/qovrim-lha.lock";
}

BusyLock::~BusyLock() { release(); }

bool BusyLock::acquire(int wait_ms) {
  release();
  int fd = open_lock_file();
  if (fd < 0) return false;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return true;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    // Checked after a try, so a wait_ms of 0 still makes one attempt.
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::close(fd);
  return false;
}

void BusyLock::release() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  fd_ = -1;
}

// A lock held by this same process counts too, since each open gets its own flock owner; a file
// that cannot be opened reads as not taken.
bool busy_lock_taken() {
  int fd = open_lock_file();
  if (fd < 0) return false;
  bool taken = false;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    ::flock(fd, LOCK_UN);
  } else {
    taken = errno == EWOULDBLOCK;
  }
  ::close(fd);
  return taken;
}

}  // namespace qovrim::lzh
