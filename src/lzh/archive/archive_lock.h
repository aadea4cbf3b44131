// The lock on one archive, held by a writer from the moment it reads the
// old archive until its new archive has been renamed over it, so that two
// writers of one archive (two users' runs into a shared save folder, or
// one user's programs under different archiver locks) never rename one
// new archive over the other and drop a member the other reported as in.
//
// The lock is taken on the archive file itself: no lock file is ever left
// in the user's folder. A writer that finds the path naming another file
// once it holds the lock (the other writer renamed its archive over the
// one it locked) locks the new one. An archive that does not exist yet
// has nothing to lock; its creators are kept apart by putting the new
// archive in place only where no file of that name is (put_in_place_new).
#pragma once

#include <filesystem>
#include <functional>

#include "lzh/format/error.h"

namespace qovrim::lzh {

class ArchiveLock {
 public:
  ArchiveLock() = default;
  ~ArchiveLock();
  ArchiveLock(const ArchiveLock&) = delete;
  ArchiveLock& operator=(const ArchiveLock&) = delete;

  // Locks the archive at `path`, waiting up to `wait_ms` while another
  // writer holds it; `go_on` is asked every few tens of milliseconds while
  // waiting (false: Cancelled). Busy, naming the archive, once the time is
  // up. Succeeds without a lock when there is no archive at `path`, or when
  // its file system cannot lock (the writer then works as it would alone).
  // `before_look`, when set, is called when the archive could not be opened,
  // before the lock looks whether anything is at the path (a test makes
  // another writer's new archive appear just then).
  Error acquire(const std::filesystem::path& path, int wait_ms, const std::function<bool()>& go_on,
                const std::function<void(const std::filesystem::path&)>& before_look = {});
  void release();
  // A file was at the path when the lock was taken.
  bool found() const { return found_; }

 private:
  int fd_ = -1;
  bool found_ = false;
};

// Renames `from` to `to` only if no file of that name exists (0, or the
// system's error number: EEXIST when one does).
int put_in_place_new(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace qovrim::lzh
