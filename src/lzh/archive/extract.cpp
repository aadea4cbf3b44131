#include "lzh/archive/extract.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <random>
#include <system_error>

#include "lzh/format/file_io.h"
#include "lzh/archive/listing.h"
#include "text/cp932.h"

namespace qovrim::lzh {

namespace {

namespace stdfs = std::filesystem;

bool is_device_name(const std::string& c) {
  std::string base = c.substr(0, c.find('.'));
  while (!base.empty() && (base.back() == ' ')) base.pop_back();
  std::string u = sj::upper(base);
  static const char* kNames[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$", "CONIN$", "CONOUT$"};
  for (const char* n : kNames)
    if (u == n) return true;
  if (u.size() == 4 && (u.rfind("COM", 0) == 0 || u.rfind("LPT", 0) == 0) && u[3] >= '0' && u[3] <= '9') return true;
  return false;
}

// Whether one path component can be written as a name of its own: Unsafe,
// with the reason, when it cannot.
Error component_reason(const std::string& c) {
  auto refused = [](const char* why) { return Error{ErrorKind::Unsafe, why}; };
  if (c == "..") return refused("\"..\" in the path");
  if (c.size() >= 2 && c[1] == ':' && ((c[0] >= 'A' && c[0] <= 'Z') || (c[0] >= 'a' && c[0] <= 'z')))
    return refused("a drive letter in the path");
  if (is_device_name(c)) return refused("a device name in the path");
  for (unsigned char ch : c)
    if (ch < 0x20 || ch == 0x7F) return refused("control characters in the name");
  // Bytes that are not Shift-JIS are written out as text ("\x83"); the name
  // on disk must still be one name.
  stdfs::path native = native_component(c);
  if (native.has_root_path() || native.has_parent_path() || native == "..") return refused("a separator in the name");
  return {};
}

// Why a link made in the folder `where` (below `root`, every part a real
// folder) must not point at `target` (Unsafe); None when it may. The target is
// resolved against what is on disk now: it must stay inside the root, pass
// through no link, and go up ("..") only out of a real folder. Links are
// made after every other member, so a name missing now never becomes a link
// that a ".." would climb out of; a missing name may still be the target's
// end or lead to more names below it, which stay inside.
Error link_target_problem(const stdfs::path& root, std::vector<std::string> where, const std::string& target) {
  auto refused = [](const char* why) { return Error{ErrorKind::Unsafe, why}; };
  if (target.empty()) return refused("without a target");
  if (target[0] == '/' || target[0] == '\\') return refused("pointing outside the folder");
  const std::vector<std::string> parts = split_stored_path(target);
  bool real_folder = true;  // `where` is a real folder on disk
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const std::string& t = parts[k];
    if (t == "..") {
      if (where.empty()) return refused("pointing outside the folder");
      if (!real_folder) return refused("going up through a name that is not a folder");
      where.pop_back();
      continue;
    }
    if (component_reason(t)) return refused("pointing outside the folder");
    where.push_back(t);
    if (!real_folder) continue;
    stdfs::path on_disk = root;
    for (const auto& w : where) on_disk /= native_component(w);
    std::error_code ec;
    auto st = stdfs::symlink_status(on_disk, ec);
    // A link as the target's last part is followed to where it points,
    // which was checked when it was made.
    if (stdfs::is_symlink(st) && k + 1 < parts.size()) return refused("passing through another link");
    real_folder = stdfs::is_directory(st);
  }
  return {};
}

// Creates the folders of the first `count` parts below `root`, refusing a
// symbolic link on the way: the folder reached, or Unsafe with the reason.
Result<stdfs::path> make_folders(const stdfs::path& root, const std::vector<std::string>& parts, std::size_t count) {
  auto refused = [](std::string why) { return Error{ErrorKind::Unsafe, std::move(why)}; };
  stdfs::path at = root;
  for (std::size_t i = 0; i < count; ++i) {
    at /= native_component(parts[i]);
    std::error_code ec;
    auto st = stdfs::symlink_status(at, ec);
    if (stdfs::is_symlink(st)) return refused("a symbolic link on the way: " + at.string());
    if (stdfs::is_directory(st)) continue;
    if (stdfs::exists(st)) return refused("not a folder: " + at.string());
    if (!stdfs::create_directory(at, ec) && ec) return refused(ec.message() + ": " + at.string());
  }
  return at;
}

class FdSink : public ByteSink {
 public:
  explicit FdSink(File& f) : f_(f) {}
  bool write(const std::uint8_t* src, std::size_t n) override {
    if (!f_.write_at(pos_, src, n)) {
      if (!failure_) failure_ = system_error("write error");
      return false;
    }
    pos_ += n;
    return true;
  }
  bool failed() const { return static_cast<bool>(failure_); }
  const Error& failure() const { return failure_; }

