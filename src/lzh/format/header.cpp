#include "lzh/format/header.h"

#include <ctime>
#include <limits>

#include "text/cp932.h"

namespace qovrim::lzh {

namespace {

// Extended headers of one member may not add up to more than this.
constexpr std::uint64_t kMaxExtended = 1u << 20;

// A header that cannot be read, with the library's one-line reason.
Error damaged(std::string why) { return {ErrorKind::Damaged, std::move(why)}; }

std::uint16_t u16(const std::string& b, std::size_t i) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[i]) | (static_cast<std::uint8_t>(b[i + 1]) << 8));
}
std::uint32_t u32(const std::string& b, std::size_t i) {
  return static_cast<std::uint32_t>(u16(b, i)) | (static_cast<std::uint32_t>(u16(b, i + 2)) << 16);
}
std::uint64_t u64(const std::string& b, std::size_t i) {
  return static_cast<std::uint64_t>(u32(b, i)) | (static_cast<std::uint64_t>(u32(b, i + 4)) << 32);
}
void put16(std::string& b, std::size_t i, std::uint16_t v) {
  b[i] = static_cast<char>(v & 0xFF);
  b[i + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& b, std::size_t i, std::uint32_t v) {
  put16(b, i, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(b, i + 2, static_cast<std::uint16_t>(v >> 16));
}
void put64(std::string& b, std::size_t i, std::uint64_t v) {
  put32(b, i, static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
  put32(b, i + 4, static_cast<std::uint32_t>(v >> 32));
}

// Header bytes read so far, growing on demand.
class HeaderBytes {
 public:
  HeaderBytes(const File& f, std::uint64_t offset) : f_(f), offset_(offset) {}
  // Makes at least n bytes available; false when the file is shorter.
  bool ensure(std::size_t n) {
    if (buf_.size() >= n) return true;
    std::size_t have = buf_.size();
    buf_.resize(n);
    long long r = f_.read_at(offset_ + have, buf_.data() + have, n - have);
    if (r < 0 || static_cast<std::size_t>(r) < n - have) {
      buf_.resize(have + (r > 0 ? static_cast<std::size_t>(r) : 0));
      return false;
    }
    return true;
  }
  const std::string& bytes() const { return buf_; }
  std::string& bytes() { return buf_; }

 private:
  const File& f_;
  std::uint64_t offset_;
  std::string buf_;
};

std::int64_t from_dos_time(std::uint32_t t) {
  std::tm tm{};
  tm.tm_sec = static_cast<int>((t & 0x1F) * 2);
  tm.tm_min = static_cast<int>((t >> 5) & 0x3F);
  tm.tm_hour = static_cast<int>((t >> 11) & 0x1F);
  tm.tm_mday = static_cast<int>((t >> 16) & 0x1F);
  tm.tm_mon = static_cast<int>(((t >> 21) & 0x0F)) - 1;
  tm.tm_year = static_cast<int>(((t >> 25) & 0x7F)) + 80;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

struct Extended {
  std::optional<std::string> name;
  std::optional<std::string> dir;
  std::optional<std::uint16_t> header_crc;
  std::size_t header_crc_at = 0;  // offset of the CRC field in the header bytes
  std::optional<std::uint64_t> packed64;
  std::optional<std::uint64_t> original64;
  std::optional<std::int64_t> unix_time;
  std::optional<std::int64_t> windows_time;
};

void apply_extended(std::uint8_t type, const std::string& d, std::size_t data_at, Member& m, Extended& x) {
  switch (type) {
    case 0x00:
      if (d.size() >= 2) {
        x.header_crc = u16(d, 0);
        x.header_crc_at = data_at;
      }
      break;
    case 0x01: x.name = d; break;
    case 0x02: x.dir = d; break;
    case 0x3F: m.comment = d; break;
    case 0x40:
      if (d.size() >= 2) m.dos_attribute = u16(d, 0);
      break;
    case 0x41:
      if (d.size() >= 16) {
        std::uint64_t ft = u64(d, 8);
        if (ft != 0) x.windows_time = static_cast<std::int64_t>(ft / 10000000u) - 11644473600LL;
      }
      break;
    case 0x42:
      if (d.size() >= 16) {
        x.packed64 = u64(d, 0);
        x.original64 = u64(d, 8);
      }
      break;
    case 0x50:
      if (d.size() >= 2) m.unix_mode = u16(d, 0);
      break;
    case 0x51:
      if (d.size() >= 4) {
        m.unix_gid = u16(d, 0);
        m.unix_uid = u16(d, 2);
      }
      break;
    case 0x52: m.unix_group = d; break;
    case 0x53: m.unix_user = d; break;
    case 0x54:
      if (d.size() >= 4) x.unix_time = static_cast<std::int64_t>(u32(d, 0));
      break;
    default: break;
  }
}

// Walks a chain of extended headers that starts at `pos` of the header bytes
// with `next` as the first size. Size fields are `width` bytes (2, or 4 for
// level 3). Returns the offset just past the chain, or Damaged for a
// malformed one.
Result<std::size_t> walk_extended(HeaderBytes& hb, std::size_t pos, std::uint64_t next, int width, Member& m,
                                  Extended& x) {
  std::uint64_t total = 0;
  while (next != 0) {
    if (next < static_cast<std::uint64_t>(1 + width)) return damaged("extended header too short");
    total += next;
    if (total > kMaxExtended) return damaged("extended headers too large");
    if (!hb.ensure(pos + static_cast<std::size_t>(next))) return damaged("truncated extended header");
    const std::string& b = hb.bytes();
    auto type = static_cast<std::uint8_t>(b[pos]);
    std::size_t data_len = static_cast<std::size_t>(next) - 1 - static_cast<std::size_t>(width);
    apply_extended(type, b.substr(pos + 1, data_len), pos + 1, m, x);
    std::size_t at = pos + static_cast<std::size_t>(next) - static_cast<std::size_t>(width);
    std::uint64_t following = width == 2 ? u16(b, at) : u32(b, at);
    pos += static_cast<std::size_t>(next);
    next = following;
  }
  return pos;
}

void finish_paths(Member& m, const std::string& base_name, const Extended& x) {
  std::string stored_name = x.name ? *x.name : base_name;
  // Amiga archivers keep the file's comment after a NUL in the name field;
  // the name is what comes before it.
  if (auto nul = stored_name.find('\0'); nul != std::string::npos) {
    if (m.comment.empty()) m.comment = stored_name.substr(nul + 1);
    stored_name.resize(nul);
  }
  std::string dir = x.dir ? *x.dir : std::string();
  const std::string& first = !dir.empty() ? dir : stored_name;
  if (!first.empty() && (first[0] == '/' || first[0] == '\\' || static_cast<unsigned char>(first[0]) == 0xFF))
    m.absolute = true;
  if (m.method == "-lhd-") {
    // Unix archivers store a symbolic link as "name|target", the bar in the
    // folder header or in the name.
    std::string full = dir;
    if (!full.empty() && static_cast<unsigned char>(full.back()) != 0xFF && full.back() != '/') full += '\xFF';
    full += stored_name;
    auto bar = full.find('|');
    if (bar != std::string::npos) {
      m.is_symlink = true;
      m.link_target = full.substr(bar + 1);
      for (char& c : m.link_target)
        if (static_cast<unsigned char>(c) == 0xFF) c = '/';
      dir = full.substr(0, bar);
      stored_name.clear();
    } else {
      m.is_folder = true;
    }
  }
  std::vector<std::string> parts = split_stored_path(dir);
  std::vector<std::string> name_parts = split_stored_path(stored_name);
  // Some archivers store a folder as an empty member with a folder header
  // and no name, or with a name that ends in a separator.
  bool ends_in_separator = false;
  if (!stored_name.empty()) {
    std::size_t last = stored_name.size() - 1;
    auto c = static_cast<unsigned char>(stored_name[last]);
    ends_in_separator = (c == '/' || c == 0xFF || c == '\\') && sj::is_char_boundary(stored_name, ByteOffset{last});
  }
  if (!m.is_symlink && !m.is_folder && m.original == 0 && !parts.empty() &&
      (name_parts.empty() || ends_in_separator))
    m.is_folder = true;
  for (auto& p : name_parts) parts.push_back(std::move(p));
  if (!parts.empty()) {
    m.name = parts.back();
    parts.pop_back();
  }
  m.folders = std::move(parts);
}

}  // namespace

std::string Member::path() const {
  std::string p;
  for (const auto& f : folders) p += f + "/";
  p += name;
  if (is_folder && !name.empty()) p += "/";
  return p;
}

std::vector<std::string> split_stored_path(const std::string& stored) {
  std::vector<std::string> parts;
  std::string cur;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    auto c = static_cast<unsigned char>(stored[i]);
    // A lead byte takes the next byte only when that is a trail byte: "/"
    // and 0xFF after a lone lead byte still separate, so no component can
    // hide one.
    if (sj::is_lead(c) && i + 1 < stored.size()) {
      auto t = static_cast<unsigned char>(stored[i + 1]);
      if ((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC)) {
        cur += stored[i];
        cur += stored[i + 1];
        ++i;
        continue;
      }
    }
    if (c == '\\' || c == '/' || c == 0xFF) {
      if (!cur.empty() && cur != ".") parts.push_back(cur);
      cur.clear();
      continue;
    }
    cur += stored[i];
  }
  if (!cur.empty() && cur != ".") parts.push_back(cur);
  return parts;
}

namespace {

// Where the fields of a base header are, by level.
namespace at {
constexpr std::size_t kSize = 0;        // 0/1: header length − 2; 2: whole header length
constexpr std::size_t kChecksum = 1;    // 0/1: byte sum of the header from kMethod
constexpr std::size_t kMethod = 2;      // five bytes, "-lh5-"
constexpr std::size_t kPacked = 7;      // 1: packed size plus the extended headers
constexpr std::size_t kOriginal = 11;
constexpr std::size_t kTime = 15;       // 0/1: MS-DOS local time; 2/3: Unix time
constexpr std::size_t kAttribute = 19;
constexpr std::size_t kLevel = 20;
constexpr std::size_t kNameLength = 21;  // 0/1, the name follows
constexpr std::size_t kName = 22;
constexpr std::size_t kCrc = 21;        // 2/3: CRC-16 of the data
constexpr std::size_t kOs = 23;         // 2/3
constexpr std::size_t kFirstExtended2 = 24;  // 2: size of the first extended header (2)
constexpr std::size_t kBase2 = 26;           // 2: base header length
constexpr std::size_t kWordSize3 = 0;        // 3: 4, the width of the size fields
constexpr std::size_t kTotal3 = 24;          // 3: whole header length (4)
constexpr std::size_t kFirstExtended3 = 28;  // 3: size of the first extended header (4)
constexpr std::size_t kBase3 = 32;           // 3: base header length
}  // namespace at

// Levels 0 and 1: the name in the base header, a byte-sum checksum; level 1
// adds extended headers counted in the packed size.
Error read_old_level(HeaderBytes& hb, int level, std::uint64_t offset, Member& m, Extended& x, std::string& base_name) {
  std::size_t total = static_cast<std::uint8_t>(hb.bytes()[at::kSize]) + 2u;
  if (!hb.ensure(total)) return damaged("truncated header");
  const std::string& b = hb.bytes();
  unsigned sum = 0;
  for (std::size_t i = at::kMethod; i < total; ++i) sum += static_cast<std::uint8_t>(b[i]);
  if ((sum & 0xFF) != static_cast<std::uint8_t>(b[at::kChecksum])) return damaged("header checksum error");
  const std::size_t n = static_cast<std::uint8_t>(b[at::kNameLength]);
  const std::size_t crc_at = at::kName + n;  // then, at level 1, the OS id and the first extended size
  if (crc_at + 2 + (level == 1 ? 3u : 0u) > total) return damaged("header too short for its name");
  base_name = b.substr(at::kName, n);
  m.crc = u16(b, crc_at);
  m.original = u32(b, at::kOriginal);
  m.attribute = static_cast<std::uint8_t>(b[at::kAttribute]);
  m.mtime = from_dos_time(u32(b, at::kTime));
  const std::uint64_t skip = u32(b, at::kPacked);
  const std::size_t os_at = crc_at + 2;
  if (level == 0) {
    // An optional extension area: OS id, and for Unix the version, time,
    // mode, uid and gid.
    const std::size_t ext = total - os_at;
    if (ext >= 1) {
      m.os = b[os_at];
      m.has_os = true;
      if (m.os == 'U' && ext >= 12) {
        x.unix_time = static_cast<std::int64_t>(u32(b, os_at + 2));
        m.unix_mode = u16(b, os_at + 6);
        m.unix_uid = u16(b, os_at + 8);
        m.unix_gid = u16(b, os_at + 10);
      }
    }
    m.packed = skip;
    m.data_offset = offset + total;
    return {};
  }
  m.os = b[os_at];
  m.has_os = true;
  const std::uint64_t next = u16(b, total - 2);
  const Result<std::size_t> walked = walk_extended(hb, total, next, 2, m, x);
  if (!walked) return walked.error;
  const std::size_t end = *walked;
  const std::uint64_t ext_size = end - total;
  if (ext_size > skip) return damaged("extended headers larger than the member");
  m.packed = skip - ext_size;
  m.data_offset = offset + end;
  return {};
}

// Levels 2 and 3: a fixed base header, the names in extended headers and a
// CRC-16 of the whole header in extended header 0x00.
Error read_new_level(HeaderBytes& hb, int level, std::uint64_t offset, Member& m, Extended& x) {
  const std::size_t base = level == 2 ? at::kBase2 : at::kBase3;
  if (!hb.ensure(base)) return damaged("truncated header");
  const std::string& b = hb.bytes();
  const std::uint64_t total = level == 2 ? u16(b, at::kSize) : u32(b, at::kTotal3);
  if (level == 3 && u16(b, at::kWordSize3) != 4) return damaged("unknown level-3 word size");
  if (total < base || total > kMaxExtended) return damaged("bad header size");
  m.packed = u32(b, at::kPacked);
  m.original = u32(b, at::kOriginal);
  m.mtime = static_cast<std::int64_t>(u32(b, at::kTime));
  m.crc = u16(b, at::kCrc);
  m.os = b[at::kOs];
  m.has_os = true;
  const std::uint64_t next = level == 2 ? u16(b, at::kFirstExtended2) : u32(b, at::kFirstExtended3);
  const Result<std::size_t> walked = walk_extended(hb, base, next, level == 2 ? 2 : 4, m, x);
  if (!walked) return walked.error;
  const std::size_t end = *walked;
  const std::size_t header_len = end > total ? end : static_cast<std::size_t>(total);
  if (!hb.ensure(header_len)) return damaged("truncated header");
  if (x.header_crc) {
    // The CRC covers the header with its own field zeroed; archivers that
    // mis-state the header size are checked over the length they wrote.
    std::string& hbytes = hb.bytes();
    put16(hbytes, x.header_crc_at, 0);
    auto ok_over = [&](std::size_t len) {
      return crc16(reinterpret_cast<const std::uint8_t*>(hbytes.data()), len) == *x.header_crc;
    };
    const bool ok = ok_over(static_cast<std::size_t>(total)) || ok_over(end);
    put16(hbytes, x.header_crc_at, *x.header_crc);
    if (!ok) return damaged("header CRC error");
  }
  m.data_offset = offset + header_len;
  return {};
}

}  // namespace

Result<std::optional<Member>> read_header(const File& f, std::uint64_t offset, std::uint64_t file_size) {
  HeaderBytes hb(f, offset);
  if (offset >= file_size) return std::optional<Member>();
  // A byte that cannot be read is an error, never the end of the archive:
  // members after it would be lost when the archive is rewritten.
  if (!hb.ensure(1)) return damaged("read error");
  if (hb.bytes()[at::kSize] == 0) return std::optional<Member>();
  if (!hb.ensure(at::kName)) return damaged("truncated header");
  Member m;
  m.header_offset = offset;
  const int level = static_cast<std::uint8_t>(hb.bytes()[at::kLevel]);
  m.level = level;
  m.method = hb.bytes().substr(at::kMethod, 5);
  if (m.method.size() != 5 || m.method[0] != '-' || m.method[4] != '-')
    return Error{ErrorKind::NotArchive, "not an LZH header"};
  Extended x;
  std::string base_name;
  const Error bad = level == 0 || level == 1   ? read_old_level(hb, level, offset, m, x, base_name)
                    : level == 2 || level == 3 ? read_new_level(hb, level, offset, m, x)
                                               : damaged("unknown header level " + std::to_string(level));
  if (bad) return bad;

  if (x.packed64) m.packed = *x.packed64;
  if (x.original64) m.original = *x.original64;
  if (x.unix_time) m.mtime = x.unix_time;
  else if (x.windows_time && m.level >= 2) m.mtime = x.windows_time;
  finish_paths(m, base_name, x);
  if (m.data_offset > file_size || m.packed > file_size - m.data_offset)
    return damaged("member data runs past the end of the archive");
  return std::optional<Member>(std::move(m));
}

namespace {

// The code page of the names (932), for extractors that convert names to
// their own encoding.
std::string code_page_data() {
  std::string d(5, '\0');
  d[0] = '\x46';
  put32(d, 1, kNameCodePage);
  return d;
}

std::uint32_t to_dos_time(std::int64_t unix_time) {
  std::time_t t = static_cast<std::time_t>(unix_time);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) return (1u << 21) | (1u << 16);  // 1980-01-01
  if (tm.tm_year > 207) tm.tm_year = 207;
  return (static_cast<std::uint32_t>(tm.tm_year - 80) << 25) | (static_cast<std::uint32_t>(tm.tm_mon + 1) << 21) |
         (static_cast<std::uint32_t>(tm.tm_mday) << 16) | (static_cast<std::uint32_t>(tm.tm_hour) << 11) |
         (static_cast<std::uint32_t>(tm.tm_min) << 5) | static_cast<std::uint32_t>(tm.tm_sec / 2);
}

}  // namespace

std::string build_old_level_header(const NewHeader& h, int level) {
  const std::size_t n = h.name.size() > kMaxOldLevelName ? kMaxOldLevelName : h.name.size();
  const std::uint32_t mtime = static_cast<std::uint32_t>(h.mtime < 0 ? 0 : h.mtime);
  std::string b(22, '\0');
  b.replace(2, 5, h.method);
  put32(b, 11, static_cast<std::uint32_t>(h.original));
  put32(b, 15, to_dos_time(h.mtime));
  b[19] = 0x20;
  b[20] = static_cast<char>(level);
  b[21] = static_cast<char>(n);
  b += h.name.substr(0, n);
  b += std::string(2, '\0');
  put16(b, 22 + n, h.crc);
  std::uint64_t ext_total = 0;
  if (level == 0) {
    // The Unix extension area: OS id, version, time, mode, uid, gid.
    std::string x(12, '\0');
    x[0] = 'U';
    put32(x, 2, mtime);
    put16(x, 6, h.unix_mode);
    b += x;
    put32(b, 7, static_cast<std::uint32_t>(h.packed));
  } else {
    b += 'U';
    b += std::string(2, '\0');
    put16(b, b.size() - 2, 7);  // first extended header: the Unix time
    std::string ext(1, '\x54');
    ext += std::string(4, '\0');
    put32(ext, 1, mtime);
    ext += std::string(2, '\0');
    put16(ext, ext.size() - 2, 5);
    ext += '\x50';
    ext += std::string(2, '\0');
    put16(ext, ext.size() - 2, h.unix_mode);
    ext += std::string(2, '\0');
    put16(ext, ext.size() - 2, 7);
    ext += code_page_data();
    ext += std::string(2, '\0');  // end of the chain
    ext_total = ext.size();
    put32(b, 7, static_cast<std::uint32_t>(h.packed + ext_total));
    b[0] = static_cast<char>(b.size() - 2);
    unsigned sum = 0;
    for (std::size_t i = 2; i < b.size(); ++i) sum += static_cast<std::uint8_t>(b[i]);
    b[1] = static_cast<char>(sum & 0xFF);
    return b + ext;
  }
  b[0] = static_cast<char>(b.size() - 2);
  unsigned sum = 0;
  for (std::size_t i = 2; i < b.size(); ++i) sum += static_cast<std::uint8_t>(b[i]);
  b[1] = static_cast<char>(sum & 0xFF);
  return b;
}

std::uint64_t max_member_size(int level) {
  if (level == 2) return std::numeric_limits<std::uint64_t>::max();
  if (level != 1) return 0xFFFFFFFFu;
  // The packed size of level 1 counts the extended headers after the base
  // header; a stored member must leave room for them.
  std::string b = build_old_level_header(NewHeader{}, 1);
  const std::size_t extended = b.size() - (static_cast<std::uint8_t>(b[0]) + 2u);
  return 0xFFFFFFFFu - extended;
}

std::string build_header(const NewHeader& h, int level) {
  return level == 2 ? build_level2_header(h) : build_old_level_header(h, level);
}

std::string build_level2_header(const NewHeader& h) {
  std::string ext;
  auto add_ext = [&](std::uint8_t type, const std::string& data) {
    std::string e(1, static_cast<char>(type));
    e += data;
    e += std::string(2, '\0');  // the next size, filled below
    ext += e;
  };
  std::vector<std::size_t> sizes;
  std::size_t crc_at = 26 + 1;
  add_ext(0x00, std::string(2, '\0'));
  sizes.push_back(5);
  add_ext(0x01, h.name);
  sizes.push_back(h.name.size() + 3);
  std::string attr(2, '\0');
  put16(attr, 0, 0x20);
  add_ext(0x40, attr);
  sizes.push_back(5);
  // Unix permissions, so that Unix extractors keep the file's own mode
  // (and take the name as it stands, letter case included).
  std::string mode(2, '\0');
  put16(mode, 0, h.unix_mode);
  add_ext(0x50, mode);
  sizes.push_back(5);
  add_ext(0x46, code_page_data().substr(1));
  sizes.push_back(7);
  if (h.wide_sizes) {
    std::string w(16, '\0');
    put64(w, 0, h.packed);
    put64(w, 8, h.original);
    add_ext(0x42, w);
    sizes.push_back(19);
  }
  std::string b(26, '\0');
  b += ext;
  // Each extended header ends with the size of the next; the base header
  // holds the first.
  std::size_t pos = 24;
  std::size_t at = 26;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    put16(b, pos, static_cast<std::uint16_t>(sizes[i]));
    at += sizes[i];
    pos = at - 2;
  }
  put16(b, pos, 0);
  // A header size whose low byte is 0 would read as the end of the archive.
  if ((b.size() & 0xFF) == 0) b += '\0';
  put16(b, 0, static_cast<std::uint16_t>(b.size()));
  b.replace(2, 5, h.method);
  put32(b, 7, static_cast<std::uint32_t>(h.packed & 0xFFFFFFFFu));
  put32(b, 11, static_cast<std::uint32_t>(h.original & 0xFFFFFFFFu));
  put32(b, 15, static_cast<std::uint32_t>(h.mtime < 0 ? 0 : h.mtime));
  b[19] = 0x20;
  b[20] = 2;
  put16(b, 21, h.crc);
  b[23] = 'U';
  std::uint16_t hcrc = crc16(reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
  put16(b, crc_at, hcrc);
  return b;
}

}  // namespace qovrim::lzh
