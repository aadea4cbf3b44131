// Plain files for the archive container: reading at offsets, streaming
// sources and sinks, and the CRC-counting wrappers around them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "lzh/format/crc16.h"
#include "lzh/format/error.h"
#include "lzh/format/stream.h"

namespace qovrim::lzh {

class File {
 public:
  enum class Mode { Read, CreateNew };
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  File& operator=(File&& o) noexcept;

  // Opens an existing file for reading, or creates a new file (failing when
  // it exists) for writing. A refusal of the system is NotFound or System
  // with the system's text (errno is left as the system set it); a file to
  // read that is no regular file (a folder, a device) is PathFileAccess.
  Error open(const std::filesystem::path& p, Mode mode);
  bool is_open() const { return fd_ >= 0; }
  void close();

  // Reads up to n bytes at `offset`; returns the count (short at the end),
  // or -1 on a read error.
  long long read_at(std::uint64_t offset, void* dst, std::size_t n) const;
  bool write_at(std::uint64_t offset, const void* src, std::size_t n);
  bool sync();
  // Starts writing what the file holds to the disk without waiting, so
  // that a later sync has little left to do (and does not stall a caller
  // that must stay responsive).
  void start_writeback();
  bool truncate(std::uint64_t size);
  bool set_mode(unsigned mode);
  std::uint64_t size() const;

 private:
  int fd_ = -1;
};

// The bytes [offset, offset + length) of an open file as a source.
class FileRangeSource : public ByteSource {
 public:
  FileRangeSource(const File& f, std::uint64_t offset, std::uint64_t length) : f_(f), pos_(offset), left_(length) {}
  std::size_t read(std::uint8_t* dst, std::size_t n) override;
  bool failed() const override { return failed_; }
  // True when the file ended before `length` bytes were read.
  bool short_read() const { return short_; }

 private:
  const File& f_;
  std::uint64_t pos_;
  std::uint64_t left_;
  bool failed_ = false;
  bool short_ = false;
};

// Appends to an open file from a given offset.
class FileSink : public ByteSink {
 public:
  FileSink(File& f, std::uint64_t offset) : f_(f), pos_(offset) {}
  bool write(const std::uint8_t* src, std::size_t n) override;
  std::uint64_t position() const { return pos_; }

 private:
  File& f_;
  std::uint64_t pos_;
};

// Passes bytes through, counting them and their CRC-16.
class CrcSource : public ByteSource {
 public:
  explicit CrcSource(ByteSource& in) : in_(in) {}
  std::size_t read(std::uint8_t* dst, std::size_t n) override;
  bool failed() const override { return in_.failed(); }
  std::uint16_t crc() const { return crc_; }
  std::uint64_t count() const { return count_; }

 private:
  ByteSource& in_;
  std::uint16_t crc_ = 0;
  std::uint64_t count_ = 0;
};

class CrcSink : public ByteSink {
 public:
  explicit CrcSink(ByteSink* out) : out_(out) {}  // out may be null: count only
  bool write(const std::uint8_t* src, std::size_t n) override;
  std::uint16_t crc() const { return crc_; }
  std::uint64_t count() const { return count_; }

 private:
  ByteSink* out_;
  std::uint16_t crc_ = 0;
  std::uint64_t count_ = 0;
};

// A sink that refuses everything past `limit` bytes.
class LimitSink : public ByteSink {
 public:
  LimitSink(ByteSink& out, std::uint64_t limit) : out_(out), left_(limit) {}
  bool write(const std::uint8_t* src, std::size_t n) override;

 private:
  ByteSink& out_;
  std::uint64_t left_;
};

// The system's text for the last error (UTF-8).
std::string last_system_error();

}  // namespace qovrim::lzh
