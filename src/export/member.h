// Archive members as export sources: an archive opened by its CP932 path,
// and a member decoded into a private work folder that is removed again
// with the object, so an export never writes into the user's folders.
#pragma once

#include <cstdint>
#include <string>

#include "fs/fs.h"
#include "lzh/archive/archive.h"

namespace qovrim::exporter {

fs::Error open_archive(const std::string& cp932_path, lzh::ArchiveReader& reader);

// Index of the member named `cp932_name` (its stored path or its name, as
// the archiver's commands find members); nullopt when there is none.
std::optional<std::size_t> find_member(const lzh::ArchiveReader& reader, const std::string& cp932_name);

class ExtractedMember {
 public:
  ExtractedMember() = default;
  ExtractedMember(const ExtractedMember&) = delete;
  ExtractedMember& operator=(const ExtractedMember&) = delete;
  ~ExtractedMember();

  // Decodes member i (its size and CRC checked) into a fresh folder below
  // the temporary folder.
  fs::Error extract(const lzh::ArchiveReader& reader, std::size_t i);
  const std::string& path() const { return path_; }  // CP932
  void remove();

 private:
  std::string folder_, path_;
};

// "ARCHIVE:MEMBER" split at its last ":" when ARCHIVE is an existing
// file and FILE as a whole is not. CP932 in and out.
struct SourceName {
  std::string file;
  std::string member;  // empty: `file` is the log itself
};
SourceName split_source(const std::string& cp932);

// A member's time in Japan time: "YYYY-MM-DD hh:mm" (empty without one).
std::string member_time_text(const lzh::Member& m);

}  // namespace qovrim::exporter
