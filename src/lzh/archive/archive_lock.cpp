#include "lzh/archive/archive_lock.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qovrim::lzh {

ArchiveLock::~ArchiveLock() { release(); }

#ifndef _WIN32

namespace {

constexpr auto kPoll = std::chrono::milliseconds(20);

Error busy(const std::filesystem::path& path) {
  return {ErrorKind::Busy, "another program is writing the archive: " + path.string()};
}

}  // namespace

// POSIX (Linux, macOS): flock on the archive file. A lock belongs to one
// open file description, so two writers of one process exclude each other
// as two programs do. Closing the descriptor releases it, also when the
// program is killed.
Error ArchiveLock::acquire(const std::filesystem::path& path, int wait_ms, const std::function<bool()>& go_on,
                           const std::function<void(const std::filesystem::path&)>& before_look) {
  release();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    // Written to? Never; but a file system that lends flock from its
    // record locks (NFS) grants an exclusive one only to a writer.
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EISDIR || errno == ETXTBSY))
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      const int open_error = errno;
      if (before_look) before_look(path);
      struct stat st {};
      // Nothing there: nothing to lock.
      if (::lstat(path.c_str(), &st) != 0) {
        found_ = false;
        return {};
      }
      // A regular file there now that was not there to open: another
      // writer has just put its new archive in place. It is locked like
      // any other, or this writer would rename over it unlocked.
      if (open_error == ENOENT && S_ISREG(st.st_mode)) {
        if (std::chrono::steady_clock::now() >= until) return busy(path);
        continue;
      }
      // Anything else there (a link to nowhere, a file this user may not
      // open) is left to the reading of the old archive to report.
      found_ = true;
      return {};
    }
    found_ = true;
    for (;;) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
      if (errno != EWOULDBLOCK && errno != EINTR) {
        // ENOLCK, EOPNOTSUPP, EBADF: this file system keeps no locks.
        ::close(fd);
        return {};
      }
      if (go_on && !go_on()) {
        ::close(fd);
        return {ErrorKind::Cancelled, "the add was stopped"};
      }
      if (std::chrono::steady_clock::now() >= until) {
        ::close(fd);
        return busy(path);
      }
      std::this_thread::sleep_for(kPoll);
    }
    // The lock is on the file that was there when it was opened; another
    // writer may have renamed its new archive over it since.
    struct stat held {}, now {};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
        held.st_ino == now.st_ino) {
      fd_ = fd;
      return {};
    }
    ::close(fd);
    if (std::chrono::steady_clock::now() >= until) return busy(path);
  }
}

void ArchiveLock::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int put_in_place_new(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef __linux__
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
#endif
  // A second name made only where none is, then the first one dropped
  // (macOS has renamex_np with RENAME_EXCL for the same).
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != EXDEV && errno != EMLINK) return errno;
  // A file system without links (FAT): the name is checked just before the
  // rename, which leaves the two creators only that moment.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

#else

// Windows: the writer works as it would alone here. The same lock there is
// LockFileEx on the archive opened with FILE_SHARE_READ | FILE_SHARE_DELETE
// (so that the rename over it still works), and a new archive is put in
// place by MoveFileExW without MOVEFILE_REPLACE_EXISTING, which fails when
// another creator was first.
Error ArchiveLock::acquire(const std::filesystem::path& path, int, const std::function<bool()>&,
                           const std::function<void(const std::filesystem::path&)>&) {
  std::error_code ec;
  found_ = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
  return {};
}

void ArchiveLock::release() { fd_ = -1; }

int put_in_place_new(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(to, ec))) return EEXIST;
  std::filesystem::rename(from, to, ec);
  return ec ? (ec.value() != 0 ? ec.value() : EIO) : 0;
}

#endif

}  // namespace qovrim::lzh
