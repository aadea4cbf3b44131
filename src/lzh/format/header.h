// LZH member headers: reading levels 0 to 3 with their extended headers,
// and writing the level-2 header that new members get.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lzh/format/error.h"
#include "lzh/format/file_io.h"

namespace qovrim::lzh {

struct Member {
  int level = 0;
  std::string method;               // five characters, e.g. "-lh5-"
  std::uint64_t packed = 0;         // compressed bytes after the header
  std::uint64_t original = 0;       // decoded bytes
  std::uint16_t crc = 0;            // CRC-16 of the decoded bytes
  char os = 0;                      // OS id byte, 0 when the header has none
  bool has_os = false;
  std::uint8_t attribute = 0x20;    // MS-DOS attribute byte
  std::optional<std::uint16_t> dos_attribute;  // extended MS-DOS attribute
  std::optional<std::int64_t> mtime;           // seconds since 1970, UTC
  std::optional<std::uint16_t> unix_mode;
  std::optional<std::uint16_t> unix_uid;
  std::optional<std::uint16_t> unix_gid;
  std::string unix_user;
  std::string unix_group;
  std::string comment;

  // The stored path split into folder components and the member's own name,
  // all CP932 bytes as stored (letter case kept).
  std::vector<std::string> folders;
  std::string name;
  bool absolute = false;            // the stored path began at a root
  bool is_folder = false;           // -lhd- entries
  bool is_symlink = false;
  std::string link_target;          // as stored, for symlinks

  std::uint64_t header_offset = 0;  // where the header starts in the archive
  std::uint64_t data_offset = 0;    // where the packed data starts

  // Folder components and name joined by '/' (a trailing '/' for folders).
  std::string path() const;
  std::uint64_t end_offset() const { return data_offset + packed; }
};

// Reads the header at `offset`: the member, or no member at the end (a 0
// byte or the end of the file). A failure is NotArchive when the bytes are
// no member header at all, else Damaged, with the library's one-line reason
// ("header CRC error", "truncated header").
Result<std::optional<Member>> read_header(const File& f, std::uint64_t offset, std::uint64_t file_size);

// What a new member's level-2 header holds.
struct NewHeader {
  std::string method = "-lh0-";
  std::uint64_t packed = 0;
  std::uint64_t original = 0;
  std::uint16_t crc = 0;
  std::int64_t mtime = 0;
  std::string name;            // CP932, no folder
  bool wide_sizes = false;     // add the 64-bit size header
  std::uint16_t unix_mode = 0100644;
};

// The whole header, its length fixed by the name and wide_sizes alone, so
// that a placeholder can be written first and rewritten after the data.
std::string build_level2_header(const NewHeader& h);

// Level 0 (Unix extension area) and level 1 (Unix time and mode extended
// headers) for older extractors: names up to 221 bytes, sizes below 4 GB,
// MS-DOS local time beside the exact Unix time.
constexpr std::size_t kMaxOldLevelName = 221;
// The code page the names of new members are in, told to extractors in an
// extended header of levels 1 and 2.
constexpr std::uint32_t kNameCodePage = 932;
// The largest file a new member of the level can hold: level 0 keeps its
// sizes in 32 bits, level 1 its extended headers inside the 32-bit packed
// size, level 2 takes 64-bit sizes.
std::uint64_t max_member_size(int level);
std::string build_old_level_header(const NewHeader& h, int level);

// The header of the level asked for (0, 1 or 2).
std::string build_header(const NewHeader& h, int level);

// Splits a stored path into components at '\\' (not where it is the trail
// byte of a double-byte character), '/' and 0xFF.
std::vector<std::string> split_stored_path(const std::string& stored);

}  // namespace qovrim::lzh
