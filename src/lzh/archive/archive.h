// Reading an LZH archive: its members in archive order, and the decoded
// bytes of one member with its size and CRC-16 checked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "lzh/format/error.h"
#include "lzh/format/file_io.h"
#include "lzh/format/header.h"

namespace qovrim::lzh {

class ArchiveReader {
 public:
  // Opens the archive and reads every header. False (with `error`) for a
  // missing file or a malformed archive; members read before a broken
  // header stay available in members() for listing.
  bool open(const std::filesystem::path& path);
  const std::vector<Member>& members() const { return members_; }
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

  // Decodes member i into `out` (null: only checked). False with a reason
  // for an unsupported method, corrupt data or a CRC or size mismatch.
  bool extract(std::size_t i, ByteSink* out, std::string& why) const;
  // The same with the kind: Unsupported for a method without a decoder,
  // Damaged for corrupt data, a size or CRC mismatch.
  bool extract(std::size_t i, ByteSink* out, Error& error) const;

 private:
  File file_;
  std::uint64_t size_ = 0;
  std::uint64_t first_header_ = 0;
  std::uint64_t members_end_ = 0;
  std::vector<Member> members_;
  Error failure_;
};

// Decodes one member of an open archive file into `out` (null: only
// checked), as ArchiveReader::extract does; for callers that walk the
// headers one at a time instead of keeping them all.
bool extract_member(const File& file, const Member& m, ByteSink* out, Error& error);

// Archives rarely begin anywhere but at their first byte; self-extracting
// programs put a header after their code. Returns the offset of the first
// member header found in the first 64 KB, or 0.
std::uint64_t find_first_header(const File& f, std::uint64_t size);

}  // namespace qovrim::lzh
