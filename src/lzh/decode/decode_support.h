// Pieces shared by the decoders: an MSB-first bit reader over a byte source,
// the sliding window that flushes to the sink, and canonical Huffman tables.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "lzh/decode/decoder.h"
#include "lzh/format/stream.h"

namespace qovrim::lzh::detail {

// Eight bytes as one big-endian number (the first byte in the top bits).
inline std::uint64_t load_be64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
#if defined(__GNUC__)
  return __builtin_bswap64(v);
#else
  v = ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
  v = ((v & 0x0000FFFF0000FFFFull) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFull);
  return (v << 32) | (v >> 32);
#endif
}

// The bits of a source, first byte's top bit first, held in a 64-bit word
// whose top `count` bits are the next ones (below them are zeros or, after a
// word-wide refill, the bits that follow, which the next refill ORs in
// again unchanged). Past the end of the data it reads zeros, and counts
// them: a decoder that has used clearly more bits than the data holds is
// looking at a truncated or corrupt member (overrun()).
//
// The decoders' inner loops keep `bits`, `count` and `next` in locals and
// refill them themselves while at least eight bytes are buffered (refill_at),
// handing them back for refill_slow near the end of the buffer.
class BitReader {
 public:
  explicit BitReader(ByteSource& in) : in_(in), buf_(new std::uint8_t[kBuf]) {
    next = end = buf_.get();
  }

  // n in 1..32.
  std::uint32_t peek(int n) {
    if (count < n) refill();
    return static_cast<std::uint32_t>(bits >> (64 - n));
  }
  // n in 0..32.
  void skip(int n) {
    if (count < n) refill();
    bits <<= n;
    count -= n;
  }
  std::uint32_t get(int n) {
    if (n == 0) return 0;
    std::uint32_t v = peek(n);
    skip(n);
    return v;
  }
  // A whole byte, for the byte-oriented methods.
  std::uint8_t byte() { return static_cast<std::uint8_t>(get(8)); }

  // At least 56 bits in `bits`.
  void refill() {
    if (end - next >= 8) {
      refill_at(next, bits, count);
    } else {
      refill_slow();
    }
  }
  // The refill of the inner loops: needs eight readable bytes at `at`.
  static void refill_at(const std::uint8_t*& at, std::uint64_t& b, int& c) {
    b |= load_be64(at) >> c;
    at += (63 - c) >> 3;
    c |= 56;
  }
  // Reads on from the source (or feeds zeros past its end) and refills.
  void refill_slow();

  bool overrun() const { return used() > real_ * 8 + 32; }
  bool failed() const { return in_.failed(); }

  std::uint64_t bits = 0;
  int count = 0;  // 0..63
  const std::uint8_t* next;
  const std::uint8_t* end;

 private:
  static constexpr std::size_t kBuf = 1 << 16;
  // Bits taken out of `bits` so far.
  std::uint64_t used() const {
    return (base_ + static_cast<std::uint64_t>(next - buf_.get()) + zeros_) * 8 - static_cast<std::uint64_t>(count);
  }
  ByteSource& in_;
  std::unique_ptr<std::uint8_t[]> buf_;
  std::uint64_t base_ = 0;   // bytes of the source before buf_[0]
  std::uint64_t real_ = 0;   // bytes the source gave
  std::uint64_t zeros_ = 0;  // zero bytes fed past the end
  bool eof_ = false;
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
// length), decoded through a direct table of `TableBits` bits and a slow
// path for longer codes. Lengths 1..16; incomplete codes are accepted, codes
// that were never assigned decode as an error.
//
// A table entry is the symbol (bits 0..9) and its code's length (bits
// 10..14), or kLong for the prefix of a longer code (or of no code).
template <int TableBits>
class Huffman {
 public:
  static constexpr int kTableBits = TableBits;
  static constexpr std::uint16_t kLong = 0x8000;

  // False for an over-subscribed code, a length above 16 or no code at all.
  bool build(const std::uint8_t* lens, int n);
  // A code of one symbol that takes no bits.
  void single(int symbol) { table_.fill(static_cast<std::uint16_t>(symbol)); }

  // The entry for the next bits (the top of `bits`).
  std::uint16_t entry(std::uint64_t bits) const { return table_[bits >> (64 - kTableBits)]; }
  // A code longer than the table: its symbol and length, or -1 when the
  // bits form no code.
  int decode_long(std::uint64_t bits, int& len) const {
    const auto peek = static_cast<std::uint32_t>(bits >> 48);
    for (int l = kTableBits + 1; l <= 16; ++l) {
      std::uint32_t c = peek >> (16 - l);
      std::uint32_t d = c - first_code_[l];
      if (c >= first_code_[l] && d < count_[l]) {
        len = l;
        return sorted_[first_index_[l] + d];
      }
    }
    return -1;
  }

  // The next symbol, or -1 when the bits form no code.
  int decode(BitReader& br) const {
    if (br.count < 16) br.refill();
    std::uint16_t e = entry(br.bits);
    int len = e >> 10;
    int sym = e & 0x3FF;
    if (e & kLong) {
      sym = decode_long(br.bits, len);
      if (sym < 0) return -1;
    }
    br.bits <<= len;
    br.count -= len;
    return sym;
  }

 private:
  std::array<std::uint16_t, std::size_t{1} << kTableBits> table_{};
  std::array<std::uint32_t, 17> count_{};
  std::array<std::uint32_t, 17> first_code_{};
  std::array<std::uint32_t, 17> first_index_{};
  std::vector<std::uint16_t> sorted_;
};

template <int TableBits>
bool Huffman<TableBits>::build(const std::uint8_t* lens, int n) {
  count_.fill(0);
  for (int i = 0; i < n; ++i) {
    if (lens[i] > 16) return false;
    ++count_[lens[i]];
  }
  count_[0] = 0;
  long left = 1;
  for (int len = 1; len <= 16; ++len) {
    left = left * 2 - static_cast<long>(count_[len]);
    if (left < 0) return false;
  }
  std::uint32_t code = 0, index = 0;
  for (int len = 1; len <= 16; ++len) {
    first_code_[len] = code;
    first_index_[len] = index;
    code = (code + count_[len]) << 1;
    index += count_[len];
  }
  if (index == 0) return false;
  sorted_.assign(index, 0);
  std::array<std::uint32_t, 17> next{};
  for (int len = 1; len <= 16; ++len) next[len] = first_index_[len];
  for (int i = 0; i < n; ++i)
    if (lens[i] != 0) sorted_[next[lens[i]]++] = static_cast<std::uint16_t>(i);
  // Canonical codes ascend with their index into sorted_: the table fills
  // from its start, code after code; the rest leads to longer codes.
  std::uint32_t at = 0;
  for (int len = 1; len <= kTableBits; ++len) {
    const std::uint32_t span = 1u << (kTableBits - len);
    for (std::uint32_t k = 0; k < count_[len]; ++k) {
      auto e = static_cast<std::uint16_t>((len << 10) | sorted_[first_index_[len] + k]);
      std::fill_n(table_.begin() + at, span, e);
      at += span;
    }
  }
  std::fill(table_.begin() + at, table_.end(), kLong);
  return true;
}

// The outcome of a decoder once its loop has ended: a read error, data that
// ended before the member's size, a write error, or done.
inline Error finish_decoding(const BitReader& br, Window& w) {
  if (br.failed()) return {ErrorKind::Damaged, "read error"};
  if (br.overrun()) return {ErrorKind::Damaged, "member data ends early"};
  if (!w.finish()) return {ErrorKind::Damaged, "write error"};
  return {};
}

}  // namespace qovrim::lzh::detail
