// Pieces shared by the decoders: an MSB-first bit reader over a byte source,
// the sliding window that flushes to the sink, and canonical Huffman tables.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "lzh/decode/decoder.h"
#include "lzh/format/stream.h"

namespace qovrim::lzh::detail {

class BitReader {
 public:
  explicit BitReader(ByteSource& in) : in_(in), buf_(new std::uint8_t[kBuf]) {}

  std::uint32_t peek(int n) {
    if (count_ < n) fill();
    return static_cast<std::uint32_t>(bits_ >> (64 - n));
  }
  void skip(int n) {
    if (count_ < n) fill();
    bits_ <<= n;
    count_ -= n;
    used_ += static_cast<std::uint64_t>(n);
  }
  std::uint32_t get(int n) {
    if (n == 0) return 0;
    std::uint32_t v = peek(n);
    skip(n);
    return v;
  }
  // A whole byte, for the byte-oriented methods.
  std::uint8_t byte() { return static_cast<std::uint8_t>(get(8)); }
  // True once the decoder has used clearly more bits than the data holds
  // (a truncated or corrupt member).
  bool overrun() const { return used_ > real_ * 8 + 32; }
  bool failed() const { return in_.failed(); }

 private:
  static constexpr std::size_t kBuf = 1 << 16;
  void fill() {
    if (pos_ + 8 <= len_) {
      // Whole bytes that fit, from the buffer at once.
      int take = (64 - count_) / 8;
      for (int k = 0; k < take; ++k) bits_ |= static_cast<std::uint64_t>(buf_[pos_ + static_cast<std::size_t>(k)]) << (56 - count_ - 8 * k);
      pos_ += static_cast<std::size_t>(take);
      count_ += 8 * take;
      return;
    }
    while (count_ <= 56) {
      if (pos_ == len_) {
        len_ = eof_ ? 0 : in_.read(buf_.get(), kBuf);
        pos_ = 0;
        if (len_ == 0) eof_ = true;
        real_ += len_;
      }
      std::uint64_t b = 0;
      if (pos_ < len_) b = buf_[pos_++];
      bits_ |= b << (56 - count_);
      count_ += 8;
    }
  }
  ByteSource& in_;
  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
  std::uint64_t bits_ = 0;
  int count_ = 0;
  std::uint64_t used_ = 0;  // bits consumed
  std::uint64_t real_ = 0;  // bytes the source gave
};

// A ring of 2^bits bytes, initially blanks (what LHA archivers assume before
// the first byte), written out to the sink as it fills. `left` counts the
// bytes still to produce.
class Window {
 public:
  Window(int bits, ByteSink& out, std::uint64_t total)
      : size_(std::size_t{1} << bits), mask_(size_ - 1), ring_(size_, 0x20), out_(out), left_(total) {}

  std::uint8_t* data() { return ring_.data(); }
  std::size_t mask() const { return mask_; }
  std::size_t pos() const { return pos_; }
  std::uint64_t left() const { return left_; }
  bool failed() const { return failed_; }

  void put(std::uint8_t b) {
    ring_[pos_++] = b;
    --left_;
    if (pos_ == size_) wrap();
  }
  // Copies `len` bytes starting at ring index `from` (mod size), the
  // sources of overlapping copies included, stopping at the member's end.
  void copy_from(std::size_t from, std::size_t len) {
    if (len > left_) len = static_cast<std::size_t>(left_);
    from &= mask_;
    if (pos_ + len < size_ && from + len <= size_) {
      // Neither end wraps: a plain forward copy (overlap repeats bytes, as
      // the format means it to).
      std::uint8_t* d = ring_.data() + pos_;
      const std::uint8_t* src = ring_.data() + from;
      for (std::size_t k = 0; k < len; ++k) d[k] = src[k];
      pos_ += len;
      left_ -= len;
      return;
    }
    for (std::size_t k = 0; k < len; ++k) {
      ring_[pos_++] = ring_[(from + k) & mask_];
      if (pos_ == size_) wrap();
    }
    left_ -= len;
  }
  bool finish() {
    if (!failed_ && pos_ > flushed_ && !out_.write(ring_.data() + flushed_, pos_ - flushed_)) failed_ = true;
    flushed_ = pos_;
    return !failed_;
  }

 private:
  void wrap() {
    if (!failed_ && !out_.write(ring_.data() + flushed_, size_ - flushed_)) failed_ = true;
    pos_ = 0;
    flushed_ = 0;
  }
  std::size_t size_, mask_;
  std::vector<std::uint8_t> ring_;
  ByteSink& out_;
  std::uint64_t left_;
  std::size_t pos_ = 0, flushed_ = 0;
  bool failed_ = false;
};

// Canonical Huffman code (shorter codes first, symbols ascending within a
// length), decoded through a direct table of `kTableBits` and a slow path
// for longer codes. Lengths 1..16; incomplete codes are accepted, codes
// that were never assigned decode as an error.
class Huffman {
 public:
  static constexpr int kTableBits = 10;
  // False for an over-subscribed code or a length above 16.
  bool build(const std::uint8_t* lens, int n);
  // A code of one symbol that takes no bits.
  void single(int symbol) {
    single_ = true;
    single_sym_ = symbol;
  }
  // The next symbol, or -1 when the bits form no code.
  int decode(BitReader& br) {
    if (single_) return single_sym_;
    std::uint32_t peek = br.peek(16);
    std::uint16_t e = table_[peek >> (16 - kTableBits)];
    if (e != 0) {
      br.skip(e >> 12);
      return e & 0x0FFF;
    }
    for (int len = kTableBits + 1; len <= 16; ++len) {
      std::uint32_t c = peek >> (16 - len);
      std::uint32_t d = c - first_code_[len];
      if (c >= first_code_[len] && d < count_[len]) {
        br.skip(len);
        return sorted_[first_index_[len] + d];
      }
    }
    return -1;
  }

 private:
  bool single_ = false;
  int single_sym_ = 0;
  std::array<std::uint16_t, 1 << kTableBits> table_{};  // (len << 12) | symbol, 0 = slow path
  std::array<std::uint32_t, 17> count_{};
  std::array<std::uint32_t, 17> first_code_{};
  std::array<std::uint32_t, 17> first_index_{};
  std::vector<std::uint16_t> sorted_;
};

// The outcome of a decoder once its loop has ended: a read error, data that
// ended before the member's size, a write error, or done.
inline Error finish_decoding(const BitReader& br, Window& w) {
  if (br.failed()) return {ErrorKind::Damaged, "read error"};
  if (br.overrun()) return {ErrorKind::Damaged, "member data ends early"};
  if (!w.finish()) return {ErrorKind::Damaged, "write error"};
  return {};
}

}  // namespace qovrim::lzh::detail
