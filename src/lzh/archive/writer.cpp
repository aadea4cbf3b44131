#include "lzh/archive/writer.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <random>
#include <system_error>
#include <unordered_set>

#include "fs/fs.h"
#include "lzh/archive/archive.h"
#include "lzh/format/crc16.h"
#include "lzh/format/file_io.h"
#include "lzh/format/stream.h"
#include "lzh/format/header.h"
#include "lzh/encode/lh_encoder.h"
#include "lzh/archive/listing.h"
#include "text/cp932.h"

namespace qovrim::lzh {

namespace {

namespace stdfs = std::filesystem;

constexpr std::size_t kMaxName = 1024;
constexpr std::uint64_t kWideFrom = 0xF0000000u;  // sizes near 4 GB get the 64-bit header

std::string utf8_path(const stdfs::path& p) { return p.string(); }

bool copy_range(const File& from, std::uint64_t offset, std::uint64_t length, File& to, std::uint64_t at) {
  std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[1 << 16]);
  while (length > 0) {
    std::size_t n = length < (1u << 16) ? static_cast<std::size_t>(length) : (1u << 16);
    long long got = from.read_at(offset, buf.get(), n);
    if (got != static_cast<long long>(n)) return false;
    if (!to.write_at(at, buf.get(), n)) return false;
    offset += n;
    at += n;
    length -= n;
  }
  return true;
}

// A new file next to `target`, with a name no one else uses.
bool create_beside(const stdfs::path& target, File& f, stdfs::path& made, std::string& error) {
  std::random_device rd;
  std::mt19937_64 gen(rd() ^ static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 20; ++attempt) {
    char tag[20];
    std::snprintf(tag, sizeof tag, "%012llx", static_cast<unsigned long long>(gen() & 0xFFFFFFFFFFFFull));
    stdfs::path p = target.parent_path() / ("." + target.filename().string() + ".new-" + tag);
    const Error e = f.open(p, File::Mode::CreateNew);
    if (!e) {
      made = p;
      return true;
    }
    error = e.message;
    if (errno != EEXIST) return false;
  }
  return false;
}

// Makes the rename itself durable (POSIX; Windows has no folder flush).
void sync_folder(const stdfs::path& folder) {
#ifndef _WIN32
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
#else
  (void)folder;
#endif
}

// The file's modification time in seconds since 1970 (UTC).
bool file_mtime(const stdfs::path& p, std::int64_t& out) {
  std::error_code ec;
  auto t = stdfs::last_write_time(p, ec);
  if (ec) return false;
  auto sys = std::chrono::file_clock::to_sys(t);
  out = std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
  return true;
}

// The file's modification time as exactly as the system keeps it.
bool file_stamp(const stdfs::path& p, stdfs::file_time_type& out) {
  std::error_code ec;
  out = stdfs::last_write_time(p, ec);
  return !ec;
}

// True when everything after the old archive's end mark is transfer
// padding (0x00 or 0x1A bytes), which a rewrite may drop; anything else
// would be lost by it.
bool only_padding_after_end(const ArchiveReader& a) {
  std::uint64_t at = a.members_end() + 1;
  std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[1 << 16]);
  while (at < a.size()) {
    std::uint64_t left = a.size() - at;
    std::size_t n = left < (1u << 16) ? static_cast<std::size_t>(left) : (1u << 16);
    if (a.file().read_at(at, buf.get(), n) != static_cast<long long>(n)) return false;
    for (std::size_t i = 0; i < n; ++i)
      if (buf[i] != 0x00 && buf[i] != 0x1A) return false;
    at += n;
  }
  return true;
}

// Permission bits for the Unix extended header.
std::uint16_t unix_mode_of(const stdfs::path& p) {
#ifndef _WIN32
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) return static_cast<std::uint16_t>(0100000 | (st.st_mode & 0777));
#else
  (void)p;
#endif
  return 0100644;
}

struct NewMember {
  std::string name;
  std::string method;
};

Error fail_with(ErrorKind kind, std::string message) { return {kind, std::move(message), {}}; }

// Writes the file's bytes stored at `data_at`; the header says -lh0-.
bool store(File& src, std::uint64_t size, File& out, std::uint64_t data_at, NewHeader& h, const std::string& shown,
           Error& error) {
  if (!out.truncate(data_at)) {
    error = system_error("write error");
    return false;
  }
  FileRangeSource raw(src, 0, size);
  CrcSource in(raw);
  FileSink sink(out, data_at);
  std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[1 << 16]);
  for (;;) {
    std::size_t n = in.read(buf.get(), 1 << 16);
    if (n == 0) break;
    if (!sink.write(buf.get(), n)) {
      error = system_error("write error");
      return false;
    }
  }
  if (raw.failed() || in.count() != size) {
    error = system_error("read error: " + shown);
    return false;
  }
  h.method = "-lh0-";
  h.original = h.packed = size;
  h.crc = in.crc();
  return true;
}

