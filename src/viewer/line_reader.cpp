#include "viewer/line_reader.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "fs/fs.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qovrim::viewer {

namespace {
// Just after a seek only a few lines are usually wanted (a header line, a
// message), so the first block is small; blocks grow while reading goes on.
constexpr std::size_t kFirstBlock = 4096;
constexpr std::size_t kLargestBlock = 256 * 1024;
}  // namespace

std::size_t find_line_end(std::string_view s, std::size_t from) {
  const char* const begin = s.data();
  const char* p = begin + from;
  const char* const end = begin + s.size();
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int hit = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
    if (hit) return static_cast<std::size_t>(p - begin) + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(hit)));
    p += 16;
  }
#endif
  while (p < end && *p != '\r' && *p != '\n') ++p;
  return static_cast<std::size_t>(p - begin);
}

namespace {

// The CR and LF bytes of the `len` (at most 64) bytes at `p` as bits, the
// first byte in the lowest.
void line_end_bits(const char* p, std::size_t len, std::uint64_t& cr_bits, std::uint64_t& lf_bits) {
  cr_bits = 0;
  lf_bits = 0;
#if defined(__SSE2__)
  if (len == 64) {
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      cr_bits |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)))) << (16 * k);
      lf_bits |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)))) << (16 * k);
    }
    return;
  }
#endif
  for (std::size_t k = 0; k < len; ++k) {
    if (p[k] == '\r') cr_bits |= std::uint64_t{1} << k;
    if (p[k] == '\n') lf_bits |= std::uint64_t{1} << k;
  }
}

}  // namespace

LineCount LineReader::skip_lines(const std::array<bool, 256>& first) {
  std::int64_t passed = 0;
  const auto wanted = [&first](char c) { return c != '\r' && c != '\n' && first[static_cast<unsigned char>(c)]; };
  if (!in_memory_) {
    // A file: line by line, as read_line gives them.
    std::string_view line;
    while ((pos_ < bytes_.size() || fill()) && !wanted(bytes_[pos_])) {
      read_line(line);
      ++passed;
    }
    return LineCount{passed};
  }
  // In memory: block by block, where every line starts after the end of
  // the one before (an LF, a CR before anything but an LF) as a bit, and
  // only the first byte of each is looked at.
  const char* const d = bytes_.data();
  const std::size_t n = bytes_.size();
  if (pos_ >= n) return LineCount{0};
  std::size_t b = pos_ & ~std::size_t{63};
  std::uint64_t starts = std::uint64_t{1} << (pos_ - b);
  std::uint64_t before = starts - 1;  // the first block's bytes before the reader's place
  for (;;) {
    const std::size_t len = std::min<std::size_t>(64, n - b);
    std::uint64_t cr = 0, lf = 0;
    line_end_bits(d + b, len, cr, lf);
    const std::uint64_t lf_next = (lf >> 1) | (b + 64 < n && d[b + 64] == '\n' ? std::uint64_t{1} << 63 : 0);
    const std::uint64_t ends = lf | (cr & ~lf_next);  // the last byte of each line end
    std::uint64_t here = (starts | (ends << 1)) & ~before;
    if (len < 64) here &= (std::uint64_t{1} << len) - 1;  // nothing starts at the end
    for (; here; here &= here - 1) {
      const std::size_t j = b + static_cast<std::size_t>(std::countr_zero(here));
      if (wanted(d[j])) {
        pos_ = j;
        return LineCount{passed};
      }
      ++passed;
    }
    starts = ends >> 63;
    before = 0;
    b += 64;
    if (b >= n) break;
  }
  pos_ = n;
  return LineCount{passed};
}

bool LineReader::open(std::string_view cp932_path) {
  close();
  failed_ = false;
  error_.clear();
  auto native = fs::to_native(cp932_path);
  if (!native) {
    failed_ = true;
    error_ = "file name cannot be represented on this system";
    return false;
  }
  // A FIFO or a device (/dev/zero) would block or never end: only a file
  // is read.
  std::error_code ec;
  auto st = std::filesystem::status(*native, ec);
  if (std::filesystem::exists(st) && !std::filesystem::is_regular_file(st)) {
    failed_ = true;
    error_ = "not a regular file: " + native->string();
    return false;
  }
  in_.open(*native, std::ios::binary);
  if (!in_.is_open()) {
    failed_ = true;
    error_ = std::string(std::strerror(errno)) + ": " + native->string();
    return false;
  }
  base_ = 0;
  pos_ = 0;
  buf_.clear();
  bytes_ = buf_;
  block_ = kFirstBlock;
  eof_ = false;
  return true;
}

