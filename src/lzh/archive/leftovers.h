// What an archive write that never finished leaves: the new archive the
// writer makes beside the old one, "." + the archive's name + ".new-" + 12
// lower-case hex digits (add_files), is renamed over the archive only when
// it has been read back; a killed process leaves it behind.
//
// The writer holds its new archive (a lock on the file) from its creation
// until it is renamed into place or removed, and the cleaner removes only
// files no one holds: a writer of the same archive under another archiver
// lock (another user's run into a shared save folder) keeps its file.
#pragma once

#include <filesystem>
#include <string>

namespace qovrim::lzh {

// Removes the unfinished new archives beside `archive` (CP932 path): files
// of exactly that form that no running writer holds, no other. Returns
// how many were removed.
int remove_unfinished_archives(const std::string& archive);

// A writer's hold on the new archive it has just created.
class UnfinishedHold {
 public:
  UnfinishedHold() = default;
  ~UnfinishedHold();
  UnfinishedHold(const UnfinishedHold&) = delete;
  UnfinishedHold& operator=(const UnfinishedHold&) = delete;
  UnfinishedHold(UnfinishedHold&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  UnfinishedHold& operator=(UnfinishedHold&& o) noexcept;

  // Holds the file at `path`. False when the path no longer names the
  // file the writer created (a cleaner removed it just before the hold
  // began): the writer then makes another one. A file system that keeps
  // no locks holds nothing and answers true.
  bool hold(const std::filesystem::path& path);
  void release();

 private:
  int fd_ = -1;
};

// Is `name` (a native file name) one of those files for the archive named
// `archive_name` (native)?
bool is_unfinished_archive(const std::string& name, const std::string& archive_name);

}  // namespace qovrim::lzh