// The compressor for a member of `size` bytes: one that fits in one
// stretch is parsed on one thread, and a buffer of one stretch serves it
// (clearing a stretch for every thread would cost a small member more
// than compressing it). The output is the same bytes either way.
EncodeResult compress(int bits, ByteSource& in, ByteSink& out, std::uint64_t size, const WriteOptions& options) {
  const int threads = options.threads > 0 ? options.threads : default_encode_threads();
  if (size > kStretchBytes) return encode_lh(bits, in, out, size, threads);
  EncodeTuning t = default_tuning(bits);
  t.threads = 1;
  t.read_ahead = static_cast<int>(std::max<std::uint64_t>(size, 1));
  return encode_lh_tuned(bits, t, in, out, size);
}

// Appends a member whose bytes the caller makes (AddItem::bytes) at `at`;
// returns the offset after it.
bool add_made(const AddItem& item, const WriteOptions& options, File& out, std::uint64_t& at, NewMember& made,
              Error& error) {
  std::string why;
  std::optional<std::string> data = item.bytes(why);
  if (!data) {
    error = fail_with(ErrorKind::System, why.empty() ? "cannot read " + sj::to_utf8_lossy(item.name) : why);
    return false;
  }
  const std::uint64_t size = data->size();
  if (size > max_member_size(options.level)) {
    error = fail_with(ErrorKind::TooLarge, "header level " + std::to_string(options.level) + " cannot hold " +
                                               sj::to_utf8_lossy(item.name));
    return false;
  }
  NewHeader h;
  h.name = item.name;
  h.mtime = item.mtime;
  h.wide_sizes = size >= kWideFrom;
  h.unix_mode = 0100644;
  h.original = size;
  h.crc = crc16(reinterpret_cast<const std::uint8_t*>(data->data()), data->size());
  const std::uint64_t header_at = at;
  const std::size_t header_len = build_header(h, options.level).size();
  const std::uint64_t data_at = header_at + header_len;
  bool packed_ok = false;
  const int bits = method_dictionary_bits(options.method);
  if (bits > 0 && size > 0) {
    StringSource in(*data);
    FileSink sink(out, data_at);
    EncodeResult e = compress(bits, in, sink, size, options);
    if (e.ok && e.original == size && e.packed < size) {
      packed_ok = true;
      h.method = options.method;
      h.packed = e.packed;
    }
  }
  if (!packed_ok) {
    if (!out.truncate(data_at) || (size > 0 && !out.write_at(data_at, data->data(), data->size()))) {
      error = system_error("write error");
      return false;
    }
    h.method = "-lh0-";
    h.packed = size;
  }
  std::string header = build_header(h, options.level);
  if (header.size() != header_len || !out.write_at(header_at, header.data(), header.size())) {
    error = system_error("write error");
    return false;
  }
  at = data_at + h.packed;
  made.name = h.name;
  made.method = h.method;
  return true;
}

// Appends one file as a member at `at`; returns the offset after it.
bool add_one(const AddItem& item, const WriteOptions& options, File& out, std::uint64_t& at, NewMember& made,
             Error& error) {
  auto native = fs::to_native(item.source);
  if (!native) {
    error = fail_with(ErrorKind::BadName, "file name cannot be represented: " + sj::to_utf8_lossy(item.source));
    return false;
  }
  const std::string shown = utf8_path(*native);
  File src;
  if (Error e = src.open(*native, File::Mode::Read)) {
    error = e.kind == ErrorKind::PathFileAccess ? fail_with(ErrorKind::NotFound, e.message) : system_error(shown);
    return false;
  }
  const std::uint64_t size = src.size();
  NewHeader h;
  h.name = item.name;
  stdfs::file_time_type stamp_before;
  if (!file_mtime(*native, h.mtime) || !file_stamp(*native, stamp_before)) {
    error = fail_with(ErrorKind::System, "cannot read the file's time: " + shown);
    return false;
  }
  h.wide_sizes = size >= kWideFrom;
  h.unix_mode = unix_mode_of(*native);
  if (size > max_member_size(options.level)) {
    error = fail_with(ErrorKind::TooLarge, "header level " + std::to_string(options.level) + " holds members of at most " +
                                               std::to_string(max_member_size(options.level)) +
                                               " bytes; this file needs level 2: " + shown);
    return false;
  }
  const std::uint64_t header_at = at;
  const std::size_t header_len = build_header(h, options.level).size();
  const std::uint64_t data_at = header_at + header_len;

  bool packed_ok = false;
  int bits = method_dictionary_bits(options.method);
  if (bits > 0 && size > 0) {
    FileRangeSource raw(src, 0, size);
    CrcSource in(raw);
    FileSink sink(out, data_at);
    EncodeResult e = compress(bits, in, sink, size, options);
    if (raw.failed()) {
      error = system_error("read error: " + shown);
      return false;
    }
    if (e.ok && in.count() == size && e.packed < in.count()) {
      packed_ok = true;
      h.method = options.method;
      h.original = in.count();
      h.packed = e.packed;
      h.crc = in.crc();
    }
  }
  // Stored: compression is off, did not make the member smaller, or failed.
  if (!packed_ok && !store(src, size, out, data_at, h, shown, error)) return false;
  // A file that grew, shrank or was written to while it was read would go
  // into the archive other than it stands, and its owner may delete it.
  std::uint8_t probe = 0;
  stdfs::file_time_type stamp_after;
  if (src.size() != size || src.read_at(size, &probe, 1) != 0 || !file_stamp(*native, stamp_after) ||
      stamp_after != stamp_before) {
    error = fail_with(ErrorKind::Changed, "the file changed while it was being added: " + shown);
    return false;
  }
  std::string header = build_header(h, options.level);
  if (header.size() != header_len || !out.write_at(header_at, header.data(), header.size())) {
    error = system_error("write error");
    return false;
  }
  at = data_at + h.packed;
  made.name = h.name;
  made.method = h.method;
  return true;
}