void LineReader::open_bytes(std::string_view bytes) {
  close();
  failed_ = false;
  error_.clear();
  in_memory_ = true;
  bytes_ = bytes;
  eof_ = true;
}

void LineReader::close() {
  if (in_.is_open()) in_.close();
  in_memory_ = false;
  buf_.clear();
  buf_.shrink_to_fit();
  bytes_ = {};
  pos_ = 0;
  base_ = 0;
}

bool LineReader::seek(ByteOffset to) {
  const std::uint64_t offset = to.get();
  if (in_memory_) {
    if (offset > bytes_.size()) return false;
    pos_ = static_cast<std::size_t>(offset);
    return true;
  }
  if (!in_.is_open()) return false;
  in_.clear();
  in_.seekg(static_cast<std::streamoff>(offset));
  if (!in_) {
    failed_ = true;
    error_ = "seek failed";
    return false;
  }
  base_ = offset;
  pos_ = 0;
  buf_.clear();
  bytes_ = buf_;
  block_ = kFirstBlock;
  eof_ = false;
  return true;
}

bool LineReader::fill() {
  if (eof_ || !in_.is_open()) return false;
  // Keep the unread tail, then append one block.
  if (pos_ > 0) {
    buf_.erase(0, pos_);
    base_ += pos_;
    pos_ = 0;
  }
  std::size_t old = buf_.size();
  buf_.resize(old + block_);
  in_.read(buf_.data() + old, static_cast<std::streamsize>(block_));
  auto got = static_cast<std::size_t>(in_.gcount());
  buf_.resize(old + got);
  bytes_ = buf_;
  if (block_ < kLargestBlock) block_ *= 2;
  if (got == 0) {
    if (in_.bad()) {
      failed_ = true;
      error_ = "read error";
    }
    eof_ = true;
    return false;
  }
  if (in_.eof()) eof_ = true;
  return true;
}

bool LineReader::at_end() {
  if (pos_ < bytes_.size()) return false;
  return !fill();
}

std::size_t LineReader::line_end() const { return find_line_end(bytes_, pos_); }

ByteCount LineReader::read_line(std::string& line) {
  line.clear();
  std::size_t taken = 0;
  for (;;) {
    if (pos_ >= bytes_.size() && !fill()) return ByteCount(taken);
    const char* start = bytes_.data() + pos_;
    std::size_t i = line_end() - pos_;
    std::size_t avail = bytes_.size() - pos_;
    line.append(start, i);
    taken += i;
    pos_ += i;
    if (i == avail) continue;  // the line goes on in the next block
    char c = bytes_[pos_];
    ++pos_;
    ++taken;
    if (c == '\r') {
      if (pos_ >= bytes_.size()) fill();
      if (pos_ < bytes_.size() && bytes_[pos_] == '\n') {
        ++pos_;
        ++taken;
      }
    }
    return ByteCount(taken);
  }
}

ByteCount LineReader::read_line(std::string_view& line) {
  if (pos_ >= bytes_.size() && !fill()) {
    line = {};
    return ByteCount(0);
  }
  const std::size_t end = line_end();
  // A line end in the buffer, and after a CR either a byte or nothing more
  // to read (a CR at the buffer's end may be the first half of CR LF).
  const bool whole = end < bytes_.size() && (bytes_[end] == '\n' || end + 1 < bytes_.size() || eof_ || in_memory_);
  if (!whole) {
    ByteCount n = read_line(spare_);
    line = spare_;
    return n;
  }
  line = std::string_view(bytes_.data() + pos_, end - pos_);
  std::size_t taken = end - pos_ + 1;
  pos_ = end + 1;
  if (bytes_[end] == '\r' && pos_ < bytes_.size() && bytes_[pos_] == '\n') {
    ++pos_;
    ++taken;
  }
  return ByteCount(taken);
}

}  // namespace qovrim::viewer