 private:
  File& f_;
  std::uint64_t pos_ = 0;
  Error failure_;
};

// Mac archivers put the file in MacBinary form (a 128-byte header, the data
// fork and the resource fork, each padded to 128 bytes). Written to disk
// here, such a member gives its data fork, as other extractors do; anything
// that does not look exactly like MacBinary passes unchanged.
class MacBinarySink : public ByteSink {
 public:
  MacBinarySink(ByteSink& out, std::uint64_t total) : out_(out), total_(total) {}
  bool write(const std::uint8_t* src, std::size_t n) override {
    while (n > 0 && state_ == State::Header) {
      std::size_t k = std::min(n, head_.size() - have_);
      std::copy(src, src + k, head_.begin() + static_cast<std::ptrdiff_t>(have_));
      have_ += k;
      src += k;
      n -= k;
      if (have_ == head_.size()) {
        if (is_macbinary()) {
          state_ = State::Data;
        } else {
          state_ = State::Pass;
          if (!out_.write(head_.data(), head_.size())) return false;
        }
      }
    }
    if (n == 0) return true;
    if (state_ == State::Pass) return out_.write(src, n);
    std::size_t k = left_ < n ? static_cast<std::size_t>(left_) : n;
    left_ -= k;
    return k == 0 || out_.write(src, k);
  }
  // For members shorter than a MacBinary header.
  bool finish() { return state_ != State::Header || have_ == 0 || out_.write(head_.data(), have_); }

 private:
  enum class State { Header, Data, Pass };
  static std::uint64_t pad(std::uint64_t v) { return (v + 127) / 128 * 128; }
  bool is_macbinary() {
    const auto& h = head_;
    if (h[0] != 0 || h[1] < 1 || h[1] > 63 || h[74] != 0 || h[82] != 0) return false;
    auto be32 = [&](std::size_t i) {
      return (std::uint64_t{h[i]} << 24) | (std::uint64_t{h[i + 1]} << 16) | (std::uint64_t{h[i + 2]} << 8) | h[i + 3];
    };
    std::uint64_t data = be32(83), rsrc = be32(87);
    if (128 + pad(data) + pad(rsrc) != total_ && 128 + data + rsrc != total_) return false;
    left_ = data;
    return true;
  }
  ByteSink& out_;
  std::uint64_t total_;
  std::array<std::uint8_t, 128> head_{};
  std::size_t have_ = 0;
  State state_ = State::Header;
  std::uint64_t left_ = 0;
};

}  // namespace

stdfs::path native_component(const std::string& cp932) {
  auto u = sj::to_utf8(cp932);
  return stdfs::path(u.ok ? u.text : sj::to_utf8_lossy(cp932));
}

Error unsafe_path_reason(const Member& m, bool keep_folders) {
  if (m.name.empty()) return {ErrorKind::Unsafe, "a member without a name"};
  // A path stored from a root ("/tmp/x", "\\x") is taken below the folder,
  // as other extractors do; its components are checked like any other.
  if (keep_folders) {
    for (const auto& f : m.folders)
      if (Error why = component_reason(f)) return why;
  }
  return component_reason(m.name);
}

namespace {

Error unsafe(const std::string& message) { return {ErrorKind::Unsafe, message, {}}; }

// Makes the link `target` of member m, checked against the folder as it
// now is.
Error make_link(const Member& m, const stdfs::path& folder, const std::vector<std::string>& parts,
                const stdfs::path& target) {
  std::vector<std::string> where = parts;
  where.pop_back();
  if (const Error why = link_target_problem(folder, where, m.link_target))
    return unsafe("a symbolic link " + why.message + ": " + sj::to_utf8_lossy(display_path(m.path()) + " -> " + display_path(m.link_target)));
  std::error_code ec;
  if (stdfs::exists(stdfs::symlink_status(target, ec)))
    return {ErrorKind::Exists, "already exists: " + sj::to_utf8_lossy(display_path(m.path())), {}};
  stdfs::path link;
  const std::vector<std::string> target_parts = split_stored_path(m.link_target);
  for (std::size_t k = 0; k < target_parts.size(); ++k) {
    if (k) link += "/";
    link += native_component(target_parts[k]);
  }
  if (target_parts.empty()) link = ".";  // "." or "./": the link's own folder
  stdfs::create_symlink(link, target, ec);
  if (ec) return {ErrorKind::System, ec.message() + ": " + target.string(), ec.message()};
  return {};
}

// A new file beside the target, under a name no one else uses.
Result<stdfs::path> create_temporary(const stdfs::path& dir, File& out) {
  std::random_device rd;
  std::mt19937_64 gen(rd() ^ static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 20; ++attempt) {
    char tag[20];
    std::snprintf(tag, sizeof tag, "%012llx", static_cast<unsigned long long>(gen() & 0xFFFFFFFFFFFFull));
    stdfs::path temp = dir / (std::string(".qovrim-") + tag + ".part");
    if (!out.open(temp, File::Mode::CreateNew)) return temp;
    if (errno != EEXIST) break;
  }
  return system_error(dir.string());
}

// Decodes member i into a temporary file, then renames it over the target;
// a symbolic link at the target is replaced, never followed.
Error write_file(const ArchiveReader& reader, std::size_t i, const stdfs::path& dir, const stdfs::path& target) {
  const Member& m = reader.members()[i];
  File out;
  const Result<stdfs::path> made = create_temporary(dir, out);
  if (!made) return made.error;
  const stdfs::path& temp = *made;
  Error error;
  FdSink file_sink(out);
  MacBinarySink mac(file_sink, m.original);
  const bool mac_member = m.has_os && m.os == 'm';
  ByteSink& sink = mac_member ? static_cast<ByteSink&>(mac) : file_sink;
  // An extracted file is a copy of what the archive keeps, so it is not
  // forced to disk; the rename still means a failed member never leaves a
  // cut file under its name.
  error = reader.extract(i, &sink);
  bool ok = !error && (!mac_member || mac.finish());
  if (file_sink.failed()) error = file_sink.failure();  // the disk, not the archive
  if (!ok && !error) error = {ErrorKind::System, "write error", {}};
  out.close();
  // Times far outside what the file clock holds (a Windows time of zero
  // years, say) would overflow its nanoseconds; the file keeps its own.
  constexpr std::int64_t kClockRange = std::int64_t{1} << 33;  // about 272 years either side of 1970
  if (ok && m.mtime && *m.mtime > -kClockRange && *m.mtime < kClockRange) {
    std::error_code ignore;
    auto when = std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{*m.mtime}});
    stdfs::last_write_time(temp, when, ignore);
  }
  std::error_code ec;
  if (ok) stdfs::rename(temp, target, ec);
  if (ok && ec) {
    ok = false;
    error = {ErrorKind::System, ec.message() + ": " + target.string(), ec.message()};
  }
  if (!ok) {
    std::error_code ignore;
    stdfs::remove(temp, ignore);
    error.message += ": " + sj::to_utf8_lossy(display_path(m.path()));
  }
  return error;
}

}  // namespace

