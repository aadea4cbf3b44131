// Byte streams between the LZH codecs and the archive container, so that a
// member of any size is coded in bounded memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// Bytes held in memory: a member read back for comparison, a test's data.
class StringSink : public ByteSink {
 public:
  bool write(const std::uint8_t* src, std::size_t n) override {
    data.append(reinterpret_cast<const char*>(src), n);
    return true;
  }
  std::string data;
};

// Reads a text it does not own; the text must outlive the source.
class StringSource : public ByteSource {
 public:
  explicit StringSource(std::string_view s) : s_(s) {}
  std::size_t read(std::uint8_t* dst, std::size_t n) override {
    n = std::min(n, s_.size() - pos_);
    std::copy_n(s_.data() + pos_, n, reinterpret_cast<char*>(dst));
    pos_ += n;
    return n;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace qovrim::lzh
