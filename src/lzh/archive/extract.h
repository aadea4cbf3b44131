// Writing members to disk, confined to the folder given: paths that would
// leave it ("..", drive letters, device names, symbolic links on the way or
// pointing out) are refused; a path stored from a root is taken below the
// folder.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "lzh/archive/archive.h"
#include "lzh/format/error.h"

namespace qovrim::lzh {

// What to do with a file already at a member's place.
enum class Existing {
  Replace,  // the member takes its place
  Skip,     // the file stays, the member is passed over
  Refuse,   // the file stays and the member fails (ErrorKind::Exists)
  Cancel,   // the file stays and the command stops (ErrorKind::Cancelled)
};

struct ExtractOptions {
  bool keep_folders = false;  // false: every member goes straight into the folder
  // Asked with the native path of a file in the way; none: replace.
  std::function<Existing(const std::filesystem::path&)> on_existing;
};

// What became of a member that was extracted.
enum class Extracted {
  Done,     // written, or nothing to write (a nameless folder entry)
  Skipped,  // passed over at the answer of on_existing
};

// Extracts member i below `folder` (a native path that must exist). The data
// is decoded into a temporary file beside the target and renamed over it
// only when its size and CRC match. Folder entries create the folder (with
// keep_folders). A symbolic link is made only when its target, resolved
// against what the folder holds now, stays inside, passes through no other
// link and goes up only out of real folders; callers make links after every
// other member (extract_command does).
Result<Extracted> extract_member(const ArchiveReader& reader, std::size_t i, const std::filesystem::path& folder,
                                 const ExtractOptions& options);

// Whether a member's path can be written below a folder: Unsafe, with the
// reason ("a member without a name", "a path that leaves the folder"), when
// it cannot.
Error unsafe_path_reason(const Member& m, bool keep_folders);

// A member path component as a native name.
std::filesystem::path native_component(const std::string& cp932);

}  // namespace qovrim::lzh
