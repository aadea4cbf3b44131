// The file-system layer.
//
// Paths and names handed to and returned by this layer are CP932 text, like
// every other text of the program; the layer converts them to the system's
// own encoding at the disk (UTF-8 on Linux and macOS, UTF-16 on Windows).
// Failures are mapped to the three kinds the program tells apart, each with
// the system's own text and a message of it with the path concerned
// (fs/result.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fs/result.h"

namespace qovrim::fs {

// The program's one error type (fs/result.h), under the names this layer
// has always used.
using qovrim::Error;
using qovrim::ErrorKind;
using qovrim::Result;
using qovrim::ignore_error;

// The native separator and path joining. join("C:\\", "X") gives "C:\\X",
// join("/", "x") gives "/x": no doubled separator when the folder already
// ends in one. Character aware: a trail byte 0x5C is not a separator.
char separator();
bool ends_with_separator(std::string_view path);
std::string join(std::string_view folder, std::string_view name);
// The last component of a path, and the folder before it (no trailing
// separator unless it is a root).
std::string file_name(std::string_view path);
std::string parent(std::string_view path);
bool is_absolute(std::string_view path);

// Conversion between program paths (CP932) and native paths. A CP932 path
// that the system encoding cannot hold, or a native name that CP932 cannot
// hold, gives nullopt; so does a path with a NUL byte, which the system
// would cut short.
std::optional<std::filesystem::path> to_native(std::string_view cp932_path);
std::optional<std::string> from_native(const std::filesystem::path& p);

// DOS wildcard match: "*" any run, "?" any one character; ASCII letter case
// ignored; a pattern "*.*" matches every name, also one without a dot.
bool matches(std::string_view pattern, std::string_view name);
// Several patterns separated by ";" ("*.LZH;*.lzs").
bool matches_any(std::string_view patterns, std::string_view name);

enum class EntryKind { Files, Folders };

struct ListResult {
  std::vector<std::string> names;  // ascending byte order of the CP932 names
  std::size_t skipped = 0;         // names CP932 cannot hold (not listed)
  // Those of them that match the patterns, as the user is shown them
  // (UTF-8): what CP932 holds as it stands, any other character as
  // \u{XXXX}, any byte that is no character as \xNN.
  std::vector<std::string> skipped_names;
  Error error;                     // the folder itself could not be read
};
// Ordinary files or folders of `folder` whose names match the patterns.
// "." and ".." are never listed.
ListResult list(std::string_view folder, std::string_view patterns, EntryKind kind);

// Why a name cannot become a file name inside a folder (an archive base
// name, a member name typed by hand, a mail sender's ID): a separator, "..",
// a character that file names cannot hold, a device name, nothing but
// blanks, a form the system's encoding cannot hold. BadName with the
// reason (UTF-8) as its message; no error when the name is fine.
Error name_problem(std::string_view cp932_name);

bool exists(std::string_view path);
// Do both paths name one existing file (through links and letter case too)?
bool same_file(std::string_view a, std::string_view b);
bool is_file(std::string_view path);
bool is_folder(std::string_view path);
Result<std::uint64_t> length(std::string_view path);

Error rename(std::string_view from, std::string_view to);  // replaces `to` atomically when it exists
Error remove(std::string_view path);                       // a file
Error make_folder(std::string_view path);                  // one level; an existing folder is fine
Error remove_tree(std::string_view path);                  // a folder and all it holds
Error copy_file(std::string_view from, std::string_view to);

// Whole-file reading and atomic writing: the bytes go to a temporary file
// beside the target, are flushed to disk, and the temporary file is renamed
// over the target, so a crash leaves the old file or the new one.
Result<std::string> read_all(std::string_view path);
Error write_atomic(std::string_view path, std::string_view bytes);
// What a killed write_atomic leaves: its temporary file beside the target,
// the target's name + ".qovrim-tmp-" + the decimal id of the writing
// process. Removes those of `path` whose process no longer runs (and no
// file of any other form); returns how many.
int remove_stale_temporaries(std::string_view path);

// An exclusive lock between processes on a folder (CP932 path), held while
// the object lives; nothing is written into the folder. acquire is false
// only when another holder has it: where the file system cannot lock, the
// caller goes on as before.
class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool acquire(std::string_view folder);

 private:
  int fd_ = -1;
};
// Appends and flushes (QOVRIM.LOG style files). A symbolic link of that
// name is not followed: the append fails, and the link's target stays.
Error append(std::string_view path, std::string_view bytes);
// Flushes a file's data to disk (used after writing archives).
Error sync_file(std::string_view path);

// The current directory and the user's temporary folder, as program paths.
std::string current_folder();
std::string temp_folder();  // the TEMP variable, else the system's temporary folder
// A new private folder inside `base` (created with owner-only rights).
Result<std::string> make_private_folder(std::string_view base, std::string_view prefix);

// Mounted volumes (the root and mount points on Linux, drives on Windows).
std::vector<std::string> volumes();

// The system's error text for an errno-style code and path, and the mapping
// of a std::error_code to the program's kinds.
Error error_from(const std::error_code& ec, std::string_view cp932_path);

}  // namespace qovrim::fs
