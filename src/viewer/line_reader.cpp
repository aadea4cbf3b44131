#include "viewer/line_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fs/fs.h"

namespace qovrim::viewer {

namespace {
// Just after a seek only a few lines are usually wanted (a header line, a
// message), so the first block is small; blocks grow while reading goes on.
constexpr std::size_t kFirstBlock = 4096;
constexpr std::size_t kLargestBlock = 256 * 1024;
}  // namespace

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
  block_ = kFirstBlock;
  eof_ = false;
  return true;
}

void LineReader::open_bytes(std::string_view bytes) {
  close();
  failed_ = false;
  error_.clear();
  in_memory_ = true;
  buf_.assign(bytes);
  eof_ = true;
}

void LineReader::close() {
  if (in_.is_open()) in_.close();
  in_memory_ = false;
  buf_.clear();
  buf_.shrink_to_fit();
  next_cr_ = next_lf_ = kUnknown;
  pos_ = 0;
  base_ = 0;
}

bool LineReader::seek(ByteOffset to) {
  const std::uint64_t offset = to.get();
  if (in_memory_) {
    if (offset > buf_.size()) return false;
    pos_ = static_cast<std::size_t>(offset);
    next_cr_ = next_lf_ = kUnknown;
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
  next_cr_ = next_lf_ = kUnknown;
  block_ = kFirstBlock;
  eof_ = false;
  return true;
}

bool LineReader::fill() {
  if (eof_ || !in_.is_open()) return false;
  next_cr_ = next_lf_ = kUnknown;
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
  if (pos_ < buf_.size()) return false;
  return !fill();
}

std::size_t LineReader::line_end() {
  auto search = [&](std::size_t& found, char c) {
    if (found != kUnknown && found >= pos_) return;
    const void* at = std::memchr(buf_.data() + pos_, c, buf_.size() - pos_);
    found = at ? static_cast<std::size_t>(static_cast<const char*>(at) - buf_.data()) : buf_.size();
  };
  search(next_cr_, '\r');
  search(next_lf_, '\n');
  return std::min(next_cr_, next_lf_);
}

ByteCount LineReader::read_line(std::string& line) {
  line.clear();
  std::size_t taken = 0;
  for (;;) {
    if (pos_ >= buf_.size() && !fill()) return ByteCount(taken);
    const char* start = buf_.data() + pos_;
    std::size_t i = line_end() - pos_;
    std::size_t avail = buf_.size() - pos_;
    line.append(start, i);
    taken += i;
    pos_ += i;
    if (i == avail) continue;  // the line goes on in the next block
    char c = buf_[pos_];
    ++pos_;
    ++taken;
    if (c == '\r') {
      if (pos_ >= buf_.size()) fill();
      if (pos_ < buf_.size() && buf_[pos_] == '\n') {
        ++pos_;
        ++taken;
      }
    }
    return ByteCount(taken);
  }
}

ByteCount LineReader::read_line(std::string_view& line) {
  if (pos_ >= buf_.size() && !fill()) {
    line = {};
    return ByteCount(0);
  }
  const std::size_t end = line_end();
  // A line end in the buffer, and after a CR either a byte or nothing more
  // to read (a CR at the buffer's end may be the first half of CR LF).
  const bool whole = end < buf_.size() && (buf_[end] == '\n' || end + 1 < buf_.size() || eof_ || in_memory_);
  if (!whole) {
    ByteCount n = read_line(spare_);
    line = spare_;
    return n;
  }
  line = std::string_view(buf_.data() + pos_, end - pos_);
  std::size_t taken = end - pos_ + 1;
  pos_ = end + 1;
  if (buf_[end] == '\r' && pos_ < buf_.size() && buf_[pos_] == '\n') {
    ++pos_;
    ++taken;
  }
  return ByteCount(taken);
}

}  // namespace qovrim::viewer
