#include "lzh/archive/leftovers.h"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "fs/fs.h"

namespace qovrim::lzh {

namespace {

#ifndef _WIN32
bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }
#endif

// Removes one unfinished archive unless a running writer holds it. The
// cleaner holds it itself while it checks that the name still is that
// file and removes it, so that a writer starting just then finds its file
// gone and makes another.
bool remove_unless_held(const std::filesystem::path& p) {
#ifndef _WIN32
  const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool removed = false;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 || (errno != EWOULDBLOCK && errno != EINTR)) {
    // Held by no one (or a file system without locks: as before, the
    // archiver's lock of the caller is all there is).
    struct stat held {}, now {};
    removed = ::fstat(fd, &held) == 0 && ::lstat(p.c_str(), &now) == 0 && same_inode(held, now) &&
              ::unlink(p.c_str()) == 0;
  }
  ::close(fd);
  return removed;
#else
  // Windows refuses to remove a file another program has open.
  std::error_code ec;
  return std::filesystem::remove(p, ec);
#endif
}

}  // namespace

UnfinishedHold::~UnfinishedHold() { release(); }

UnfinishedHold& UnfinishedHold::operator=(UnfinishedHold&& o) noexcept {
  if (this != &o) {
    release();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

bool UnfinishedHold::hold(const std::filesystem::path& path) {
  release();
#ifndef _WIN32
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool cleaner = errno == EWOULDBLOCK || errno == EINTR;
    ::close(fd);
    return !cleaner;  // a cleaner holds it now and removes it
  }
  struct stat held {}, now {};
  if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &now) != 0 || !same_inode(held, now)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
#else
  (void)path;
#endif
  return true;
}

void UnfinishedHold::release() {
#ifndef _WIN32
  if (fd_ >= 0) ::close(fd_);
#endif
  fd_ = -1;
}

bool is_unfinished_archive(const std::string& name, const std::string& archive_name) {
  const std::string prefix = "." + archive_name + ".new-";
  if (name.size() != prefix.size() + 12 || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

int remove_unfinished_archives(const std::string& archive) {
  auto target = fs::to_native(archive);
  if (!target) return 0;
  const std::filesystem::path folder = target->has_parent_path() ? target->parent_path() : ".";
  const std::string archive_name = target->filename().string();
  std::error_code ec;
  std::vector<std::filesystem::path> found;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (it->is_symlink(fec) || !it->is_regular_file(fec)) continue;
    if (is_unfinished_archive(it->path().filename().string(), archive_name)) found.push_back(it->path());
  }
  int removed = 0;
  for (const auto& p : found)
    if (remove_unless_held(p)) ++removed;
  return removed;
}

}  // namespace qovrim::lzh
