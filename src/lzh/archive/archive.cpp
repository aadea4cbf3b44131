/*
 * Reads an archive's member headers into a compact table and decodes single members, checking
 * their size and CRC. ArchiveReader::open walks from header to header, each member giving the
 * offset of the next, until an end, an error or the member limit. MemberTable packs each Member
 * into a fixed-size entry plus a run of bytes in one shared string, and builds a Member again on
 * access. Extraction takes its data range, sizes and CRC from that rebuilt member and reads from
 * the file that open left open.
 */
#include "lzh/archive/archive.h"

#include <cerrno>
#include <limits>
#include <stdexcept>

#include "lzh/decode/decoder.h"

namespace qovrim::lzh {

namespace {

// An archive of more members than this is taken as hostile (the member
// table then stays below about 10 MB, with names of mail length).
constexpr std::size_t kMaxMembers = 1u << 17;

// Which of a member's optional parts its entry holds.
enum Flag : std::uint16_t {
  // Absent numbers are stored as 0, so only the flag tells a missing value from a real 0, such as
  // user id 0.
  kHasOs = 1 << 0,
  kAbsolute = 1 << 1,
  kFolder = 1 << 2,
  kSymlink = 1 << 3,
  kHasMtime = 1 << 4,
  kHasUnixMode = 1 << 5,
  kHasUid = 1 << 6,
  kHasGid = 1 << 7,
  kHasDosAttribute = 1 << 8,
  // This flag and the three after it also decide whether a text is present in the shared string,
  // so writing and reading must test them alike.
  kHasLinkTarget = 1 << 9,
  kHasComment = 1 << 10,
  kHasUser = 1 << 11,
  kHasGroup = 1 << 12,
};

// Writes seven bits per byte, lowest first, with the high bit set while more follow. A length
// below 128 takes one byte; 300 becomes 0xAC 0x02.
void put_length(std::string& to, std::size_t n) {
  while (n >= 0x80) {
    to += static_cast<char>((n & 0x7F) | 0x80);
    n >>= 7;
  }
  to += static_cast<char>(n);
}

// The length in front lets a text hold any byte, including zero, and lets an empty one take a
// single byte.
void put_text(std::string& to, const std::string& s) {
  put_length(to, s.size());
  to += s;
}

// `at` must stand on a length written by put_length; it is left on the first byte after it.
std::size_t get_length(const std::string& from, std::size_t& at) {
  std::size_t n = 0;
  for (int shift = 0;; shift += 7) {
    const auto b = static_cast<unsigned char>(from[at++]);
    n |= static_cast<std::size_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return n;
  }
}

// Leaves `at` on whatever was written next, so texts must be read in the order they were written.
std::string get_text(const std::string& from, std::size_t& at) {
  const std::size_t n = get_length(from, at);
  std::string s = from.substr(at, n);
  at += n;
  return s;
}

}  // namespace

void MemberTable::clear() {
  blocks_.clear();
  size_ = 0;
  text_.clear();
}

void MemberTable::shrink_to_fit() {
  // Gives back spare room in the block list and the text only; the last block keeps its full
  // kBlock entries.
  blocks_.shrink_to_fit();
  text_.shrink_to_fit();
}

void MemberTable::push_back(const Member& m) {
  Entry e;
  e.header_offset = m.header_offset;
  e.packed = m.packed;
  e.original = m.original;
  e.mtime = m.mtime.value_or(0);
  // Where this member's texts begin, so it must be taken before anything is appended to text_
  // below.
  e.text = text_.size();
  // The header reader bounds a header (with its extended headers) to about
  // a megabyte.
  e.header_length = static_cast<std::uint32_t>(m.data_offset - m.header_offset);
  e.crc = m.crc;
  e.unix_mode = m.unix_mode.value_or(0);
  e.unix_uid = m.unix_uid.value_or(0);
  e.unix_gid = m.unix_gid.value_or(0);
  e.dos_attribute = m.dos_attribute.value_or(0);
  e.level = static_cast<std::uint8_t>(m.level);
  e.attribute = m.attribute;
  e.os = m.os;
  // Keeps the three characters between the dashes: "-lh5-" is stored as 'l', 'h', '5', and a
  // shorter method is filled up with zero characters.
  for (std::size_t k = 0; k < 3; ++k) e.method[k] = k + 1 < m.method.size() ? m.method[k + 1] : '\0';
  std::uint16_t f = 0;
  if (m.has_os) f |= kHasOs;
  if (m.absolute) f |= kAbsolute;
  if (m.is_folder) f |= kFolder;
  if (m.is_symlink) f |= kSymlink;
  if (m.mtime) f |= kHasMtime;
  if (m.unix_mode) f |= kHasUnixMode;
  if (m.unix_uid) f |= kHasUid;
  if (m.unix_gid) f |= kHasGid;
  if (m.dos_attribute) f |= kHasDosAttribute;
  if (!m.link_target.empty()) f |= kHasLinkTarget;
  if (!m.comment.empty()) f |= kHasComment;
  if (!m.unix_user.empty()) f |= kHasUser;
  if (!m.unix_group.empty()) f |= kHasGroup;
  e.flags = f;
  // The order is folder count, folders, name, then the optional texts. operator[] reads in this
  // same order, so a change here needs the same change there.
  put_length(text_, m.folders.size());
  for (const auto& folder : m.folders) put_text(text_, folder);
  put_text(text_, m.name);
  if (f & kHasLinkTarget) put_text(text_, m.link_target);
  if (f & kHasComment) put_text(text_, m.comment);
  if (f & kHasUser) put_text(text_, m.unix_user);
  if (f & kHasGroup) put_text(text_, m.unix_group);
  // A full last block, or an empty table, calls for a new one. Entries already stored never move,
  // so growth does not copy them.
  if (size_ % kBlock == 0) blocks_.push_back(std::make_unique<Entry[]>(kBlock));
  blocks_[size_ / kBlock][size_ % kBlock] = e;
  ++size_;
}

// Returns a fresh copy: changing it does not change the table, and each call builds the strings
// anew. The index is not checked here; at() does that.
Member MemberTable::operator[](std::size_t i) const {
  const Entry& e = entry(i);
  Member m;
  m.level = e.level;
  m.method = {'-', e.method[0], e.method[1], e.method[2], '-'};
  m.packed = e.packed;
  m.original = e.original;
  m.crc = e.crc;
  m.os = e.os;
  m.has_os = (e.flags & kHasOs) != 0;
  m.attribute = e.attribute;
  // Left unset without the flag, so the optional comes back as it was given to push_back.
  if (e.flags & kHasDosAttribute) m.dos_attribute = e.dos_attribute;
  if (e.flags & kHasMtime) m.mtime = e.mtime;
  if (e.flags & kHasUnixMode) m.unix_mode = e.unix_mode;
  if (e.flags & kHasUid) m.unix_uid = e.unix_uid;
  if (e.flags & kHasGid) m.unix_gid = e.unix_gid;
  m.absolute = (e.flags & kAbsolute) != 0;
  m.is_folder = (e.flags & kFolder) != 0;
  m.is_symlink = (e.flags & kSymlink) != 0;
  m.header_offset = e.header_offset;
  // The entry holds the header's length instead of a second 64-bit offset, so the data's start is
  // added up again here.
  m.data_offset = e.header_offset + e.header_length;
  std::size_t at = static_cast<std::size_t>(e.text);
  const std::size_t folders = get_length(text_, at);
  m.folders.reserve(folders);
  for (std::size_t k = 0; k < folders; ++k) m.folders.push_back(get_text(text_, at));
  m.name = get_text(text_, at);
  if (e.flags & kHasLinkTarget) m.link_target = get_text(text_, at);
  if (e.flags & kHasComment) m.comment = get_text(text_, at);
  if (e.flags & kHasUser) m.unix_user = get_text(text_, at);
  if (e.flags & kHasGroup) m.unix_group = get_text(text_, at);
  return m;
}

Member MemberTable::at(std::size_t i) const {
  if (i >= size_) throw std::out_of_range("MemberTable::at");
  return (*this)[i];
}

// Returns 0 both for a header at the start and for none found; open then reads at 0 and reports
// what it meets there.
std::uint64_t find_first_header(const File& f, std::uint64_t size) {
  // Only the first 64 KiB are searched, or the whole file if it is smaller.
  std::string head(size < 65536 ? static_cast<std::size_t>(size) : 65536, '\0');
  long long got = f.read_at(0, head.data(), head.size());
  if (got <= 0) return 0;
  head.resize(static_cast<std::size_t>(got));
  for (std::size_t i = 0; i + 21 < head.size(); ++i) {
    // In an LZH header the method, such as "-lh5-", stands at bytes 2 to 6 and the header level at
    // byte 20. This cheap test spares a full header read at nearly every offset.
    if (head[i + 2] == '-' && head[i + 6] == '-' && (head[i + 3] == 'l' || head[i + 3] == 'p') &&
        static_cast<std::uint8_t>(head[i + 20]) <= 3) {
      const auto h = read_header(f, i, size);
      // Both tests are needed: the first rules out an error, the second an end mark, which has no
      // member.
      if (h && *h) return i;
    }
  }
  return 0;
}

bool ArchiveReader::open(const std::filesystem::path& path) {
  // Resets what an earlier open left, so a reader can be used again. After a failure further on,
  // the members read until then stay in the table.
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
    const auto first = read_header(file_, 0, size_);
    char head[7] = {};
    // A file shorter than seven bytes is never header-like.
    header_like = file_.read_at(0, head, sizeof head) == static_cast<long long>(sizeof head) && head[2] == '-' &&
                  head[6] == '-';
    // An end mark at the start is not an error, so it starts no search and the archive counts as
    // empty.
    if (!first && !header_like) offset = find_first_header(file_, size_);
  }
  first_header_ = offset;
  for (;;) {
    const auto h = read_header(file_, offset, size_);
    if (!h) {
      // Nothing that looks like a member header anywhere: no archive.
      const bool none = members_.empty() && !header_like && offset == 0;
      // Damaged covers a bad header after good members as well as a first header that only looks
      // right.
      failure_ = {none ? ErrorKind::NotArchive : ErrorKind::Damaged, h.error.message, {}};
      members_.shrink_to_fit();
      return false;
    }
    // No error but no member either: the end of the archive.
    if (!*h) {
      // The last member's end may lie beyond the file's end, so the value is held to the file
      // size.
      members_end_ = offset < size_ ? offset : size_;
      break;
    }
    // Tested before adding: 131072 members are accepted, and one more fails the open.
    if (members_.size() >= kMaxMembers) {
      failure_ = {ErrorKind::Unsupported, "too many members", {}};
      members_.shrink_to_fit();
      return false;
    }
    offset = (*h)->end_offset();
    members_.push_back(**h);
  }
  members_.shrink_to_fit();
  // A file that ends right away (or with the end mark only) is an empty
  // archive.
  return true;
}

Error ArchiveReader::extract(std::size_t i, ByteSink* out) const {
  // Checked here because operator[] does not check its index.
  if (i >= members_.size()) return {ErrorKind::NotFound, "no such member", {}};
  return extract_member(file_, members_[i], out);
}

Error extract_member(const File& file, const Member& m, ByteSink* out) {
  const MethodInfo* method = find_method(m.method);
  // Comes before the folder test, so a folder or link with an unknown method is an error too.
  if (method == nullptr || method->decode == nullptr) return {ErrorKind::Unsupported, "unsupported method " + m.method, {}};
  // Folders and links succeed without a byte reaching `out`.
  if (m.is_folder || m.is_symlink) return {};
  FileRangeSource src(file, m.data_offset, m.packed);
  CrcSink crc(out);
  if (Error e = method->decode(src, m.original, crc)) return e;
  // These checks come after decoding, when `out` may already have received bytes, so a caller must
  // not keep them on an error.
  if (crc.count() != m.original) return {ErrorKind::Damaged, "size mismatch", {}};
  if (crc.crc() != m.crc) return {ErrorKind::Damaged, "CRC error", {}};
  return {};
}

}  // namespace qovrim::lzh
