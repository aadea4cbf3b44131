/*
 * Turns a member of an archive into an ordinary temporary file that an export can read by path. An
 * opened reader and a member index go into extract(), which leaves the decoded text at path()
 * until remove(), the next extract() or the destructor deletes its folder. Callers therefore keep
 * the object alive while they read the file.
 */
#include "export/member.h"
#include "export/messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "lzh/api/operations.h"
#include "text/cp932.h"

namespace qovrim::exporter {

namespace {

class FileSink : public lzh::ByteSink {
 public:
  explicit FileSink(std::FILE* f) : f_(f) {}
  bool write(const std::uint8_t* src, std::size_t n) override { return std::fwrite(src, 1, n, f_) == n; }

 private:
  std::FILE* f_;
};

}  // namespace

fs::Error open_archive(const std::string& cp932_path, lzh::ArchiveReader& reader) {
  auto native = fs::to_native(cp932_path);
  if (!native) return fs::Error{fs::ErrorKind::Other, "file name cannot be represented on this system"};
  if (!fs::is_file(cp932_path))
    return fs::Error{fs::ErrorKind::FileNotFound, MSG_NO_FILE + sj::to_utf8_lossy(cp932_path)};
  if (!reader.open(*native)) return fs::Error{fs::ErrorKind::Other, reader.error()};
  return {};
}

// Folders and symlinks are passed over, so of several hits the first plain file wins.
std::optional<std::size_t> find_member(const lzh::ArchiveReader& reader, const std::string& cp932_name) {
  auto hits = lzh::find_members(reader, cp932_name);
  for (std::size_t i : hits)
    if (!reader.members()[i].is_folder && !reader.members()[i].is_symlink) return i;
  return std::nullopt;
}

ExtractedMember::~ExtractedMember() { remove(); }

void ExtractedMember::remove() {
  if (!folder_.empty()) ignore_error(fs::remove_tree(folder_));  // a temporary folder; nothing to tell in a destructor
  folder_.clear();
  path_.clear();
}

fs::Error ExtractedMember::extract(const lzh::ArchiveReader& reader, std::size_t i) {
  // A reused object drops its earlier member first; otherwise that folder would be left behind
  // once folder_ is overwritten.
  remove();
  auto folder = fs::make_private_folder(fs::temp_folder(), "qovrim-export-");
  if (!folder) return folder.error;
  folder_ = *folder;
  path_ = fs::join(folder_, "MEMBER.TXT");
  auto native = fs::to_native(path_);
  std::FILE* f = native ? std::fopen(native->c_str(), "wb") : nullptr;
  if (!f) {
    fs::Error e{fs::ErrorKind::PathFileAccess, std::strerror(errno)};
    remove();
    return e;
  }
  FileSink sink(f);
  const lzh::Error extracted = reader.extract(i, &sink);
  std::string why = extracted.message;
  bool ok = !extracted;
  // Buffered bytes may reach the disk only here, so a failed close fails the extraction too. An
  // earlier decoding error keeps its own message.
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    why = std::strerror(errno);
  }
  if (!ok) {
    remove();
    return fs::Error{fs::ErrorKind::Other, MSG_NOT_EXTRACTED + why};
  }
  return {};
}

SourceName split_source(const std::string& s) {
  if (fs::is_file(s)) return {s, {}};
  std::size_t colon = s.rfind(':');
  // Colons are tried from the right until the part before one is a file: with only "a.lzh"
  // existing, "a.lzh:b:c" first tries "a.lzh:b", then gives file "a.lzh" and member "b:c".
  while (colon != std::string::npos && colon > 0) {
    std::string file = s.substr(0, colon);
    if (sj::is_char_boundary(s, ByteOffset{colon}) && fs::is_file(file)) return {file, s.substr(colon + 1)};
    colon = s.rfind(':', colon - 1);
  }
  return {s, {}};
}

std::string member_time_text(const lzh::Member& m) {
  if (!m.mtime) return {};
  // Shifting by nine hours before gmtime_r gives Japan time whatever the host's time zone: mtime 0
  // becomes "1970-01-01 09:00".
  std::time_t t = static_cast<std::time_t>(*m.mtime + 9 * 3600);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return {};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min);
  return buf;
}

}  // namespace qovrim::exporter