// The options and the new members' names, before anything is read.
Error check_request(const std::vector<AddItem>& items, const WriteOptions& options) {
  if (method_dictionary_bits(options.method) < 0)
    return fail_with(ErrorKind::Unsupported, "method not supported for writing: " + options.method);
  if (options.level < 0 || options.level > 2)
    return fail_with(ErrorKind::Unsupported, "header level not supported for writing: " + std::to_string(options.level));
  const std::size_t max_name = options.level == 2 ? kMaxName : kMaxOldLevelName;
  // Names compare without regard to ASCII letter case; a set keeps a
  // command of many thousand files linear.
  std::unordered_set<std::string> seen;
  seen.reserve(items.size());
  for (const auto& item : items) {
    const std::string& n = item.name;
    if (n.empty() || n.size() > max_name || n == "." || n == ".." || split_stored_path(n).size() != 1)
      return fail_with(ErrorKind::BadName, "unusable member name: " + sj::to_utf8_lossy(display_path(n)));
    if (!seen.insert(sj::upper(n)).second)
      return fail_with(ErrorKind::BadName, "the same member name twice: " + sj::to_utf8_lossy(display_path(n)));
  }
  return {};
}

// Opens the old archive and picks the members the new one keeps: all but
// those the new files replace. A damaged member is reported in `damaged`
// (or refused, as the options say): the new archive would carry it on.
Error read_old(const stdfs::path& target, const std::vector<AddItem>& items, const WriteOptions& options,
               ArchiveReader& old, std::vector<std::size_t>& keep, std::vector<std::string>& damaged) {
  if (!old.open(target)) {
    Error e = old.failure();
    e.message = "cannot read the archive: " + e.message;
    return e;
  }
  // Only what the member headers cover is copied into the new archive;
  // data before the first header or after the end mark would be lost.
  if (old.first_header() != 0)
    return fail_with(ErrorKind::Unsupported, "the archive does not begin with a member header: " + utf8_path(target));
  if (!only_padding_after_end(old))
    return fail_with(ErrorKind::Unsupported, "the archive holds data after its end mark: " + utf8_path(target));
  std::unordered_set<std::string> names;
  names.reserve(items.size());
  for (const auto& it : items) names.insert(sj::upper(it.name));
  for (std::size_t i = 0; i < old.members().size(); ++i) {
    const Member& m = old.members()[i];
    const bool same = !m.is_folder && names.count(sj::upper(m.path())) > 0;
    if (same && options.same_name == SameName::Refuse)
      return fail_with(ErrorKind::SameName, "the archive already holds " + sj::to_utf8_lossy(display_path(m.path())));
    if (same) continue;
    keep.push_back(i);
    Error bad;
    if (!old.extract(i, nullptr, bad) && bad.kind == ErrorKind::Damaged) {
      std::string what = sj::to_utf8_lossy(display_path(m.path())) + ": " + bad.message;
      if (options.damaged == DamagedMembers::Refuse)
        return fail_with(ErrorKind::Damaged, "the archive already holds a damaged member: " + what);
      damaged.push_back(what);
    }
  }
  return {};
}

