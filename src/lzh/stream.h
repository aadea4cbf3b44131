// Byte streams between the LZH codecs and the archive container, so that a
// member of any size is coded in bounded memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qovrim::lzh {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to n bytes; returns the count read, 0 at the end. A read error
  // sets failed() and returns 0.
  virtual std::size_t read(std::uint8_t* dst, std::size_t n) = 0;
  virtual bool failed() const { return false; }
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all n bytes; false on failure (disk full, limit reached, ...).
  virtual bool write(const std::uint8_t* src, std::size_t n) = 0;
};

}  // namespace qovrim::lzh
