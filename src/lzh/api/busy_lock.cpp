#include "lzh/api/busy_lock.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qovrim::lzh {

namespace {

#ifndef _WIN32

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
  return ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
}

// 1: taken, 0: someone else holds it, -1: error.
int try_lock(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 1;
  return (errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
}

void unlock(int fd) { ::flock(fd, LOCK_UN); }

void close_fd(int fd) { ::close(fd); }

#else

int open_lock_file() {
  int fd = -1;
  std::filesystem::path p(busy_lock_path());
  if (_wsopen_s(&fd, p.c_str(), _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0)
    return -1;
  return fd;
}

int try_lock(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  OVERLAPPED ov{};
  if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) return 1;
  return GetLastError() == ERROR_LOCK_VIOLATION ? 0 : -1;
}

void unlock(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  OVERLAPPED ov{};
  UnlockFileEx(h, 0, 1, 0, &ov);
}

void close_fd(int fd) { _close(fd); }

#endif

}  // namespace

std::string busy_lock_path() {
  const char* env = std::getenv("QOVRIM_LHA_LOCK");
  if (env != nullptr && *env != '\0') return env;
#ifdef _WIN32
  std::error_code ec;
  return (std::filesystem::temp_directory_path(ec) / "qovrim-lha.lock").string();
#else
  return "/tmp/qovrim-lha.lock";
#endif
}

BusyLock::~BusyLock() { release(); }

bool BusyLock::acquire(int wait_ms) {
  release();
  int fd = open_lock_file();
  if (fd < 0) return false;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    int r = try_lock(fd);
    if (r == 1) {
      fd_ = fd;
      return true;
    }
    if (r < 0 || std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  close_fd(fd);
  return false;
}

void BusyLock::release() {
  if (fd_ >= 0) {
    unlock(fd_);
    close_fd(fd_);
  }
  fd_ = -1;
}

bool busy_lock_taken() {
  int fd = open_lock_file();
  if (fd < 0) return false;
  int r = try_lock(fd);
  if (r == 1) unlock(fd);
  close_fd(fd);
  return r == 0;
}

}  // namespace qovrim::lzh