Result<Extracted> extract_member(const ArchiveReader& reader, std::size_t i, const stdfs::path& folder,
                                 const ExtractOptions& options) {
  const Member& m = reader.members()[i];
  // A nameless folder entry or empty member: nothing to write.
  if (m.name.empty() && (m.is_folder || m.original == 0)) return Extracted::Done;
  if (Error why = unsafe_path_reason(m, options.keep_folders))
    return unsafe(why.message + ": " + sj::to_utf8_lossy(display_path(m.path())));
  std::vector<std::string> parts;
  if (options.keep_folders) parts = m.folders;
  parts.push_back(m.name);
  if (m.is_folder) {
    if (!options.keep_folders) return Extracted::Done;
    if (const auto made = make_folders(folder, parts, parts.size()); !made) return made.error;
    return Extracted::Done;
  }
  const auto made = make_folders(folder, parts, parts.size() - 1);
  if (!made) return made.error;
  const stdfs::path& dir = *made;
  const stdfs::path target = dir / native_component(m.name);
  auto done = [](Error e) -> Result<Extracted> {
    if (e) return e;
    return Extracted::Done;
  };
  if (m.is_symlink) return done(make_link(m, folder, parts, target));
  std::error_code ec;
  auto st = stdfs::symlink_status(target, ec);
  if (stdfs::is_directory(st)) return Error{ErrorKind::Exists, "a folder of that name exists: " + target.string(), {}};
  if (stdfs::exists(st) && options.on_existing) {
    switch (options.on_existing(target)) {
      case Existing::Replace: break;
      case Existing::Skip: return Extracted::Skipped;
      case Existing::Refuse: return Error{ErrorKind::Exists, "already exists: " + target.string(), {}};
      case Existing::Cancel: return Error{ErrorKind::Cancelled, "stopped at " + target.string(), {}};
    }
  }
  return done(write_file(reader, i, dir, target));
}

}  // namespace qovrim::lzh
