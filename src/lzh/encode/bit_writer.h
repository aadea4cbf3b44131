// The compressed bit stream: bits most significant first, gathered into a
// buffer that goes to the sink in large pieces, with the member's size limit.
#pragma once

#include <cstdint>
#include <vector>

#include "lzh/format/stream.h"

namespace qovrim::lzh::enc {

constexpr std::size_t kOutFlush = std::size_t{1} << 16;

class BitWriter {
 public:
  BitWriter(ByteSink& sink, std::uint64_t stop_after) : sink_(sink), stop_after_(stop_after) {
    buf_.resize(kOutFlush + 4096);
  }

  // n <= 32 bits of v (the upper bits of v must be zero).
  void put(int n, std::uint32_t v) {
    acc_ = (acc_ << n) | v;
    nbits_ += n;
    if (nbits_ >= 32) {
      nbits_ -= 32;
      const auto w = static_cast<std::uint32_t>(acc_ >> nbits_);
      std::uint8_t* d = buf_.data() + used_;
      d[0] = static_cast<std::uint8_t>(w >> 24);
      d[1] = static_cast<std::uint8_t>(w >> 16);
      d[2] = static_cast<std::uint8_t>(w >> 8);
      d[3] = static_cast<std::uint8_t>(w);
      used_ += 4;
    }
  }

  // A copy of the writer's state in locals, for the long loop over a
  // block's codes: its byte stores cannot then alias the accumulator, which
  // stays in registers. Nothing else may write between open() and close().
  struct Cursor {
    std::uint64_t acc;
    int nbits;
    std::uint8_t* out;
    void put(int n, std::uint32_t v) {
      acc = (acc << n) | v;
      nbits += n;
      if (nbits >= 32) {
        nbits -= 32;
        const auto w = static_cast<std::uint32_t>(acc >> nbits);
        out[0] = static_cast<std::uint8_t>(w >> 24);
        out[1] = static_cast<std::uint8_t>(w >> 16);
        out[2] = static_cast<std::uint8_t>(w >> 8);
        out[3] = static_cast<std::uint8_t>(w);
        out += 4;
      }
    }
  };
  Cursor open() { return {acc_, nbits_, buf_.data() + used_}; }
  void close(const Cursor& c) {
    acc_ = c.acc;
    nbits_ = c.nbits;
    used_ = static_cast<std::size_t>(c.out - buf_.data());
  }

  // Makes room for `bytes` more output bytes; put() itself never checks.
  void reserve(std::size_t bytes) {
    if (used_ + bytes + 8 > buf_.size()) buf_.resize(used_ + bytes + 8);
  }

  // Bytes produced so far, including those not yet handed to the sink.
  std::uint64_t produced() const { return written_ + used_ + static_cast<unsigned>(nbits_ + 7) / 8; }

  // Hands buffered bytes to the sink once enough have gathered (or always,
  // with force). False when the limit is passed or the sink fails.
  bool flush(bool force) {
    if (stop_after_ != 0 && produced() > stop_after_) {
      over_limit_ = true;
      return false;
    }
    if (!force && used_ < kOutFlush) return true;
    if (used_ == 0) return true;
    if (!sink_.write(buf_.data(), used_)) {
      sink_failed_ = true;
      return false;
    }
    written_ += used_;
    used_ = 0;
    return true;
  }

  // Pads the last byte with zero bits and writes everything out.
  bool finish() {
    reserve(8);
    while (nbits_ >= 8) {
      nbits_ -= 8;
      buf_[used_++] = static_cast<std::uint8_t>(acc_ >> nbits_);
    }
    if (nbits_ > 0) {
      buf_[used_++] = static_cast<std::uint8_t>(acc_ << (8 - nbits_));
      nbits_ = 0;
    }
    return flush(true);
  }

  std::uint64_t written() const { return written_; }
  bool over_limit() const { return over_limit_; }
  bool sink_failed() const { return sink_failed_; }

 private:
  ByteSink& sink_;
  std::uint64_t stop_after_;
  std::vector<std::uint8_t> buf_;
  std::size_t used_ = 0;
  std::uint64_t acc_ = 0;
  int nbits_ = 0;
  std::uint64_t written_ = 0;
  bool over_limit_ = false;
  bool sink_failed_ = false;
};

}  // namespace qovrim::lzh::enc
