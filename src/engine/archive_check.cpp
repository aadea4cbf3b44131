/*
 * Compares archive members with log files by decoding them, without writing anything to disk. The
 * decoder's output goes into CompareSink, which reads the same stretch of the log and stops at the
 * first difference. check_archived demands that member and log match from end to end, while
 * member_begins_log accepts a log that goes on after the member's last byte. Both look the member
 * up with find and need the sink's position as well as its verdict.
 */
#include "engine/archive_check.h"

#include "engine/messages.h"
#include <cstring>
#include <vector>

#include "fs/fs.h"
#include "lzh/archive/archive.h"
#include "lzh/format/file_io.h"
#include "text/cp932.h"

namespace qovrim::engine {

namespace {

// Compares what the decoder writes with a file's bytes.
class CompareSink : public lzh::ByteSink {
 public:
  // Keeps a reference: the file must stay open and outlive the sink.
  explicit CompareSink(const lzh::File& f) : f_(f) {}
  bool write(const std::uint8_t* src, std::size_t n) override {
    while (n > 0) {
      // Output of any size is compared in pieces of at most 64 KB: 150000 bytes go as 65536, 65536
      // and 18928.
      std::size_t chunk = std::min(n, buf_.size());
      long long got = f_.read_at(pos_, buf_.data(), chunk);
      // A short read counts as a difference, so output running past the end of the log fails too.
      if (got != static_cast<long long>(chunk) || std::memcmp(buf_.data(), src, chunk) != 0) {
        equal_ = false;
        return false;
      }
      pos_ += chunk;
      src += chunk;
      n -= chunk;
    }
    return true;
  }
  bool equal() const { return equal_; }
  // Bytes that matched so far. equal() alone stays true when decoding ends early, so callers check
  // this as well.
  std::uint64_t position() const { return pos_; }

 private:
  const lzh::File& f_;
  std::vector<std::uint8_t> buf_ = std::vector<std::uint8_t>(1 << 16);
  std::uint64_t pos_ = 0;
  bool equal_ = true;
};

// Index of the first match among members stored without a folder, or -1; a file of the same name
// inside a folder does not count.
long find(const lzh::ArchiveReader& reader, const std::string& member) {
  const auto& ms = reader.members();
  for (std::size_t i = 0; i < ms.size(); ++i)
    if (ms[i].folders.empty() && !ms[i].is_folder && sj::equals_nocase(ms[i].name, member)) return static_cast<long>(i);
  return -1;
}

}  // namespace

bool archive_has_member(const std::string& archive, const std::string& member) {
  auto native = fs::to_native(archive);
  if (!native || !fs::is_file(archive)) return false;
  lzh::ArchiveReader reader;
  reader.open(*native);  // members read before a broken header still count
  return find(reader, member) >= 0;
}

fs::Error check_archived(const std::string& archive, const std::string& member, const std::string& log) {
  const std::string what = MSG_CHECK_ARCHIVE + sj::to_utf8_lossy(archive) + MSG_CHECK_MEMBER + sj::to_utf8_lossy(member);
  auto native = fs::to_native(archive);
  auto native_log = fs::to_native(log);
  if (!native || !native_log) return {fs::ErrorKind::BadName, what + MSG_CHECK_NOT_POSSIBLE};
  lzh::ArchiveReader reader;
  if (!reader.open(*native)) {
    const lzh::Error& e = reader.failure();
    return {e.kind, what + MSG_CHECK_NOT_REREAD + e.message + "）", e.system};
  }
  long i = find(reader, member);
  if (i < 0) return {fs::ErrorKind::NotFound, what + MSG_CHECK_MISSING};
  lzh::File f;
  if (const lzh::Error e = f.open(*native_log, lzh::File::Mode::Read))
    return {e.kind, MSG_CHECK_LOG_UNREADABLE + e.message + "）", e.system};
  const auto& m = reader.members()[static_cast<std::size_t>(i)];
  // Sizes are compared before decoding, so a log that has grown or shrunk is reported without
  // unpacking the member.
  if (m.original != f.size()) return {fs::ErrorKind::Damaged, what + MSG_CHECK_SIZE};
  CompareSink sink(f);
  const lzh::Error why = reader.extract(static_cast<std::size_t>(i), &sink);
  // Three ways to fail: the decoder reports an error, a byte differs, or the output ends before
  // the log does. The decoder's own kind is passed on when it has one, otherwise the result is
  // Damaged.
  if (why || !sink.equal() || sink.position() != f.size())
    return {why ? why.kind : fs::ErrorKind::Damaged,
            what + MSG_CHECK_DIFFERENT + (why.message.empty() ? std::string() : "（" + why.message + "）")};
  return {};
}

// Relies on each failure above carrying a non-empty message.
std::string verify_member(const std::string& archive, const std::string& member, const std::string& log) {
  return check_archived(archive, member, log).message;
}

bool member_begins_log(const std::string& archive, const std::string& member, const std::string& log) {
  auto native = fs::to_native(archive);
  auto native_log = fs::to_native(log);
  lzh::ArchiveReader reader;
  if (!native || !native_log || !reader.open(*native)) return false;
  const long i = find(reader, member);
  lzh::File f;
  if (i < 0 || f.open(*native_log, lzh::File::Mode::Read)) return false;
  const auto& m = reader.members()[static_cast<std::size_t>(i)];
  // A member longer than the log cannot be its beginning.
  if (m.original > f.size()) return false;
  CompareSink sink(f);
  // The position is held against the member's size, not the log's: with an 800-byte member and a
  // 1000-byte log, 800 matching bytes are enough and the last 200 are not read.
  return !reader.extract(static_cast<std::size_t>(i), &sink) && sink.equal() && sink.position() == m.original;
}

}  // namespace qovrim::engine
