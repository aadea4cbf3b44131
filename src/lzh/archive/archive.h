// Reading an LZH archive: its members in archive order, and the decoded
// bytes of one member with its size and CRC-16 checked.
#pragma once

#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "lzh/format/error.h"
#include "lzh/format/file_io.h"
#include "lzh/format/header.h"

namespace qovrim::lzh {

// The members of an archive in archive order, kept compact: a small fixed
// entry per member and the member's names in one shared buffer, so that an
// archive of tens of thousands of members costs about a hundred bytes a
// member. A member is handed out as a whole Member value, made when asked.
class MemberTable {
 public:
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Member;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Member;

    const_iterator() = default;
    const_iterator(const MemberTable* table, std::size_t i) : table_(table), i_(i) {}
    Member operator*() const { return (*table_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++i_;
      return was;
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }

   private:
    const MemberTable* table_ = nullptr;
    std::size_t i_ = 0;
  };

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Member i (i < size()).
  Member operator[](std::size_t i) const;
  // Member i, as std::vector::at: std::out_of_range past the end.
  Member at(std::size_t i) const;
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

  void clear();
  void push_back(const Member& m);
  // Gives back what the growing left unused.
  void shrink_to_fit();

 private:
  // What the header gave, in the smallest types the format allows: the
  // level (0 to 3), the attribute and OS bytes and the 16-bit fields as
  // they are stored, the method by its three middle characters (every
  // method id is "-xxx-"), the data's start as the length of the header
  // (extended headers are bounded far below 4 GB).
  struct Entry {
    std::uint64_t header_offset = 0;
    std::uint64_t packed = 0;
    std::uint64_t original = 0;
    std::int64_t mtime = 0;
    std::uint64_t text = 0;  // where the member's strings begin in text_
    std::uint32_t header_length = 0;
    std::uint16_t crc = 0;
    std::uint16_t unix_mode = 0;
    std::uint16_t unix_uid = 0;
    std::uint16_t unix_gid = 0;
    std::uint16_t dos_attribute = 0;
    std::uint16_t flags = 0;
    std::uint8_t level = 0;
    std::uint8_t attribute = 0;
    char os = 0;
    char method[3] = {};
  };
  // Entries in blocks of a fixed count that never move: the table grows
  // without a second copy of itself (a doubling vector would briefly hold
  // three times what it keeps).
  static constexpr std::size_t kBlock = 1024;
  const Entry& entry(std::size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
  std::vector<std::unique_ptr<Entry[]>> blocks_;
  std::size_t size_ = 0;
  // Per member: the number of folders, each folder and the name, then the
  // link target, comment, user and group where present, each string
  // preceded by its length (7 bits a byte, low bits first).
  std::string text_;
};

class ArchiveReader {
 public:
  // Opens the archive and reads every header. False (with `error`) for a
  // missing file or a malformed archive; members read before a broken
  // header stay available in members() for listing.
  bool open(const std::filesystem::path& path);
  const MemberTable& members() const { return members_; }
  const std::string& error() const { return failure_.message; }
  // The kind of the failure: NotArchive when the file is none (random
  // bytes, a folder), Damaged when a later header is broken, NotFound or
  // System when it cannot be opened.
  const Error& failure() const { return failure_; }
  const File& file() const { return file_; }
  std::uint64_t size() const { return size_; }
  // Where the first member header starts: 0, unless other data (a
  // self-extracting program) comes before it.
  std::uint64_t first_header() const { return first_header_; }
  // Where the member headers end: at the end mark (a 0 byte) or at the end
  // of the file. Anything past the end mark is not part of the archive.
  std::uint64_t members_end() const { return members_end_; }

  // Decodes member i into `out` (null: only checked). Unsupported for a
  // method without a decoder, Damaged for corrupt data, a size or CRC
  // mismatch, NotFound past the last member.
  Error extract(std::size_t i, ByteSink* out) const;

 private:
  File file_;
  std::uint64_t size_ = 0;
  std::uint64_t first_header_ = 0;
  std::uint64_t members_end_ = 0;
  MemberTable members_;
  Error failure_;
};

// Decodes one member of an open archive file into `out` (null: only
// checked), as ArchiveReader::extract does; for callers that walk the
// headers one at a time instead of keeping them all.
Error extract_member(const File& file, const Member& m, ByteSink* out);

// Archives rarely begin anywhere but at their first byte; self-extracting
// programs put a header after their code. Returns the offset of the first
// member header found in the first 64 KB, or 0.
std::uint64_t find_first_header(const File& f, std::uint64_t size);

}  // namespace qovrim::lzh