// Reads the new archive back, one header at a time (a table of every
// member would cost memory that grows with the archive): every header must
// parse, the kept members' headers must match the old ones, and each new
// member must decode to its CRC; one whose bytes the caller made must also
// decode to exactly those bytes, made again.
Error read_back(const stdfs::path& temp, const ArchiveReader& old, const std::vector<std::size_t>& keep,
                const std::vector<NewMember>& added, const std::vector<AddItem>& items) {
  auto differs = [](std::string why) {
    return fail_with(ErrorKind::Damaged, "the new archive does not read back" + (why.empty() ? "" : ": " + why));
  };
  File f;
  if (Error opened = f.open(temp, File::Mode::Read)) return differs(opened.message);
  const std::uint64_t size = f.size();
  std::uint64_t offset = 0;
  std::size_t k = 0;
  for (;; ++k) {
    HeaderRead h = read_header(f, offset, size);
    if (h.status == HeaderStatus::End) break;
    if (h.status == HeaderStatus::Error) return differs(h.error);
    if (k >= keep.size() + added.size()) return differs("more members than written");
    const Member& now = h.member;
    offset = now.end_offset();
    if (k < keep.size()) {
      const Member& was = old.members()[keep[k]];
      if (now.method != was.method || now.packed != was.packed || now.original != was.original ||
          now.crc != was.crc || now.path() != was.path() ||
          now.end_offset() - now.header_offset != was.end_offset() - was.header_offset)
        return differs("a kept member differs");
      continue;
    }
    const std::size_t a = k - keep.size();
    if (now.name != added[a].name) return differs("a new member has another name");
    Error e;
    if (!items[a].bytes) {
      if (!extract_member(f, now, nullptr, e)) return differs(e.message);
      continue;
    }
    StringSink got;
    std::string made_why;
    auto want = items[a].bytes(made_why);
    if (!extract_member(f, now, &got, e)) return differs(e.message);
    if (!want || got.data != *want) return differs("a new member differs from its bytes: " + sj::to_utf8_lossy(now.name));
  }
  if (k != keep.size() + added.size()) return differs("fewer members than written");
  return {};
}

}  // namespace

int method_dictionary_bits(const std::string& method) {
  if (method == "-lh0-") return 0;
  if (method == "-lh5-") return 13;
  if (method == "-lh6-") return 15;
  if (method == "-lh7-") return 16;
  return -1;
}

WriteResult add_files(const std::string& archive, const std::vector<AddItem>& items, const WriteOptions& options) {
  WriteResult r;
  auto failed = [&](Error e) {
    r.ok = false;
    r.error = e.message;
    r.kind = e.kind;
    r.system = e.system;
    r.methods.clear();
    r.damaged.clear();
    return r;
  };
  if (Error e = check_request(items, options)) return failed(e);
  auto target = fs::to_native(archive);
  if (!target) return failed(fail_with(ErrorKind::BadName, "archive name cannot be represented: " + sj::to_utf8_lossy(archive)));

  ArchiveReader old;
  std::vector<std::size_t> keep;
  std::error_code ec;
  const bool had_archive = stdfs::exists(stdfs::symlink_status(*target, ec)) || stdfs::exists(*target, ec);
  if (had_archive) {
    if (Error e = read_old(*target, items, options, old, keep, r.damaged)) return failed(e);
  }

  File out;
  stdfs::path temp;
  std::string why;
  errno = 0;
  if (!create_beside(*target, out, temp, why)) return failed(errno != 0 ? system_error(utf8_path(*target)) : fail_with(ErrorKind::System, why));
  if (had_archive) {
    // The new archive keeps the old one's permissions.
    std::error_code perm_ec;
    auto perms = stdfs::status(*target, perm_ec).permissions();
    if (!perm_ec) out.set_mode(static_cast<unsigned>(perms) & 07777);
  }
  auto fail = [&](Error e) {
    out.close();
    std::error_code ignore;
    stdfs::remove(temp, ignore);
    return failed(e);
  };

  std::uint64_t at = 0;
  for (std::size_t i : keep) {
    const Member& m = old.members()[i];
    std::uint64_t len = m.end_offset() - m.header_offset;
    if (!copy_range(old.file(), m.header_offset, len, out, at)) return fail(system_error("cannot copy the archive's members"));
    at += len;
  }
  std::vector<NewMember> added;
  for (const auto& item : items) {
    NewMember nm;
    Error e;
    if (!(item.bytes ? add_made(item, options, out, at, nm, e) : add_one(item, options, out, at, nm, e))) return fail(e);
    added.push_back(nm);
    r.methods.push_back(nm.method);
  }
  const std::uint8_t end = 0;
  if (!out.write_at(at, &end, 1) || !out.truncate(at + 1) || !out.sync()) return fail(system_error("write error"));
  out.close();
  if (Error e = read_back(temp, old, keep, added, items)) return fail(e);

  // Nothing may hold either file open while one replaces the other.
  old = ArchiveReader{};
  stdfs::rename(temp, *target, ec);
  if (ec) return fail({ErrorKind::System, ec.message() + ": " + utf8_path(*target), ec.message()});
  sync_folder(target->parent_path().empty() ? stdfs::path(".") : target->parent_path());
  r.ok = true;
  return r;
}

}  // namespace qovrim::lzh
