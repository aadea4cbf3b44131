#include "lzh/archive/archive.h"

#include <cerrno>

#include "lzh/decode/decoder.h"

namespace qovrim::lzh {

namespace {

// An archive of more members than this is taken as hostile (the member
// table then stays below about 50 MB).
constexpr std::size_t kMaxMembers = 1u << 17;

}  // namespace

std::uint64_t find_first_header(const File& f, std::uint64_t size) {
  std::string head(size < 65536 ? static_cast<std::size_t>(size) : 65536, '\0');
  long long got = f.read_at(0, head.data(), head.size());
  if (got <= 0) return 0;
  head.resize(static_cast<std::size_t>(got));
  for (std::size_t i = 0; i + 21 < head.size(); ++i) {
    if (head[i + 2] == '-' && head[i + 6] == '-' && (head[i + 3] == 'l' || head[i + 3] == 'p') &&
        static_cast<std::uint8_t>(head[i + 20]) <= 3) {
      HeaderRead h = read_header(f, i, size);
      if (h.status == HeaderStatus::Ok) return i;
    }
  }
  return 0;
}

bool ArchiveReader::open(const std::filesystem::path& path) {
  members_.clear();
  failure_ = {};
  first_header_ = members_end_ = 0;
  if (Error e = file_.open(path, File::Mode::Read)) {
    // Open, but not a regular file (a folder, a device): no archive.
    if (e.kind == ErrorKind::PathFileAccess) e.kind = ErrorKind::NotArchive;
    failure_ = std::move(e);
    return false;
  }
  size_ = file_.size();
  std::uint64_t offset = 0;
  bool header_like = false;
  {
    // Only a file that does not begin like a member header is searched for
    // one; a damaged first header is an error, or its member would go
    // missing from the listing unnoticed.
    HeaderRead first = read_header(file_, 0, size_);
    char head[7] = {};
    header_like = file_.read_at(0, head, sizeof head) == static_cast<long long>(sizeof head) && head[2] == '-' &&
                  head[6] == '-';
    if (first.status == HeaderStatus::Error && !header_like) offset = find_first_header(file_, size_);
  }
  first_header_ = offset;
  for (;;) {
    HeaderRead h = read_header(file_, offset, size_);
    if (h.status == HeaderStatus::End) {
      members_end_ = offset < size_ ? offset : size_;
      break;
    }
    if (h.status == HeaderStatus::Error) {
      // Nothing that looks like a member header anywhere: no archive.
      const bool none = members_.empty() && !header_like && offset == 0;
      failure_ = {none ? ErrorKind::NotArchive : ErrorKind::Damaged, h.error, {}};
      return false;
    }
    if (members_.size() >= kMaxMembers) {
      failure_ = {ErrorKind::Unsupported, "too many members", {}};
      return false;
    }
    offset = h.member.end_offset();
    members_.push_back(std::move(h.member));
  }
  // A file that ends right away (or with the end mark only) is an empty
  // archive.
  return true;
}

bool ArchiveReader::extract(std::size_t i, ByteSink* out, std::string& why) const {
  Error e;
  bool ok = extract(i, out, e);
  why = e.message;
  return ok;
}

bool ArchiveReader::extract(std::size_t i, ByteSink* out, Error& error) const {
  error = {};
  if (i >= members_.size()) {
    error = {ErrorKind::NotFound, "no such member", {}};
    return false;
  }
  return extract_member(file_, members_[i], out, error);
}

bool extract_member(const File& file, const Member& m, ByteSink* out, Error& error) {
  error = {};
  const MethodInfo* method = find_method(m.method);
  if (method == nullptr || method->decode == nullptr) {
    error = {ErrorKind::Unsupported, "unsupported method " + m.method, {}};
    return false;
  }
  if (m.is_folder || m.is_symlink) return true;
  FileRangeSource src(file, m.data_offset, m.packed);
  CrcSink crc(out);
  DecodeResult r = method->decode(src, m.original, crc);
  if (!r.ok) {
    error = {ErrorKind::Damaged, r.error, {}};
    return false;
  }
  if (crc.count() != m.original) {
    error = {ErrorKind::Damaged, "size mismatch", {}};
    return false;
  }
  if (crc.crc() != m.crc) {
    error = {ErrorKind::Damaged, "CRC error", {}};
    return false;
  }
  return true;
}

}  // namespace qovrim::lzh
