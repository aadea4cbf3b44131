#include "lzh/archive/writer.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "fs/fs.h"
#include "lzh/archive/archive.h"
#include "lzh/archive/archive_lock.h"
#include "lzh/archive/leftovers.h"
#include "lzh/format/crc16.h"
#include "lzh/format/file_io.h"
#include "lzh/format/header.h"
#include "lzh/format/stream.h"
#include "lzh/encode/lh_encoder.h"
#include "lzh/archive/listing.h"
#include "lzh/archive/live_check.h"
#include "text/cp932.h"

namespace qovrim::lzh {

namespace {

namespace stdfs = std::filesystem;

constexpr std::size_t kMaxName = 1024;
constexpr std::uint64_t kWideFrom = 0xF0000000u;  // sizes near 4 GB get the 64-bit header

std::string utf8_path(const stdfs::path& p) { return p.string(); }

template <typename Tick>
bool copy_range(const File& from, std::uint64_t offset, std::uint64_t length, File& to, std::uint64_t at, Tick tick) {
  std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[1 << 16]);
  while (length > 0) {
    if (!tick(length < (1u << 16) ? length : (1u << 16))) return false;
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

// A new file next to `target`, with a name no one else uses, held as the
// writer's unfinished archive (leftovers.h) so that no cleaner removes it:
// its path, or the error of the last try (errno still tells the system's
// reason).
Result<stdfs::path> create_beside(const stdfs::path& target, File& f, UnfinishedHold& hold) {
  std::random_device rd;
  std::mt19937_64 gen(rd() ^ static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  Error last;
  for (int attempt = 0; attempt < 20; ++attempt) {
    char tag[20];
    std::snprintf(tag, sizeof tag, "%012llx", static_cast<unsigned long long>(gen() & 0xFFFFFFFFFFFFull));
    stdfs::path p = target.parent_path() / ("." + target.filename().string() + ".new-" + tag);
    last = f.open(p, File::Mode::CreateNew);
    if (!last && hold.hold(p)) return p;
    if (!last) {
      // A cleaner took it before the hold began: another name.
      f.close();
      last = {ErrorKind::System, "the new archive was removed as it was made: " + utf8_path(p), {}};
      errno = 0;
      continue;
    }
    if (errno != EEXIST) break;
  }
  return last;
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

constexpr std::size_t kChunk = 1 << 16;  // bytes read between two progress calls at most

Error fail_with(ErrorKind kind, std::string message) { return {kind, std::move(message), {}}; }

// Counts the bytes of each stage as they are read and asks the caller's
// progress function whether to go on.
class Meter {
 public:
  using Stage = WriteProgress::Stage;
  explicit Meter(const WriteProgressFn& fn) : fn_(fn) {}
  // The new archive: what it holds is sent to the disk every few MiB, so
  // that its last sync does not stall the caller.
  void write_back(File* out) { out_ = out; }
  void begin(Stage stage, std::uint64_t total) {
    stage_ = stage;
    total_ = total;
    done_ = 0;
  }
  bool tick(std::size_t item, std::uint64_t n) {
    done_ += n;
    if (stage_ == Stage::Adding) sent(n);
    if (fn_ && !stopped_ && !fn_(WriteProgress{stage_, item, std::min(done_, total_), total_})) stopped_ = true;
    return !stopped_;
  }
  bool stopped() const { return stopped_; }
  // Bytes written to the new archive.
  void sent(std::uint64_t n) {
    if (out_ && (unsent_ += n) >= kWriteBackEvery) {
      out_->start_writeback();
      unsent_ = 0;
    }
  }

 private:
  static constexpr std::uint64_t kWriteBackEvery = 8u << 20;
  const WriteProgressFn& fn_;
  File* out_ = nullptr;
  std::uint64_t unsent_ = 0;
  Stage stage_ = Stage::Adding;
  std::uint64_t total_ = 0;
  std::uint64_t done_ = 0;
  bool stopped_ = false;
};

// A file's bytes on their way into the compressor, a chunk at a time, so
// that the meter hears of them; ends early once the caller stopped the add.
class MeteredSource : public ByteSource {
 public:
  MeteredSource(ByteSource& in, Meter& meter, std::size_t item) : in_(in), meter_(meter), item_(item) {}
  std::size_t read(std::uint8_t* dst, std::size_t n) override {
    if (meter_.stopped()) return 0;
    std::size_t got = in_.read(dst, std::min(n, kChunk));
    if (got > 0) meter_.tick(item_, got);
    return got;
  }
  bool failed() const override { return in_.failed(); }

 private:
  ByteSource& in_;
  Meter& meter_;
  std::size_t item_;
};

// What a new member decodes to, compared with the bytes of its file or
// the bytes the caller made (when one is given) and counted by the meter.
class CheckSink : public ByteSink {
 public:
  CheckSink(const File* f, Meter& meter, std::size_t item) : f_(f), meter_(meter), item_(item) {}
  CheckSink(const std::string* made, Meter& meter, std::size_t item) : made_(made), meter_(meter), item_(item) {}
  bool write(const std::uint8_t* src, std::size_t n) override {
    if (meter_.stopped()) return false;
    if (made_ && (pos_ + n > made_->size() || std::memcmp(made_->data() + pos_, src, n) != 0)) {
      equal_ = false;
      return false;
    }
    for (std::size_t off = 0; f_ && off < n;) {
      std::size_t chunk = std::min(n - off, buf_.size());
      if (f_->read_at(pos_ + off, buf_.data(), chunk) != static_cast<long long>(chunk) ||
          std::memcmp(buf_.data(), src + off, chunk) != 0) {
        equal_ = false;
        return false;
      }
      off += chunk;
    }
    pos_ += n;
    return meter_.tick(item_, n);
  }
  bool equal() const { return equal_; }
  std::uint64_t position() const { return pos_; }

 private:
  const File* f_ = nullptr;
  const std::string* made_ = nullptr;
  Meter& meter_;
  std::size_t item_;
  std::vector<std::uint8_t> buf_ = std::vector<std::uint8_t>(kChunk);
  std::uint64_t pos_ = 0;
  bool equal_ = true;
};

struct NewMember {
  std::size_t item = 0;  // index into the items
  std::string name;
  std::string method;
  std::uint64_t original = 0;  // bytes it decodes to
};

// How adding one file ended: in, left out (the file's own fault), or a
// failure of the whole add (the new archive could not be written, or the
// caller stopped it).
enum class Outcome { Added, ItemFailed, Failed };

Outcome cancelled(Error& error) {
  error = fail_with(ErrorKind::Cancelled, "the add was stopped");
  return Outcome::Failed;
}

// Writes the file's bytes stored at `data_at`; the header says -lh0-.
Outcome store(File& src, std::uint64_t size, File& out, std::uint64_t data_at, NewHeader& h, const std::string& shown,
              Meter& meter, std::size_t item, Error& error) {
  if (!out.truncate(data_at)) {
    error = system_error("write error");
    return Outcome::Failed;
  }
  FileRangeSource raw(src, 0, size);
  MeteredSource metered(raw, meter, item);
  CrcSource in(metered);
  FileSink sink(out, data_at);
  std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[kChunk]);
  for (;;) {
    std::size_t n = in.read(buf.get(), kChunk);
    if (n == 0) break;
    if (!sink.write(buf.get(), n)) {
      error = system_error("write error");
      return Outcome::Failed;
    }
  }
  if (meter.stopped()) return cancelled(error);
  if (raw.failed() || in.count() != size) {
    error = system_error("read error: " + shown);
    return Outcome::ItemFailed;
  }
  h.method = "-lh0-";
  h.original = h.packed = size;
  h.crc = in.crc();
  return Outcome::Added;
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

// Tells the member's live read-back how its writing ended: packed as
// compressed, or otherwise (stored, stopped), which gives no verdict.
void end_live(LiveChecker::Member*& live, bool packed_ok, std::uint64_t packed) {
  if (!live) return;
  if (packed_ok)
    live->written(packed);
  else
    live->dropped();
  live = nullptr;
}

// Compresses the file at `data_at` when the method does and it makes the
// member smaller; stores it otherwise.
Outcome pack(File& src, std::uint64_t size, const WriteOptions& options, File& out, std::uint64_t data_at, NewHeader& h,
             const std::string& shown, Meter& meter, std::size_t item, Error& error, LiveChecker::Member* live) {
  int bits = method_dictionary_bits(options.method);
  if (bits > 0 && size > 0) {
    FileRangeSource raw(src, 0, size);
    MeteredSource metered(raw, meter, item);
    CrcSource in(metered);
    FileSink sink(out, data_at);
    EncodeResult e = compress(bits, in, live ? live->sink(sink) : sink, size, options);
    end_live(live, !meter.stopped() && !raw.failed() && e.ok() && in.count() == size && e.packed < in.count(), e.packed);
    if (meter.stopped()) return cancelled(error);
    if (raw.failed()) {
      error = system_error("read error: " + shown);
      return Outcome::ItemFailed;
    }
    if (e.ok() && in.count() == size && e.packed < in.count()) {
      h.method = options.method;
      h.original = in.count();
      h.packed = e.packed;
      h.crc = in.crc();
      return Outcome::Added;
    }
  }
  // Stored: compression is off, did not make the member smaller, or failed.
  end_live(live, false, 0);
  return store(src, size, out, data_at, h, shown, meter, item, error);
}

// Opens a file to add and fills in the header fields it gives.
Outcome open_source(const AddItem& item, const WriteOptions& options, File& src, stdfs::path& native, NewHeader& h,
                    stdfs::file_time_type& stamp, Error& error) {
  auto n = fs::to_native(item.source);
  if (!n) {
    error = fail_with(ErrorKind::BadName, "file name cannot be represented: " + sj::to_utf8_lossy(item.source));
    return Outcome::ItemFailed;
  }
  native = *n;
  const std::string shown = utf8_path(native);
  if (Error e = src.open(native, File::Mode::Read)) {
    error = e.kind == ErrorKind::PathFileAccess ? fail_with(ErrorKind::NotFound, e.message) : system_error(shown);
    return Outcome::ItemFailed;
  }
  h.name = item.name;
  if (!file_mtime(native, h.mtime) || !file_stamp(native, stamp)) {
    error = fail_with(ErrorKind::System, "cannot read the file's time: " + shown);
    return Outcome::ItemFailed;
  }
  const std::uint64_t size = src.size();
  h.wide_sizes = size >= kWideFrom;
  h.unix_mode = unix_mode_of(native);
  if (size > max_member_size(options.level)) {
    error = fail_with(ErrorKind::TooLarge, "header level " + std::to_string(options.level) + " holds members of at most " +
                                               std::to_string(max_member_size(options.level)) +
                                               " bytes; this file needs level 2: " + shown);
    return Outcome::ItemFailed;
  }
  return Outcome::Added;
}

// Writes a packed member's final header in the room left for it at
// `header_at` (its sizes are known only now) and moves `at` past the data.
Outcome finish_member(const NewHeader& h, std::size_t index, const WriteOptions& options, File& out,
                      std::uint64_t header_at, std::size_t header_len, std::uint64_t& at, NewMember& made,
                      Error& error) {
  std::string header = build_header(h, options.level);
  if (header.size() != header_len || !out.write_at(header_at, header.data(), header.size())) {
    error = system_error("write error");
    return Outcome::Failed;
  }
  at = header_at + header_len + h.packed;
  made = {index, h.name, h.method, h.original};
  return Outcome::Added;
}

// The live read-back of a file's member about to be compressed at
// data_at. An add that compares members with their files reads them back
// after the last one as before: its Checking stage then lasts as long as
// the comparison, which a caller showing that stage waits to see.
LiveChecker::Member* start_live(LiveChecker* live, std::size_t index, std::uint64_t data_at, const WriteOptions& options,
                                std::uint64_t size) {
  if (!live || options.compare_sources || method_dictionary_bits(options.method) <= 0 || size == 0) return nullptr;
  return live->begin(index, data_at, options.method, size);
}

// Appends one file as a member at `at`; moves `at` past it.
Outcome add_one(const AddItem& item, std::size_t index, const WriteOptions& options, File& out, std::uint64_t& at,
                NewMember& made, Meter& meter, Error& error, LiveChecker* live) {
  meter.tick(index, 0);  // the caller learns which file is next
  File src;
  stdfs::path native;
  NewHeader h;
  stdfs::file_time_type stamp_before;
  if (Outcome o = open_source(item, options, src, native, h, stamp_before, error); o != Outcome::Added) return o;
  const std::string shown = utf8_path(native);
  const std::uint64_t size = src.size();
  const std::uint64_t header_at = at;
  const std::size_t header_len = build_header(h, options.level).size();
  const std::uint64_t data_at = header_at + header_len;
  LiveChecker::Member* checking = start_live(live, index, data_at, options, size);
  if (Outcome o = pack(src, size, options, out, data_at, h, shown, meter, index, error, checking); o != Outcome::Added)
    return o;
  // A file that grew, shrank or was written to while it was read would go
  // into the archive other than it stands, and its owner may delete it.
  std::uint8_t probe = 0;
  stdfs::file_time_type stamp_after;
  if (src.size() != size || src.read_at(size, &probe, 1) != 0 || !file_stamp(native, stamp_after) ||
      stamp_after != stamp_before) {
    error = fail_with(ErrorKind::Changed, "the file changed while it was being added: " + shown);
    return Outcome::ItemFailed;
  }
  return finish_member(h, index, options, out, header_at, header_len, at, made, error);
}

// Appends a member whose bytes the caller makes (AddItem::bytes) at `at`;
// moves `at` past it.
Outcome add_made(const AddItem& item, std::size_t index, const WriteOptions& options, File& out, std::uint64_t& at,
                 NewMember& made, Meter& meter, Error& error) {
  meter.tick(index, 0);  // the caller learns which member is next
  std::string why;
  std::optional<std::string> data = item.bytes(why);
  if (!data) {
    error = fail_with(ErrorKind::System, why.empty() ? "cannot read " + sj::to_utf8_lossy(item.name) : why);
    return Outcome::ItemFailed;
  }
  const std::uint64_t size = data->size();
  if (size > max_member_size(options.level)) {
    error = fail_with(ErrorKind::TooLarge, "header level " + std::to_string(options.level) + " cannot hold " +
                                               sj::to_utf8_lossy(item.name));
    return Outcome::ItemFailed;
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
    StringSource raw(*data);
    MeteredSource in(raw, meter, index);
    FileSink sink(out, data_at);
    EncodeResult e = compress(bits, in, sink, size, options);
    if (meter.stopped()) return cancelled(error);
    if (e.ok() && e.original == size && e.packed < size) {
      packed_ok = true;
      h.method = options.method;
      h.packed = e.packed;
    }
  }
  if (!packed_ok) {
    // Stored: written a chunk at a time, so that the meter hears of it.
    if (!out.truncate(data_at)) {
      error = system_error("write error");
      return Outcome::Failed;
    }
    for (std::uint64_t off = 0; off < size; off += kChunk) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - off));
      if (!out.write_at(data_at + off, data->data() + off, n)) {
        error = system_error("write error");
        return Outcome::Failed;
      }
      if (!meter.tick(index, n)) return cancelled(error);
    }
    h.method = "-lh0-";
    h.packed = size;
  }
  return finish_member(h, index, options, out, header_at, header_len, at, made, error);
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

// The new members' names (ASCII letter case ignored), each with its index.
using NameIndex = std::unordered_map<std::string, std::size_t>;

NameIndex index_names(const std::vector<AddItem>& items) {
  NameIndex names;
  names.reserve(items.size());
  for (std::size_t k = 0; k < items.size(); ++k) names.emplace(sj::upper(items[k].name), k);
  return names;
}

// The index of the new file an old member's path names, or npos.
std::size_t replaced_by(const Member& m, const NameIndex& names) {
  if (m.is_folder) return std::string::npos;
  auto it = names.find(sj::upper(m.path()));
  return it == names.end() ? std::string::npos : it->second;
}

// One add, from the old archive to the new one renamed over it.
class AddJob {
 public:
  AddJob(const std::vector<AddItem>& items, const WriteOptions& options, const stdfs::path& target)
      : items_(items), options_(options), target_(target), meter_(options.progress) {
    result_.items.resize(items.size());
  }

  WriteResult run() {
    // No other writer of this archive from here until the rename.
    if (Error e = lock_.acquire(target_, options_.archive_wait_ms, [this] { return go_on_waiting(); },
                                  options_.before_lock_look))
      return failed(e);
    const bool had_archive = lock_.found();
    if (had_archive) {
      if (Error e = read_old()) return failed(e);
    }
    if (Error e = create_temp(had_archive)) return failed(e);
    if (Error e = write_members()) return dropped(e);
    if (added_.empty()) return dropped(first_item_error());
    if (Error e = read_back()) return dropped(e);
    if (added_.empty()) return dropped(first_item_error());
    if (Error e = leave_out_changed()) return dropped(e);
    // Nothing may hold either file open while one replaces the other.
    old_ = ArchiveReader{};
    if (Error e = put_in_place(had_archive)) return dropped(e);
    sync_folder(target_.parent_path().empty() ? stdfs::path(".") : target_.parent_path());
    temp_hold_.release();
    lock_.release();
    for (const auto& it : result_.items) result_.methods.push_back(it.method);
    return result_;
  }

  // Another writer created the archive while this add wrote a new one: the
  // add is to be made again, on top of that archive.
  bool lost_creation() const { return lost_creation_; }

 private:
  // Bytes of the new files (as their sizes say now; made bytes are not
  // known before they are made).
  std::uint64_t new_bytes() const {
    std::uint64_t sum = 0;
    for (const auto& item : items_) {
      if (item.bytes) continue;
      std::error_code ec;
      auto native = fs::to_native(item.source);
      std::uint64_t n = native ? stdfs::file_size(*native, ec) : 0;
      sum += ec ? 0 : n;
    }
    return sum;
  }

  // A file left out (per_item), or the whole add failed by it.
  bool item_failed(std::size_t k, const Error& e) {
    ItemResult& r = result_.items[k];
    r.ok = false;
    r.kind = e.kind;
    r.error = e.message;
    r.system = e.system;
    return options_.per_item;
  }

  Error first_item_error() const {
    for (const auto& r : result_.items)
      if (!r.ok && r.kind != ErrorKind::None) return {r.kind, r.error, r.system};
    return fail_with(ErrorKind::BadCommand, "no file to add");
  }

  WriteResult failed(const Error& e) {
    result_.error = e;
    result_.methods.clear();
    result_.damaged.clear();
    // The whole add failed: no file went in, each for this reason unless
    // it had one of its own.
    for (auto& r : result_.items) {
      if (r.kind == ErrorKind::None || r.ok) r = {false, e.kind, e.message, e.system, {}};
    }
    if (!options_.per_item) result_.items.clear();
    return result_;
  }

  WriteResult dropped(const Error& e) {
    live_.reset();
    out_.close();
    std::error_code ignore;
    stdfs::remove(temp_, ignore);
    temp_hold_.release();
    return failed(e);
  }

  Error read_old();
  Error test_kept();
  Error create_temp(bool had_archive);
  Error write_members();
  Error read_back();
  Error check_added(const File& check, const Member& now, const NewMember& m, bool& keep);
  LiveChecker* live();
  bool checked_live(const Member& now, const NewMember& m, bool& keep, Error& error);
  Error leave_out_changed();
  Error put_in_place(bool had_archive);

  // Asked while another writer holds the archive: the caller may stop.
  bool go_on_waiting() const {
    return !options_.progress || options_.progress(WriteProgress{WriteProgress::Stage::Testing, 0, 0, 0});
  }

  const std::vector<AddItem>& items_;
  const WriteOptions& options_;
  stdfs::path target_;
  Meter meter_;
  WriteResult result_;
  ArchiveReader old_;
  std::vector<std::size_t> keep_;  // old members the new archive keeps
  std::vector<NewMember> added_;
  std::vector<bool> refused_ = std::vector<bool>(items_.size(), false);  // names the archive holds
  File out_;
  stdfs::path temp_;
  UnfinishedHold temp_hold_;  // on temp_ until it is renamed into place or removed
  std::unique_ptr<LiveChecker> live_;  // reads the new archive: ends before out_ and temp_
  ArchiveLock lock_;
  bool lost_creation_ = false;
};

// Opens the old archive and picks the members the new one keeps: all but
// those the new files replace.
Error AddJob::read_old() {
  if (!old_.open(target_)) {
    Error e = old_.failure();
    e.message = "cannot read the archive: " + e.message;
    return e;
  }
  // Only what the member headers cover is copied into the new archive;
  // data before the first header or after the end mark would be lost.
  if (old_.first_header() != 0)
    return fail_with(ErrorKind::Unsupported, "the archive does not begin with a member header: " + utf8_path(target_));
  if (!only_padding_after_end(old_))
    return fail_with(ErrorKind::Unsupported, "the archive holds data after its end mark: " + utf8_path(target_));
  const NameIndex names = index_names(items_);
  for (std::size_t i = 0; i < old_.members().size(); ++i) {
    const Member& m = old_.members()[i];
    const std::size_t k = replaced_by(m, names);
    if (k != std::string::npos && options_.same_name == SameName::Refuse) {
      Error same = fail_with(ErrorKind::SameName, "the archive already holds " + sj::to_utf8_lossy(display_path(m.path())));
      if (!item_failed(k, same)) return same;
      refused_[k] = true;
    }
    if (k != std::string::npos && options_.same_name == SameName::Replace) continue;
    keep_.push_back(i);
  }
  return test_kept();
}

// Decodes every member the new archive keeps: a damaged one is reported in
// `damaged` (or refused, as the options say), as the new archive would
// carry it on.
Error AddJob::test_kept() {
  std::uint64_t total = 0;
  for (std::size_t i : keep_) total += old_.members()[i].original;
  meter_.begin(Meter::Stage::Testing, total);
  for (std::size_t i : keep_) {
    const Member& m = old_.members()[i];
    CheckSink sink(static_cast<const File*>(nullptr), meter_, 0);
    const Error bad = old_.extract(i, &sink);
    const bool decoded = !bad;
    if (meter_.stopped()) return fail_with(ErrorKind::Cancelled, "the add was stopped");
    if (!decoded && bad.kind == ErrorKind::Damaged) {
      std::string what = sj::to_utf8_lossy(display_path(m.path())) + ": " + bad.message;
      if (options_.damaged == DamagedMembers::Refuse)
        return fail_with(ErrorKind::Damaged, "the archive already holds a damaged member: " + what);
      result_.damaged.push_back(what);
    }
  }
  return {};
}

Error AddJob::create_temp(bool had_archive) {
  errno = 0;
  Result<stdfs::path> made = create_beside(target_, out_, temp_hold_);
  if (!made) return errno != 0 ? system_error(utf8_path(target_)) : fail_with(ErrorKind::System, made.error.message);
  temp_ = *made;
  meter_.write_back(&out_);
  if (had_archive) {
    // The new archive keeps the old one's permissions.
    std::error_code perm_ec;
    auto perms = stdfs::status(target_, perm_ec).permissions();
    if (!perm_ec) out_.set_mode(static_cast<unsigned>(perms) & 07777);
  }
  return {};
}

// The kept members byte for byte, then each new file, then the end mark.
Error AddJob::write_members() {
  std::uint64_t at = 0;
  for (std::size_t i : keep_) {
    const Member& m = old_.members()[i];
    std::uint64_t len = m.end_offset() - m.header_offset;
    // The copy counts as part of the test of the kept members: the caller
    // hears of it and may stop it.
    if (!copy_range(old_.file(), m.header_offset, len, out_, at, [&](std::uint64_t n) {
          meter_.sent(n);
          return meter_.tick(0, 0);
        })) {
      if (meter_.stopped()) return fail_with(ErrorKind::Cancelled, "the add was stopped");
      return system_error("cannot copy the archive's members");
    }
    at += len;
  }
  meter_.begin(Meter::Stage::Adding, new_bytes());
  for (std::size_t k = 0; k < items_.size(); ++k) {
    if (refused_[k]) continue;
    NewMember nm;
    Error e;
    const std::uint64_t before = at;
    Outcome o = items_[k].bytes ? add_made(items_[k], k, options_, out_, at, nm, meter_, e)
                                : add_one(items_[k], k, options_, out_, at, nm, meter_, e, live());
    if (o == Outcome::Failed) return e;
    if (o == Outcome::ItemFailed) {
      if (!item_failed(k, e)) return e;
      at = before;  // the next member overwrites what this one left
      continue;
    }
    added_.push_back(nm);
    result_.items[k] = {true, ErrorKind::None, {}, {}, nm.method};
  }
  const std::uint8_t end = 0;
  if (!out_.write_at(at, &end, 1) || !out_.truncate(at + 1) || !out_.sync()) return system_error("write error");
  out_.close();
  return {};
}

// The live read-back of the new members, started with the first.
LiveChecker* AddJob::live() {
  if (!live_) live_ = std::make_unique<LiveChecker>(temp_);
  return live_.get();
}

// The read-back of a new member that was decoded while the add went on:
// true when its verdict stands for the member as its header now reads
// (the same method and packed bytes at the same place), with error as
// check_added gives it (only adds that do not compare with the files are
// read back live), the meter hearing of its bytes as if
// they were decoded now.
bool AddJob::checked_live(const Member& now, const NewMember& m, bool& keep, Error& error) {
  const LiveVerdict* v = live_ ? live_->verdict(m.item) : nullptr;
  if (!v || v->method != now.method || v->data_at != now.data_offset || v->packed != now.packed) return false;
  keep = true;
  error = {};
  for (std::uint64_t done = 0; done < now.original;) {
    const std::uint64_t n = std::min<std::uint64_t>(kChunk, now.original - done);
    if (!meter_.tick(m.item, n)) break;
    done += n;
  }
  if (meter_.stopped()) {
    error = fail_with(ErrorKind::Cancelled, "the add was stopped");
    return true;
  }
  const bool decoded = v->decoded && v->count == now.original && v->crc == now.crc;
  if (!decoded)
    error = fail_with(ErrorKind::Damaged, "the new archive does not read back: " +
                                              (v->decoded ? std::string(v->count != now.original ? "size mismatch" : "CRC error")
                                                          : v->error));
  return true;
}

// A new member of the read-back archive: it must decode to its CRC; one
// whose bytes the caller made must decode to exactly those bytes, made
// again, and with compare_sources a file's member to its file's bytes. A
// member that does not match (the file or what makes the bytes changed
// after it was read) has its item reported as not added (keep = false);
// leave_out_changed then takes it out of the new archive.
Error AddJob::check_added(const File& check, const Member& now, const NewMember& m, bool& keep) {
  keep = true;
  if (now.name != m.name) return fail_with(ErrorKind::Damaged, "the new archive does not read back: a new member has another name");
  if (Error live_error; checked_live(now, m, keep, live_error)) return live_error;
  const AddItem& item = items_[m.item];
  File src;
  std::optional<std::string> want;
  std::uint64_t want_size = 0;
  bool comparable = true;
  std::unique_ptr<CheckSink> sink;
  if (item.bytes) {
    std::string made_why;
    want = item.bytes(made_why);
    comparable = want.has_value();
    want_size = want ? want->size() : 0;
    sink = std::make_unique<CheckSink>(want ? &*want : nullptr, meter_, m.item);
  } else if (options_.compare_sources) {
    auto native = fs::to_native(item.source);
    comparable = native && !src.open(*native, File::Mode::Read);
    want_size = comparable ? src.size() : 0;
    sink = std::make_unique<CheckSink>(comparable ? &src : nullptr, meter_, m.item);
  } else {
    sink = std::make_unique<CheckSink>(static_cast<const File*>(nullptr), meter_, m.item);
  }
  const bool compared = item.bytes || options_.compare_sources;
  meter_.tick(m.item, 0);
  const Error bad = extract_member(check, now, sink.get());
  const bool decoded = !bad;
  if (meter_.stopped()) return fail_with(ErrorKind::Cancelled, "the add was stopped");
  const bool differs = compared && (!comparable || !sink->equal() || now.original != want_size ||
                                    (decoded && sink->position() != want_size));
  if (differs) {
    keep = false;
    // Said as for a file that changed while it was compressed: to its
    // owner it is the same thing, a file written to during the add.
    Error e = item.bytes ? fail_with(ErrorKind::Changed,
                                     "the member differs from its bytes: " + sj::to_utf8_lossy(display_path(m.name)))
                         : fail_with(ErrorKind::Changed,
                                     "the file changed while it was being added: " +
                                         utf8_path(fs::to_native(item.source).value_or(stdfs::path())));
    return item_failed(m.item, e) ? Error{} : e;
  }
  if (!decoded) return fail_with(ErrorKind::Damaged, "the new archive does not read back: " + bad.message);
  return {};
}

// Reads the new archive back, one header at a time (a table of every
// member would cost memory that grows with the archive): every header must
// parse, the kept members' headers must match the old ones and each new
// member must decode to its CRC and to its bytes (check_added).
Error AddJob::read_back() {
  // Nothing may hold the new archive open once it is read back.
  struct EndLive {
    std::unique_ptr<LiveChecker>& live;
    ~EndLive() { live.reset(); }
  } end_live{live_};
  auto differs = [](const std::string& why) {
    return fail_with(ErrorKind::Damaged, "the new archive does not read back" + (why.empty() ? "" : ": " + why));
  };
  File f;
  if (Error opened = f.open(temp_, File::Mode::Read)) return differs(opened.message);
  const std::uint64_t size = f.size();
  std::uint64_t total = 0;
  for (const auto& m : added_) total += m.original;
  std::uint64_t offset = 0;
  std::size_t k = 0;
  std::size_t matching = 0;
  for (;; ++k) {
    const auto h = read_header(f, offset, size);
    if (!h) return differs(h.error.message);
    if (!*h) break;
    if (k >= keep_.size() + added_.size()) return differs("more members than written");
    const Member& now = **h;
    offset = now.end_offset();
    if (k < keep_.size()) {
      const Member& was = old_.members()[keep_[k]];
      if (now.method != was.method || now.packed != was.packed || now.original != was.original || now.crc != was.crc ||
          now.path() != was.path() || now.end_offset() - now.header_offset != was.end_offset() - was.header_offset)
        return differs("a kept member differs");
      continue;
    }
    if (k == keep_.size()) meter_.begin(Meter::Stage::Checking, total);
    bool keep = true;
    if (Error e = check_added(f, now, added_[k - keep_.size()], keep)) return e;
    if (keep) ++matching;
  }
  if (k != keep_.size() + added_.size()) return differs("fewer members than written");
  if (matching == 0) added_.clear();
  return {};
}

// True when `length` bytes of `a` at `at_a` are those of `b` at `at_b`.
bool same_range(const File& a, std::uint64_t at_a, const File& b, std::uint64_t at_b, std::uint64_t length) {
  std::vector<std::uint8_t> x(kChunk), y(kChunk);
  while (length > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, kChunk));
    const auto want = static_cast<long long>(n);
    if (a.read_at(at_a, x.data(), n) != want || b.read_at(at_b, y.data(), n) != want ||
        std::memcmp(x.data(), y.data(), n) != 0)
      return false;
    at_a += n;
    at_b += n;
    length -= n;
  }
  return true;
}

// The new members the read-back found no longer matching their files (a
// file written to after it was compressed) must not go into the archive:
// their files are kept and go in on a later run, which would find a member
// of that name already there. The new archive is written once more without
// them, the other members' bytes copied as they are and compared after the
// copy; rare enough that the second write's cost does not matter.
Error AddJob::leave_out_changed() {
  std::vector<bool> changed(added_.size(), false);
  bool any = false;
  for (std::size_t i = 0; i < added_.size(); ++i) {
    changed[i] = !result_.items[added_[i].item].ok;
    any = any || changed[i];
  }
  if (!any) return {};
  File from;
  if (Error e = from.open(temp_, File::Mode::Read)) return e;
  File to;
  UnfinishedHold again_hold;
  errno = 0;
  Result<stdfs::path> made = create_beside(target_, to, again_hold);
  if (!made) return errno != 0 ? system_error(utf8_path(target_)) : fail_with(ErrorKind::System, made.error.message);
  const stdfs::path again = *made;
  auto give_up = [&](Error e) {
    to.close();
    std::error_code ignore;
    stdfs::remove(again, ignore);
    return e;
  };
  std::error_code perm_ec;
  const auto perms = stdfs::status(temp_, perm_ec).permissions();
  if (!perm_ec) to.set_mode(static_cast<unsigned>(perms) & 07777);
  const std::size_t progress_item = added_.back().item;
  const std::uint64_t size = from.size();
  std::uint64_t offset = 0;
  std::uint64_t at = 0;
  for (std::size_t k = 0;; ++k) {
    const auto h = read_header(from, offset, size);
    if (!h) return give_up(fail_with(ErrorKind::Damaged, "the new archive does not read back: " + h.error.message));
    if (!*h) break;
    const Member& m = **h;
    offset = m.end_offset();
    if (k >= keep_.size() && k - keep_.size() < changed.size() && changed[k - keep_.size()]) continue;
    const std::uint64_t len = m.end_offset() - m.header_offset;
    if (!copy_range(from, m.header_offset, len, to, at, [&](std::uint64_t) { return meter_.tick(progress_item, 0); }) ||
        !same_range(from, m.header_offset, to, at, len)) {
      if (meter_.stopped()) return give_up(fail_with(ErrorKind::Cancelled, "the add was stopped"));
      return give_up(system_error("cannot copy the archive's members"));
    }
    at += len;
  }
  const std::uint8_t end = 0;
  if (!to.write_at(at, &end, 1) || !to.truncate(at + 1) || !to.sync()) return give_up(system_error("write error"));
  to.close();
  from.close();
  std::error_code ignore;
  stdfs::remove(temp_, ignore);
  temp_ = again;
  temp_hold_ = std::move(again_hold);
  std::vector<NewMember> kept;
  for (std::size_t i = 0; i < added_.size(); ++i)
    if (!changed[i]) kept.push_back(added_[i]);
  added_ = std::move(kept);
  return {};
}

// The new archive under the archive's name: over the old one, which this
// add holds locked; or, where there was none, only if no other writer has
// put one there meanwhile (the add is then made again on top of it).
Error AddJob::put_in_place(bool had_archive) {
  if (!had_archive) {
    const int err = put_in_place_new(temp_, target_);
    if (err == 0) return {};
    const std::string text = std::strerror(err);
    if (err != EEXIST) return {ErrorKind::System, text + ": " + utf8_path(target_), text};
    lost_creation_ = true;
    return fail_with(ErrorKind::Busy, "another program created the archive at the same time: " + utf8_path(target_));
  }
  std::error_code ec;
  stdfs::rename(temp_, target_, ec);
  if (ec) return {ErrorKind::System, ec.message() + ": " + utf8_path(target_), ec.message()};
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
  auto failed = [&](const Error& e) {
    r.error = e;
    if (options.per_item) r.items.assign(items.size(), ItemResult{false, e.kind, e.message, e.system, {}});
    return r;
  };
  if (Error e = check_request(items, options)) return failed(e);
  auto target = fs::to_native(archive);
  if (!target)
    return failed(fail_with(ErrorKind::BadName, "archive name cannot be represented: " + sj::to_utf8_lossy(archive)));
  // Two writers that both found no archive: the one that came second
  // makes its add again on the archive the first one put in place.
  constexpr int kTries = 3;
  for (int attempt = 1;; ++attempt) {
    AddJob job(items, options, *target);
    WriteResult w = job.run();
    if (!job.lost_creation() || attempt == kTries) return w;
  }
}

}  // namespace qovrim::lzh
