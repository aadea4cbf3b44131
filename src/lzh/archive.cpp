#include "lzh/archive.h"

#include "lzh/decoder.h"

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
  error_.clear();
  first_header_ = members_end_ = 0;
  if (!file_.open(path, File::Mode::Read, error_)) return false;
  size_ = file_.size();
  std::uint64_t offset = 0;
  {
    // Only a file that does not begin like a member header is searched for
    // one; a damaged first header is an error, or its member would go
    // missing from the listing unnoticed.
    HeaderRead first = read_header(file_, 0, size_);
    char head[7] = {};
    bool header_like = file_.read_at(0, head, sizeof head) == static_cast<long long>(sizeof head) && head[2] == '-' &&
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
      error_ = h.error;
      return false;
    }
    if (members_.size() >= kMaxMembers) {
      error_ = "too many members";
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
  if (i >= members_.size()) {
    why = "no such member";
    return false;
  }
  const Member& m = members_[i];
  const MethodInfo* method = find_method(m.method);
  if (method == nullptr || method->decode == nullptr) {
    why = "unsupported method " + m.method;
    return false;
  }
  if (m.is_folder || m.is_symlink) {
    why.clear();
    return true;
  }
  FileRangeSource src(file_, m.data_offset, m.packed);
  CrcSink crc(out);
  DecodeResult r = method->decode(src, m.original, crc);
  if (!r.ok) {
    why = r.error;
    return false;
  }
  if (crc.count() != m.original) {
    why = "size mismatch";
    return false;
  }
  if (crc.crc() != m.crc) {
    why = "CRC error";
    return false;
  }
  return true;
}

}  // namespace qovrim::lzh
