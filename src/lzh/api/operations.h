// The archiver's commands over the library, shared by the four entry points
// and by qovrim-lha: add, list, extract and test.
#pragma once

#include <string>
#include <vector>

#include "lzh/archive/archive.h"
#include "lzh/format/error.h"
#include "lzh/archive/extract.h"
#include "lzh/archive/writer.h"

namespace qovrim::lzh {

struct [[nodiscard]] CommandResult {
  // Why the command failed (kind None when it worked): the kind for callers
  // that say it in their words, a UTF-8 line, the system's text when the
  // system refused.
  Error error;
  std::string output;    // CP932 text: the listing, or one line per member handled
  std::string warning;   // UTF-8, one line: what went wrong in a command that still succeeded
  std::vector<ItemResult> items;  // "a": per file, in order (see WriteOptions::per_item)

  bool ok() const { return error.ok(); }
};

// Adds files (CP932 paths) under their own names, without their folders.
// With options.per_item the files that could be added are, and the
// command fails (naming the first file that was not) when any was left out.
CommandResult add_command(const std::string& archive, const std::vector<std::string>& files, const WriteOptions& options);
// The listing the archiver entry point gives (member lines only), the same
// framed by a heading and a total line, or the verbose one.
enum class ListStyle { Lines, Framed, Verbose };
CommandResult list_command(const std::string& archive, ListStyle style);
CommandResult list_command(const std::string& archive, bool verbose);
// Extracts the named members (all when `members` is empty) into `folder`
// (CP932 path of an existing folder). A name matches a member's path or its
// own name, letter case ignored when no exact match exists.
// A file in the way is replaced unless `options` has an on_existing answer.
CommandResult extract_command(const std::string& archive, const std::string& folder,
                              const std::vector<std::string>& members, const ExtractOptions& options);
CommandResult extract_command(const std::string& archive, const std::string& folder,
                              const std::vector<std::string>& members, bool keep_folders);
// Decodes every member and checks its CRC.
CommandResult test_command(const std::string& archive);

// The members a requested name refers to.
std::vector<std::size_t> find_members(const ArchiveReader& reader, const std::string& request);

}  // namespace qovrim::lzh
