/*
 * Reads and writes files at explicit offsets, with one set of File methods for POSIX and one for
 * Windows. The sources and sinks below keep their own position or count on top of that and can be
 * chained, a CRC wrapper around a file range for instance. They hold references or pointers, so
 * the file or stream beneath must outlive them.
 */
#include "lzh/format/file_io.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qovrim::lzh {

std::string last_system_error() { return std::strerror(errno); }

File::~File() { close(); }

File& File::operator=(File&& o) noexcept {
  // Without this test a self-assignment would close the descriptor and lose it.
  if (this != &o) {
    close();
    fd_ = o.fd_;
    // The moved-from object must give up the descriptor, or both destructors would close it.
    o.fd_ = -1;
  }
  return *this;
}

#ifndef _WIN32

Error File::open(const std::filesystem::path& p, Mode mode) {
  close();
  if (mode == Mode::Read) {
    // Without O_NONBLOCK a FIFO given as an archive would wait for a writer
    // for ever, before the check below could refuse it.
    fd_ = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } else {
    // O_EXCL makes an existing file an error, so nothing is overwritten.
    fd_ = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  }
  if (fd_ < 0) {
    return system_error(p.string());
  }
  // Checked on the open descriptor rather than the path, so the file tested is the one that will
  // be read. O_NONBLOCK served only the open and is cleared afterwards.
  if (mode == Mode::Read) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      close();
      return {ErrorKind::PathFileAccess, "not a regular file: " + p.string()};
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  }
  return {};
}

void File::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// pread may return less than asked, so it repeats until n bytes or the end: 100 bytes wanted at
// offset 950 of a 1000-byte file gives 50, then 0, and the result is 50.
long long File::read_at(std::uint64_t offset, void* dst, std::size_t n) const {
  std::size_t done = 0;
  auto* d = static_cast<char*>(dst);
  while (done < n) {
    ssize_t r = ::pread(fd_, d + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return static_cast<long long>(done);
}

bool File::write_at(std::uint64_t offset, const void* src, std::size_t n) {
  std::size_t done = 0;
  const auto* s = static_cast<const char*>(src);
  while (done < n) {
    ssize_t r = ::pwrite(fd_, s + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(r);
  }
  return true;
}

bool File::sync() { return ::fsync(fd_) == 0; }

// On Linux a length of 0 means up to the end of the file. This only starts the writing; durability
// still needs sync().
void File::start_writeback() {
#ifdef __linux__
  ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

bool File::set_mode(unsigned mode) { return ::fchmod(fd_, static_cast<mode_t>(mode)) == 0; }

bool File::truncate(std::uint64_t size) { return ::ftruncate(fd_, static_cast<off_t>(size)) == 0; }

// A failed query also gives 0, the same as an empty file.
std::uint64_t File::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

#else  // Windows: the C runtime's descriptors, positioned before each transfer.

Error File::open(const std::filesystem::path& p, Mode mode) {
  close();
  int flags = mode == Mode::Read ? (_O_RDONLY | _O_BINARY | _O_NOINHERIT)
                                 : (_O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT);
  if (_wsopen_s(&fd_, p.c_str(), flags, _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0) {
    fd_ = -1;
    return system_error(p.string());
  }
  if (mode == Mode::Read) {
    struct _stat64 st {};
    if (_fstat64(fd_, &st) != 0 || (st.st_mode & _S_IFREG) == 0) {
      close();
      return {ErrorKind::PathFileAccess, "not a regular file: " + p.string()};
    }
  }
  return {};
}

void File::close() {
  if (fd_ >= 0) _close(fd_);
  fd_ = -1;
}

// The seek moves the descriptor's one shared position, so transfers on the same File must not
// overlap between threads.
long long File::read_at(std::uint64_t offset, void* dst, std::size_t n) const {
  if (_lseeki64(fd_, static_cast<long long>(offset), SEEK_SET) < 0) return -1;
  std::size_t done = 0;
  auto* d = static_cast<char*>(dst);
  while (done < n) {
    // _read returns an int, so a request is capped at 1 GiB to keep the count in range: 2.5 GiB
    // goes as 1, 1 and 0.5.
    std::size_t want = n - done < (1u << 30) ? n - done : (1u << 30);
    int r = _read(fd_, d + done, static_cast<unsigned>(want));
    if (r < 0) return -1;
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return static_cast<long long>(done);
}

bool File::write_at(std::uint64_t offset, const void* src, std::size_t n) {
  if (_lseeki64(fd_, static_cast<long long>(offset), SEEK_SET) < 0) return false;
  std::size_t done = 0;
  const auto* s = static_cast<const char*>(src);
  while (done < n) {
    std::size_t want = n - done < (1u << 30) ? n - done : (1u << 30);
    int r = _write(fd_, s + done, static_cast<unsigned>(want));
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

bool File::sync() { return _commit(fd_) == 0; }

void File::start_writeback() {}

// Leaves the mode alone and reports success.
bool File::set_mode(unsigned) { return true; }

bool File::truncate(std::uint64_t size) { return _chsize_s(fd_, static_cast<long long>(size)) == 0; }

std::uint64_t File::size() const {
  struct _stat64 st {};
  if (_fstat64(fd_, &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

#endif

// A return of 0 means the range is done, the file ended early or the read failed; failed() and
// short_read() tell these apart.
std::size_t FileRangeSource::read(std::uint8_t* dst, std::size_t n) {
  if (failed_ || left_ == 0) return 0;
  if (n > left_) n = static_cast<std::size_t>(left_);
  long long r = f_.read_at(pos_, dst, n);
  if (r < 0) {
    failed_ = true;
    return 0;
  }
  if (r == 0) {
    short_ = true;
    // Makes later calls return 0 without touching the file again.
    left_ = 0;
    return 0;
  }
  pos_ += static_cast<std::uint64_t>(r);
  left_ -= static_cast<std::uint64_t>(r);
  return static_cast<std::size_t>(r);
}

// The position moves only after a complete write, so after a failure it still marks the start of
// the refused bytes.
bool FileSink::write(const std::uint8_t* src, std::size_t n) {
  if (!f_.write_at(pos_, src, n)) return false;
  pos_ += n;
  return true;
}

std::size_t CrcSource::read(std::uint8_t* dst, std::size_t n) {
  std::size_t r = in_.read(dst, n);
  // Only the r bytes delivered count, not the n asked for.
  crc_ = crc16_update(crc_, dst, r);
  count_ += r;
  return r;
}

// Counts before passing on, so bytes that the next sink refuses are included in crc() and count().
bool CrcSink::write(const std::uint8_t* src, std::size_t n) {
  crc_ = crc16_update(crc_, src, n);
  count_ += n;
  return out_ == nullptr || out_->write(src, n);
}

bool LimitSink::write(const std::uint8_t* src, std::size_t n) {
  // A write that would cross the limit is refused whole: with 10 left, 12 bytes send nothing and
  // the 10 remain available.
  if (n > left_) return false;
  left_ -= n;
  return out_.write(src, n);
}

}  // namespace qovrim::lzh
