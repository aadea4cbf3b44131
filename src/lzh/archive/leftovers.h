// What an archive write that never finished leaves: the new archive the
// writer makes beside the old one, "." + the archive's name + ".new-" + 12
// lower-case hex digits (add_files), is renamed over the archive only when
// it has been read back; a killed process leaves it behind.
#pragma once

#include <string>

namespace qovrim::lzh {

// Removes the unfinished new archives beside `archive` (CP932 path): files
// of exactly that form, no other. Call it only while holding the
// archiver's lock, so that no running write loses its file. Returns how
// many were removed.
int remove_unfinished_archives(const std::string& archive);

// Is `name` (a native file name) one of those files for the archive named
// `archive_name` (native)?
bool is_unfinished_archive(const std::string& name, const std::string& archive_name);

}  // namespace qovrim::lzh
