// Writing archives: new members are added and an archive's other members
// are copied byte for byte into a new archive beside it, which is flushed,
// read back and checked, and only then renamed over the old one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lzh/format/error.h"

namespace qovrim::lzh {

struct AddItem {
  std::string source;  // CP932 path of the file to add
  std::string name;    // CP932 member name (no folder)
  // Bytes the caller makes instead of a file (source is then unused):
  // called when the member is written and again when the new archive is
  // read back (the member must decode to the same bytes), so that a
  // command of many members holds one member's bytes at a time. nullopt,
  // with a reason (UTF-8), fails the member.
  std::function<std::optional<std::string>(std::string& why)> bytes = {};
  std::int64_t mtime = 0;  // with `bytes`: the member's time, seconds since 1970 (UTC)
};

enum class SameName {
  Refuse,   // a member of that name (letter case ignored) makes the run fail
  Replace,  // the new file takes the old member's place
};

// What an add does when a member it keeps fails its CRC: the new archive
// would carry the damage on, and a test of it would fail.
enum class DamagedMembers {
  Refuse,  // the add fails (ErrorKind::Damaged), the archive stays as it was
  Keep,    // the add goes on; the damaged members are named in the result
};

// Where an add stands: which stage, the file being worked on, and the bytes
// read in this stage out of all it will read.
struct WriteProgress {
  enum class Stage {
    Testing,   // the members the archive keeps are decoded (CRC test)
    Adding,    // the new files are compressed
    Checking,  // the new archive is read back
  };
  Stage stage = Stage::Adding;
  std::size_t item = 0;     // index of the file being worked on (Adding, Checking)
  std::uint64_t done = 0;   // bytes of this stage read so far
  std::uint64_t total = 0;  // bytes this stage reads
};
// Called at least every 64 KiB read; returning false stops the add, which
// then leaves the old archive as it was (ErrorKind::Cancelled).
using WriteProgressFn = std::function<bool(const WriteProgress&)>;

struct WriteOptions {
  std::string method = "-lh5-";  // -lh0-, -lh5-, -lh6- or -lh7-
  int level = 2;                  // header level of new members: 0, 1 or 2
  SameName same_name = SameName::Replace;
  DamagedMembers damaged = DamagedMembers::Refuse;
  int threads = 0;  // compressing threads per member (0: the machine's cores, at most 8)
  // Each file stands alone: one that cannot be read, that changed while it
  // was read, or (SameName::Refuse) whose name the archive holds, is left
  // out and the others go in; WriteResult::items says which went in. Off:
  // any such file fails the whole add.
  bool per_item = false;
  // The read-back decodes every new member and compares it with its file
  // byte for byte (not only with its CRC).
  bool compare_sources = false;
  // How long an add waits for another writer of the same archive (another
  // program, or another user's run into a shared folder) before it fails as
  // Busy. The progress function is asked while it waits (stage Testing,
  // nothing done) and may stop it.
  int archive_wait_ms = 10000;
  WriteProgressFn progress;
  // For tests: called when the archive could not be opened to be locked,
  // before the lock looks whether a file has appeared at its path.
  std::function<void(const std::filesystem::path&)> before_lock_look;
};

// What became of one file of an add.
struct ItemResult {
  bool ok = false;                   // in the new archive (and matching its file)
  ErrorKind kind = ErrorKind::None;  // why not
  std::string error;                 // UTF-8, one line
  std::string system;                // the system's text when the system refused
  std::string method;                // the method it got
};

struct WriteResult {
  Error error;                       // why the whole add failed (kind None: it worked)
  bool ok() const { return error.ok(); }
  std::vector<std::string> methods;  // per added item, the method it got
  std::vector<std::string> damaged;  // kept members that failed their CRC (UTF-8 "path: reason")
  std::vector<ItemResult> items;     // per item, in order (per_item adds; filled on success otherwise)
};

// Adds the files to the archive (CP932 path), creating it when missing, in
// one new archive beside it that is renamed over it once read back. The
// archive is locked against other writers from the reading of the old
// archive until the rename (archive_lock.h). On any failure of the whole
// add (and when no file went in) the old archive is left as it was; ok()
// is then false. A new member that no longer matches its file when read
// back (the file was written to after it was compressed) is not in the
// archive renamed into place; its item fails as Changed.
WriteResult add_files(const std::string& archive, const std::vector<AddItem>& items, const WriteOptions& options);

// Dictionary bits of a compressing method, 0 for -lh0-, -1 for one this
// writer does not produce.
int method_dictionary_bits(const std::string& method);

}  // namespace qovrim::lzh
